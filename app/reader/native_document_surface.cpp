#include "app/reader/native_document_surface.h"

#include "app/document_import/previews/embedded_thumbnail.h"
#include "base/async/thread_pool.h"
#include "base/log.h"
#include "platform/office_preview/office_preview.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

namespace fs = std::filesystem;

namespace {
constexpr log::Domain nativeSurfaceLog("reader");
}

std::string NativeDocumentSurface::openingText() { return ui::text("Opening Book…"); }
std::string NativeDocumentSurface::openWithText() { return ui::text("Open With…"); }

NativeDocumentSurface::NativeDocumentSurface(library_store::LibraryStore& library, catalog::Book book, fs::path url,
                                             std::string title, NativeSurfaceOptions options)
    : library_(library), book_(std::move(book)), options_(std::move(options)) {
    item_.set(NativePreviewItem{std::move(url), std::move(title)});
    ++itemsMade_;
    start();
}

NativeDocumentSurface::~NativeDocumentSurface() {
    work_.cancel();
    item_.set(std::nullopt);
}

void NativeDocumentSurface::update(const fs::path& url, const std::string& title) {
    const std::optional<NativePreviewItem>& current = item_.get();
    if (current && current->url == url && current->title == title) return;
    const bool newFile = !current || current->url != url;
    item_.set(NativePreviewItem{url, title});
    ++itemsMade_;
    if (newFile) start();
}

void NativeDocumentSurface::start() {
    work_.cancel();
    content_.set(NativeDocumentContent{});
    work_ = spawn(library_.mainExecutor(), findContent(book_));
}

Task<void> NativeDocumentSurface::findContent(catalog::Book book) {
    checkCancellation();  // the surface went before the task started
    // After a wait only these (the store outlives the surface) are touched until the cancellation
    // check: the surface may have gone meanwhile.
    document_import::LibraryFileWorker& worker = library_.worker();
    Executor& main = library_.mainExecutor();
    const fs::path stored = worker.storedFile(book);
    if (std::optional<fs::path> cached = co_await worker.cachedOfficePreview(book)) {
        checkCancellation();
        co_return co_await showDocument(*cached, stored);
    }
    const std::optional<std::int64_t> generation = co_await worker.downloadGeneration(book.id);
    checkCancellation();
    if (!generation || !office_preview::officeProgram()) co_return co_await showThumbnail(stored);

    Executor& pool = options_.pool ? *options_.pool : ThreadPool::shared();
    office_preview::ConversionOptions conversion;
    conversion.timeLimit = options_.conversionLimit;
    conversion.temporaryFolder = options_.temporaryFolder;
    std::optional<Bytes> pdf;
    try {
        co_await hopTo(pool);
        pdf = office_preview::convertToPDF(stored, conversion);
    } catch (const office_preview::OfficePreviewError& error) {
        log::info(nativeSurfaceLog, "LibreOffice did not convert a book",
                  {log::operation("NativeDocumentSurface"), log::book(book.id), log::field("reason", error.what())});
    } catch (const std::system_error& error) {
        log::info(nativeSurfaceLog, "A conversion could not start",
                  {log::operation("NativeDocumentSurface"), log::book(book.id), log::field("reason", error.what())});
    }
    co_await hopTo(main);
    checkCancellation();
    if (!pdf) co_return co_await showThumbnail(stored);
    std::optional<fs::path> installed;
    try {
        installed = co_await worker.installOfficePreview(std::move(*pdf), book, *generation);
    } catch (const std::exception& error) {
        log::info(nativeSurfaceLog, "A conversion was not installed",
                  {log::operation("NativeDocumentSurface"), log::book(book.id), log::field("reason", error.what())});
    }
    checkCancellation();
    if (!installed) co_return co_await showThumbnail(stored);
    co_await showDocument(*installed, stored);
}

Task<void> NativeDocumentSurface::showDocument(fs::path pdf, fs::path stored) {
    Executor& pool = options_.pool ? *options_.pool : ThreadPool::shared();
    Executor& main = library_.mainExecutor();
    std::shared_ptr<const PDFDocument> document;
    try {
        co_await hopTo(pool);
        document = std::make_shared<const PDFDocument>(PDFDocument::open(pdf));
    } catch (const PDFError&) {
        log::caught(nativeSurfaceLog, log::Level::info, "An office preview did not open",
                    {log::operation("NativeDocumentSurface"), log::file(pdf)});
    }
    co_await hopTo(main);
    checkCancellation();
    if (!document) co_return co_await showThumbnail(stored);
    content_.set(NativeDocumentContent{NativeDocumentContent::Kind::document, pdf, std::nullopt, document});
}

Task<void> NativeDocumentSurface::showThumbnail(fs::path file) {
    std::optional<Bytes> png = co_await document_import::embeddedThumbnailPNG(file);
    checkCancellation();
    content_.set(NativeDocumentContent{NativeDocumentContent::Kind::thumbnail, fs::path(), std::move(png), nullptr});
}

}  // namespace quillary::reader
