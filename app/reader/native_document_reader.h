#pragma once

// The reader of office and iWork books the application does not render itself (xls, xlsx, ppt,
// pages, numbers, key), and of Word and pptx books whose rendered pages failed: the book shown by
// NativeDocumentSurface under a header bar of its own with the book switcher and the "Reading
// Options" menu (details, flag, finish, share). Display-free: widgets/native_document_reader_view.h
// draws it. Main executor only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/automation/focused_commands.h"
#include "app/library_store/library_store.h"
#include "base/async/property.h"
#include "base/async/task_handle.h"
#include "core/catalog/book.h"
#include "core/catalog/reading/reader_values.h"

namespace quillary::reader {

// What the content shows: the waiting page while the file is not on this device, else the surface
// of `url` (the stored file) titled with the current book's title.
struct NativeReaderContent {
    bool waiting = false;
    std::filesystem::path url;
    std::string title;

    friend bool operator==(const NativeReaderContent&, const NativeReaderContent&) = default;
};

class NativeDocumentReader {
public:
    static std::string waitingTitle();         // "Waiting for Book"
    static std::string waitingDescription();   // the reader's waiting sentence, no actions
    static std::string readingOptionsTitle();  // "Reading Options"
    static std::string bookDetailsTitle();     // "Book Details"

    // `dismiss` closes the reader; `switching` is the window's book switching (none without a window).
    NativeDocumentReader(catalog::Book book, library_store::LibraryStore& library,
                         std::function<void(bool)> focusChanged, std::function<void()> dismiss,
                         const Property<std::optional<automation::BookSwitching>>* switching = nullptr,
                         std::optional<library_store::FinishMoment> finishMoment = std::nullopt);
    ~NativeDocumentReader();
    NativeDocumentReader(const NativeDocumentReader&) = delete;
    NativeDocumentReader& operator=(const NativeDocumentReader&) = delete;

    const catalog::Book& book() const { return book_; }
    library_store::LibraryStore& library() { return library_; }
    // The catalog's record of the book when it holds one, else the book the reader was opened with.
    catalog::Book currentBook() const;
    NativeReaderContent content() const;
    std::string navigationTitle() const { return currentBook().title; }
    catalog::NativeReaderToolbarValues toolbarValues() const;

    // Moves with every change the view shows (catalog, availability, switching, sheet, moment).
    const Property<std::int64_t>& revision() const { return revision_; }

    // On screen: focus, the store's reader count, a download request, and the stored page with
    // the last-read date (page 0, but doc, docx and pptx keep their page: they come here when
    // their rendering failed, maybe only for a while). Off screen: focus, the reader count.
    void appeared();
    void disappeared();

    // The switcher's choice: the window's open action, when there is one.
    void openBook(const UUID& id);
    // "Mark as Finished" and back; the answer drives the celebration.
    void setFinished(bool finished);
    const std::optional<library_store::FinishMoment>& finishMoment() const { return finishMoment_; }
    // The celebration has been shown.
    void clearFinishMoment();

    // The details sheet.
    bool editingBook() const { return editingBook_; }
    void editDetails();
    void detailsDismissed();

    // The controller's menu action (dismisses the reader): present only while no sheet is up.
    std::optional<std::function<void()>> menuAction();

    // "Open With…": the desktop's default application gets a copy under Sharing/ (sharedCopy,
    // which claims the book while it copies and ends the claim itself), never the stored file.
    // `launch` opens the copy (GIO in the application); a copy that cannot be made or launched
    // goes to `failed` as a sentence. Nothing is launched once the reader has gone off screen.
    using Launcher = std::function<void(const std::filesystem::path& copy, std::function<void(bool)> done)>;
    Task<void> openWith(Launcher launch, std::function<void(const std::string&)> failed);
    // openWith, started and not awaited, cancelled when the reader goes off screen: what the button does.
    void chooseOpenWith(Launcher launch, std::function<void(const std::string&)> failed);

private:
    bool bookInCatalog() const;
    void changed();
    void dismissOnce();

    catalog::Book book_;
    library_store::LibraryStore& library_;
    std::function<void(bool)> focusChanged_;
    std::function<void()> dismiss_;
    const Property<std::optional<automation::BookSwitching>>* switching_;
    std::optional<library_store::FinishMoment> finishMoment_;
    bool editingBook_ = false;
    bool onScreen_ = false;
    bool dismissed_ = false;
    bool inCatalog_ = true;
    std::optional<Date> archivedAt_;
    Property<std::int64_t> revision_{0};
    std::vector<Subscription> subscriptions_;
    TaskOwner tasks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The format's reader is this one: an office or iWork book whose pages the application does not
// render, or whose rendering failed.
bool readsNatively(catalog::BookFormat format, bool pagesFailed);

}  // namespace quillary::reader
