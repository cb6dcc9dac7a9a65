// Stored page previews of web publications: answered from Previews/<UUID>/ when there, else
// rendered off screen once and kept.

#include <fcntl.h>
#include <sys/stat.h>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import_log.h"
#include "app/document_import/layout/publication_preview.h"
#include "app/document_import/previews/preview_identity.h"
#include "app/document_import/publication/epub_conversion.h"
#include "base/async/attempt.h"
#include "base/async/cancellation.h"
#include "base/files.h"

namespace quillary::document_import {

namespace {

namespace fs = std::filesystem;

// Every this many stored previews, the preview folder is pruned.
constexpr std::int64_t previewWritesPerPrune = 64;

// The stored preview, its modification time moved to now (a failure to move it is ignored).
std::optional<Bytes> readStoredPreview(const fs::path& file) {
    try {
        Bytes data = files::readFile(file);
        ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
        return data;
    } catch (const std::exception&) {
        // A failed read counts as a miss, also when the file was never written, so the caller
        // renders the page and stores it again.
        return std::nullopt;
    }
}

// The request is taken by value so that the coroutine frame owns it while the render is awaited.
// Without a shared renderer the answer is nothing rather than an error, so the caller logs no
// failure.
Task<std::optional<Bytes>> renderOnRenderer(PublicationPreview::RenderRequest request) {
    PublicationPreview* preview = PublicationPreview::shared();
    if (!preview) co_return std::nullopt;
    co_return co_await on(preview->executor(),
                          preview->render(std::move(request.folder), std::move(request.path),
                                          std::move(request.typography), request.page, request.fixedLayout,
                                          request.width));
}

}  // namespace

Task<std::optional<Bytes>> LibraryFileWorker::publicationPagePreview(catalog::Book book, std::int64_t page,
                                                                     catalog::ReadingTypography typography) {
    co_await hopTo(actor_);
    // Kept to compare after the render: the book can change while this coroutine is suspended, and
    // a different generation then discards the result.
    const std::optional<std::int64_t> generation = currentGeneration(book.id);
    if (!generation || isCancelled()) co_return std::nullopt;
    if (page < 0 || page >= book.pageCount) co_return std::nullopt;
    WebPublication publication;
    try {
        // This can write as well as read: an index without layout metadata is completed from the
        // stored EPUB and saved.
        publication = loadWebPublication(root(), book.id);
    } catch (const std::exception&) {
        // A book whose chapters cannot be read shows no preview.
        log::caught(importLog, log::Level::info, "The publication was not read for a page preview",
                    {log::operation("publicationPagePreview"), log::book(book.id)});
        co_return std::nullopt;
    }
    // An empty vector that outlives the call lets `pages` be a reference in both cases, with no
    // copy of the book's pages.
    static const CowVector<catalog::PublicationPage> unmeasured;
    const CowVector<catalog::PublicationPage>& pages = book.webPages ? *book.webPages : unmeasured;
    const auto index = static_cast<std::size_t>(page);
    // Without measured pages, each chapter counts as one page: with 3 chapters, page 2 is the last
    // chapter and page 3 has no preview, whatever pageCount says.
    if (pages.empty() && index >= publication.chapters.size()) co_return std::nullopt;
    std::optional<catalog::PublicationPage> location;
    if (index < pages.size()) location = pages[index];

    const fs::path folder = previewFolder(book.id);
    // A location that encodes differently gives another name, so a page measured anew is not
    // answered from its old file.
    const fs::path file = folder / PreviewIdentity::fileKey(page, typography, location);
    if (std::optional<Bytes> stored = readStoredPreview(file)) co_return stored;

    PublicationPreview::RenderRequest request;
    request.folder = bookFolder(book.id);
    if (location) {
        request.path = location->path;
    } else if (index < publication.chapters.size()) {
        request.path = publication.chapters[index].path;
    } else {
        co_return std::nullopt;
    }
    // The measured layout wins; otherwise the first chapter with the same path supplies it, as a
    // spine may repeat a chapter.
    if (location && location->fixedLayout) {
        request.fixedLayout = location->fixedLayout;
    } else {
        for (const WebPublication::Chapter& chapter : publication.chapters) {
            if (chapter.path != request.path) continue;
            request.fixedLayout = chapter.fixedLayout;
            break;
        }
    }
    request.typography = typography;
    // The renderer gets the offset stored in the location, not the book-wide page number.
    if (location) request.page = location->offset;
    // The width is not part of the file name, so changing it alone would leave previews of the old
    // width being answered.
    request.width = 360;

    // A page that cannot be rendered shows no preview.
    const Outcome<std::optional<Bytes>> rendered = co_await attempt(renderOnRenderer(std::move(request)));
    // Back on the actor before the generation is compared and `state_` is changed.
    co_await hopTo(actor_);
    if (rendered.failed()) {
        log::failure(importLog, log::Level::info, "A page preview was not rendered", rendered.error(),
                     {log::operation("publicationPagePreview"), log::book(book.id)});
    }
    if (!rendered) co_return std::nullopt;
    const std::optional<Bytes>& data = rendered.value();
    if (!data) co_return std::nullopt;
    // A book retired, or its download removed or replaced, while it rendered keeps no preview.
    if (isCancelled() || currentGeneration(book.id) != generation) co_return std::nullopt;

    // The folder is made only after the generation check, so a book retired during the render does
    // not get it back. If it cannot be made, the bytes are still answered, but nothing is stored
    // or counted.
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) co_return data;
    try {
        files::writeFileAtomically(file, *data);
    } catch (const std::exception&) {
        // Answered all the same; the next request renders it again.
        log::caught(importLog, log::Level::info, "A page preview was not stored",
                    {log::operation("publicationPagePreview"), log::book(book.id), log::file(file)});
        co_return data;
    }
    // Only successful writes count, so pruning comes with a write that brings the count to 64, 128
    // and so on, and that request waits for it. `data` stays valid meanwhile because `rendered`
    // lives in the coroutine frame.
    state_.previewWrites += 1;
    if (state_.previewWrites % previewWritesPerPrune == 0) co_await prunePreviews(previewSizeLimit, std::nullopt);
    co_return data;
}

}  // namespace quillary::document_import
