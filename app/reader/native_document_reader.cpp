#include "app/reader/native_document_reader.h"

#include "base/log.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

namespace {
constexpr log::Domain nativeReaderLog("reader");
}

bool readsNatively(catalog::BookFormat format, bool pagesFailed) {
    return catalog::isOfficeOrIWork(format) && (!catalog::hasDocumentPages(format) || pagesFailed);
}

std::string NativeDocumentReader::waitingTitle() { return ui::text("Waiting for Book"); }
std::string NativeDocumentReader::waitingDescription() {
    return ui::text(
        "The original file will download automatically when the cloud folder is reachable. Your other downloaded "
        "books can be read offline.");
}
std::string NativeDocumentReader::readingOptionsTitle() { return ui::text("Reading Options"); }
std::string NativeDocumentReader::bookDetailsTitle() { return ui::text("Book Details"); }

NativeDocumentReader::NativeDocumentReader(catalog::Book book, library_store::LibraryStore& library,
                                           std::function<void(bool)> focusChanged, std::function<void()> dismiss,
                                           const Property<std::optional<automation::BookSwitching>>* switching,
                                           std::optional<library_store::FinishMoment> finishMoment)
    : book_(std::move(book)),
      library_(library),
      focusChanged_(std::move(focusChanged)),
      dismiss_(std::move(dismiss)),
      switching_(switching),
      finishMoment_(std::move(finishMoment)) {
    inCatalog_ = bookInCatalog();
    archivedAt_ = currentBook().archivedAt;
    subscriptions_.push_back(library_.observeCatalog([this](const catalog::Catalog&) { changed(); }));
    subscriptions_.push_back(library_.unavailableBookIDs().observe([this](const std::set<UUID>&) { changed(); }));
    if (switching_)
        subscriptions_.push_back(switching_->observe(
            [this](const std::optional<automation::BookSwitching>&) { revision_.set(revision_.get() + 1); }));
}

NativeDocumentReader::~NativeDocumentReader() {
    *alive_ = false;
    subscriptions_.clear();
}

bool NativeDocumentReader::bookInCatalog() const {
    for (const catalog::Book& book : library_.catalog().books)
        if (book.id == book_.id) return true;
    return false;
}

catalog::Book NativeDocumentReader::currentBook() const {
    for (const catalog::Book& book : library_.catalog().books)
        if (book.id == book_.id) return book;
    return book_;
}

NativeReaderContent NativeDocumentReader::content() const {
    if (library_.unavailableBookIDs().get().contains(book_.id)) return NativeReaderContent{true, {}, {}};
    return NativeReaderContent{false, library_.fileURL(book_), currentBook().title};
}

catalog::NativeReaderToolbarValues NativeDocumentReader::toolbarValues() const {
    std::vector<UUID> switcherBooks;
    if (switching_ && switching_->get() && switching_->get()->open) switcherBooks = switching_->get()->route.books;
    return catalog::NativeReaderToolbarValues(currentBook(), std::move(switcherBooks),
                                              library_.unavailableBookIDs().get().contains(book_.id),
                                              library_.isCloudSyncEnabled());
}

void NativeDocumentReader::appeared() {
    if (onScreen_) return;
    onScreen_ = true;
    if (focusChanged_) focusChanged_(true);
    library_.openReader(book_.id);
    tasks_.spawn(library_.mainExecutor(),
                 [library = &library_, id = book_.id]() -> Task<void> { return library->requestDownload(id); });
    // A Word or pptx book is here because its pages failed to render, which may pass (the renderer
    // runs within limits): it keeps its page, so sync carries no lost position to other devices.
    const catalog::Book current = currentBook();
    const std::int64_t page = catalog::hasDocumentPages(current.format) ? current.currentPage : 0;
    library_.setCurrentPage(book_.id, page);
    revision_.set(revision_.get() + 1);
}

void NativeDocumentReader::disappeared() {
    if (!onScreen_) return;
    onScreen_ = false;
    if (focusChanged_) focusChanged_(false);
    library_.closeReader(book_.id);
    tasks_.cancelAll();
    revision_.set(revision_.get() + 1);
}

void NativeDocumentReader::changed() {
    const bool inCatalog = bookInCatalog();
    const std::optional<Date> archivedAt = currentBook().archivedAt;
    const bool removed = inCatalog != inCatalog_ && !inCatalog;
    const bool archived = archivedAt != archivedAt_ && archivedAt;
    inCatalog_ = inCatalog;
    archivedAt_ = archivedAt;
    if (removed || archived) dismissOnce();
    revision_.set(revision_.get() + 1);
}

void NativeDocumentReader::dismissOnce() {
    if (dismissed_) return;
    dismissed_ = true;
    if (!dismiss_) return;
    // A job of its own: the window takes the reader away when it pops, which must not happen
    // inside the reader's own call.
    library_.mainExecutor().enqueue(Job::function([alive = alive_, dismiss = dismiss_] {
        if (*alive) dismiss();
    }));
}

void NativeDocumentReader::openBook(const UUID& id) {
    if (!switching_ || !switching_->get() || !switching_->get()->open) return;
    const auto open = *switching_->get()->open;
    open(id);
}

void NativeDocumentReader::setFinished(bool finished) {
    finishMoment_ = library_.setBookFinished(book_.id, finished);
    revision_.set(revision_.get() + 1);
}

void NativeDocumentReader::clearFinishMoment() {
    finishMoment_.reset();
    revision_.set(revision_.get() + 1);
}

void NativeDocumentReader::editDetails() {
    editingBook_ = true;
    revision_.set(revision_.get() + 1);
}

void NativeDocumentReader::detailsDismissed() {
    editingBook_ = false;
    revision_.set(revision_.get() + 1);
}

std::optional<std::function<void()>> NativeDocumentReader::menuAction() {
    if (editingBook_) return std::nullopt;
    return std::function<void()>([this] { dismissOnce(); });
}

Task<void> NativeDocumentReader::openWith(Launcher launch, std::function<void(const std::string&)> failed) {
    checkCancellation();  // the reader went off screen before the task started
    // Only what outlives the reader is used after the wait.
    const std::shared_ptr<bool> alive = alive_;
    library_store::LibraryStore& library = library_;
    const catalog::Book book = currentBook();
    std::filesystem::path copy;
    try {
        copy = co_await library.sharedCopy(book, document_import::ShareFileNaming::fileName);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        log::caught(nativeReaderLog, log::Level::info, "No copy to open with another application",
                    {log::operation("openWith"), log::book(book.id)});
        if (*alive && failed) failed(ui::text("The book could not be opened in another application."));
        co_return;
    }
    // sharedCopy has ended its own claim on the book (endSharing) once the copy stood: the other
    // program reads the copy, not the stored file, so nothing of the library needs holding.
    if (!*alive || !onScreen_) co_return;
    launch(copy, [alive, failed](bool launched) {
        if (!launched && *alive && failed) failed(ui::text("No application could open the book."));
    });
}

void NativeDocumentReader::chooseOpenWith(Launcher launch, std::function<void(const std::string&)> failed) {
    tasks_.spawn(library_.mainExecutor(), openWith(std::move(launch), std::move(failed)));
}

}  // namespace quillary::reader
