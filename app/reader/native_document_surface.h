#pragma once

// The surface of the native document reader: an office or iWork book shown as LibreOffice's PDF
// of it in the PDF scroll surface, read-only and reporting no pages. Display-free: the widget
// (widgets/native_document_surface_view.h) shows `content()`. Main executor only.
//
// A PDF made earlier (Books/<UUID>/office-preview.pdf) is shown while it is newer than the stored
// file; otherwise the stored file is converted off the main thread (platform/office_preview) and
// the result installed by the file worker under the guards of rendered pages. Without LibreOffice,
// after a failed or timed-out conversion, or when the install is refused, the content is the
// package's embedded thumbnail (when it has one) with "Open With…". The conversion is cancelled,
// and LibreOffice killed, when the surface goes away; the next opening tries again.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/library_store/library_store.h"
#include "base/async/property.h"
#include "base/async/task_handle.h"
#include "base/bytes.h"
#include "core/catalog/book.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::reader {

// What the previewer shows: the file and its title. A new item only when either changes.
struct NativePreviewItem {
    std::filesystem::path url;
    std::string title;

    friend bool operator==(const NativePreviewItem&, const NativePreviewItem&) = default;
};

struct NativeDocumentContent {
    enum class Kind {
        opening,    // "Opening Book…" while the conversion runs
        document,   // the PDF at `pdf`
        thumbnail,  // the status page: `thumbnail` (PNG, none when the package has none), "Open With…"
    };
    Kind kind = Kind::opening;
    std::filesystem::path pdf;
    std::optional<Bytes> thumbnail;
    // The PDF opened off the main thread, for the scroll surface.
    std::shared_ptr<const PDFDocument> document;

    friend bool operator==(const NativeDocumentContent&, const NativeDocumentContent&) = default;
};

struct NativeSurfaceOptions {
    std::chrono::milliseconds conversionLimit = std::chrono::seconds(120);
    Executor* pool = nullptr;  // where LibreOffice is waited for: the shared thread pool when null
    // Where the conversion's private folders go: the system's temporary folder when absent.
    std::optional<std::filesystem::path> temporaryFolder;
};

class NativeDocumentSurface {
public:
    static std::string openingText();   // "Opening Book…"
    static std::string openWithText();  // "Open With…"

    // Make: the item of `url` and `title`; starts finding the content.
    NativeDocumentSurface(library_store::LibraryStore& library, catalog::Book book, std::filesystem::path url,
                          std::string title, NativeSurfaceOptions options = {});
    // Dismantle: the item goes and a running conversion is cancelled.
    ~NativeDocumentSurface();
    NativeDocumentSurface(const NativeDocumentSurface&) = delete;
    NativeDocumentSurface& operator=(const NativeDocumentSurface&) = delete;

    // Update: keeps the item when the URL and title are the same; a new URL looks for its content again.
    void update(const std::filesystem::path& url, const std::string& title);

    const Property<std::optional<NativePreviewItem>>& item() const { return item_; }
    const Property<NativeDocumentContent>& content() const { return content_; }
    // The number of items made so far (1 after making).
    int itemsMade() const { return itemsMade_; }

    // The running lookup or conversion, for tests to await.
    const TaskHandle<void>& work() const { return work_; }

private:
    void start();
    Task<void> findContent(catalog::Book book);
    Task<void> showThumbnail(std::filesystem::path file);
    Task<void> showDocument(std::filesystem::path pdf, std::filesystem::path stored);

    library_store::LibraryStore& library_;
    catalog::Book book_;
    NativeSurfaceOptions options_;
    Property<std::optional<NativePreviewItem>> item_;
    Property<NativeDocumentContent> content_;
    int itemsMade_ = 0;
    TaskHandle<void> work_;
};

}  // namespace quillary::reader
