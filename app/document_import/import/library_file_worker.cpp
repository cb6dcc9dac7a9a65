/*
 * Keeps a library's book files, covers and rendered pages in step with what happens to the books.
 * Work runs on one actor, which guards the sets of retired books and removed downloads and a
 * generation number for each download. Slow pictures are made elsewhere: a method notes the
 * generation, waits, hops back to the actor and stores the result only if the generation still
 * holds. Covers all go through storeCover, which checks them before writing, and the engines are
 * reached through the services object.
 */
#include "app/document_import/import/library_file_worker.h"

#include <cassert>
#include <cerrno>
#include <system_error>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import_log.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/document_import/publication/epub_conversion.h"
#include "base/async/attempt.h"
#include "base/files.h"
#include "core/formats/book_format.h"

namespace quillary::document_import {

namespace fs = std::filesystem;
using catalog::Book;

namespace {

// A missing file and an unreadable one give the same answer, so callers simply go on to their next
// choice.
std::optional<Bytes> readIfPossible(const fs::path& path) {
    try {
        return files::readFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

LibraryFileWorker::LibraryFileWorker(fs::path root, std::shared_ptr<DocumentServices> services, UserDefaults& defaults)
    : folder_(std::move(root)), services_(std::move(services)), defaults_(defaults) {}

LibraryFileWorker::LibraryFileWorker(fs::path root, std::shared_ptr<DocumentServices> services, UserDefaults& defaults,
                                     Executor& executor)
    : folder_(std::move(root)), services_(std::move(services)), defaults_(defaults), actor_(executor) {}

// From now on the book gets no covers, shared copies or installed pages, even from work already
// under way, because currentGeneration answers nothing for it. The open thumbnail document is let
// go as well.
void LibraryFileWorker::State::retire(const UUID& bookID) {
    retiredBookIDs.insert(bookID);
    dropThumbnailDocument(bookID);
}

// Lifts the retirement only; the download generation and any staged removal stay as they were.
void LibraryFileWorker::State::release(const UUID& bookID) { retiredBookIDs.erase(bookID); }

void LibraryFileWorker::State::stageDownloadRemoval(const UUID& bookID) {
    removedDownloadIDs.insert(bookID);
    // Makes older work recognisable. A cover begun at generation 0 meets no generation while the
    // removal is staged, and 2 once clearRemovedDownload has counted up again, so it is dropped in
    // both cases.
    ++downloadGenerations[bookID];
    dropThumbnailDocument(bookID);
}

void LibraryFileWorker::State::clearRemovedDownload(const UUID& bookID) {
    removedDownloadIDs.erase(bookID);
    // Counting up here as well separates the new download from work begun while the old one was
    // still in place.
    ++downloadGenerations[bookID];
}

// One document is held at a time, so it is dropped only when it belongs to this book. The document
// and its ID are cleared together to keep them in step.
void LibraryFileWorker::State::dropThumbnailDocument(const UUID& bookID) {
    if (thumbnailBookID == bookID) {
        thumbnailDocument.reset();
        thumbnailBookID.reset();
    }
}

LibraryFileWorker::State& LibraryFileWorker::state() {
    assert(actor_.isCurrent() && "the worker's state belongs to its actor");
    return state_;
}

// ---- Places -------------------------------------------------------------------------------------

fs::path LibraryFileWorker::documentPagesFile(const Book& book) const {
    // The name depends on the format and on the book's stored text layout, so a changed layout can
    // lead to another file. installDocumentPages relies on this to notice pages made for an
    // earlier layout.
    return bookFolder(book.id) /
           DocumentPages::fileName(book.format, DocumentPages::storedTextLayout(book.id, defaults_));
}

// ---- Covers and previews ------------------------------------------------------------------------

void LibraryFileWorker::storeCover(const Bytes& data, const UUID& bookID) {
    // Nothing is written until every check has passed, and the cheap ones come first: the state,
    // then the byte count, then the pixel size, then a trial decode. Both limits are inclusive.
    // Each refusal throws the same error, so callers cannot tell which check failed.
    if (state_.retiredBookIDs.contains(bookID)) throw ImportFailure::unavailableCover();
    if (static_cast<std::int64_t>(data.size()) > coverByteLimit) throw ImportFailure::unavailableCover();
    std::optional<double> side = ImageDecoding::largerPixelSide(data);
    if (!side || *side > static_cast<double>(coverPixelLimit)) throw ImportFailure::unavailableCover();
    // The small thumbnail is thrown away; making it shows that the data really decodes and does
    // not merely have a readable size.
    if (!ImageDecoding::thumbnail(data, static_cast<double>(coverProbePixelSize))) {
        throw ImportFailure::unavailableCover();
    }

    const fs::path target = thumbnailFile(bookID);
    // Equal data is not written again, which leaves the file untouched. A missing file reads as
    // nullopt, differs from any data and is therefore written.
    if (readIfPossible(target) != data) {
        fs::create_directories(target.parent_path());
        files::writeFileAtomically(target, data);
    }
    // Comes last, so that a failed write leaves the older cover in place.
    removeQuietly(olderCoverFile(bookID));
}

// Looks for the thumbnail first and for the older PNG only without one. A PNG found is converted
// and stored on the way, so the next call finds a thumbnail.
std::optional<Bytes> LibraryFileWorker::readCoverData(const UUID& bookID) {
    if (state_.retiredBookIDs.contains(bookID)) return std::nullopt;
    if (auto thumbnail = readIfPossible(thumbnailFile(bookID))) return thumbnail;
    std::optional<Bytes> png = readIfPossible(olderCoverFile(bookID));
    if (!png) return std::nullopt;
    std::optional<Bytes> encoded = ImageDecoding::coverThumbnailData(*png);
    // A PNG that cannot be converted is answered as it is and stays on disk.
    if (!encoded) return png;
    try {
        storeCover(*encoded, bookID);  // removes the PNG once the thumbnail is in place
    } catch (const std::exception&) {
        // Kept as it is; the conversion is tried again next time.
        log::caught(importLog, log::Level::info, "An older cover was not converted",
                    {log::operation("readCoverData"), log::book(bookID)});
    }
    return encoded;
}

// Nothing means the book is retired or its download removed, so no result may be stored for it. A
// book whose download never changed has no entry and counts as generation 0, which is a valid
// answer.
std::optional<std::int64_t> LibraryFileWorker::currentGeneration(const UUID& bookID) const {
    if (state_.retiredBookIDs.contains(bookID) || state_.removedDownloadIDs.contains(bookID)) return std::nullopt;
    auto found = state_.downloadGenerations.find(bookID);
    return found == state_.downloadGenerations.end() ? 0 : found->second;
}

Task<std::optional<Bytes>> LibraryFileWorker::coverData(UUID bookID) {
    co_await hopTo(actor_);
    co_return readCoverData(bookID);
}

Task<std::filesystem::path> LibraryFileWorker::makeSharedCopy(Book book, ShareFileNaming naming) {
    co_await hopTo(actor_);
    // A book on its way out has no file to hand on, whatever still stands in its places.
    if (state_.retiredBookIDs.contains(book.id) || state_.removedDownloadIDs.contains(book.id)) {
        throw std::system_error(ENOENT, std::generic_category(), "The book's file is no longer here");
    }
    co_return services_->makeSharedCopy(*this, book, naming);
}

// Answers a stored cover at once; otherwise tries the ways that suit the format until one gives a
// picture. Each way ends in finishCover, which checks the generation again. A picture that fails
// is logged and leads to no cover, not to an error for the caller.
Task<std::optional<Bytes>> LibraryFileWorker::makeCover(Book book) {
    co_await hopTo(actor_);
    if (auto stored = readCoverData(book.id)) co_return stored;
    // Read before the first wait, so that it stands for the file the picture is made from. Reading
    // it after the drawing would always match and let an outdated cover through.
    const std::optional<std::int64_t> generation = currentGeneration(book.id);
    if (!generation) co_return std::nullopt;
    const fs::path file = storedFile(book);

    // A picture that cannot be made is none: the book shows no cover, or the next picture is tried.
    const auto pictureFailed = [&](const std::exception_ptr& error, std::string_view what) {
        log::failure(importLog, log::Level::debug, what, error, {log::operation("makeCover"), log::book(book.id)});
    };

    // A deck's first slide; a slide that cannot be drawn or used falls back to the thumbnail.
    if (book.format == catalog::BookFormat::pptx) {
        const layout::TextLayoutPolicy textLayout = DocumentPages::storedTextLayout(book.id, defaults_);
        // attempt() keeps an exception as a failed outcome, so the code can return to the actor
        // and try the next way.
        const Outcome<std::optional<Bytes>> slide = co_await attempt(services_->slideCoverPicture(file, textLayout));
        // The awaited work may end on another executor, and finishCover reads and changes files
        // and state that belong to the actor.
        co_await hopTo(actor_);
        if (slide.failed()) pictureFailed(slide.error(), "The deck's first slide was not drawn for its cover");
        if (slide && slide.value()) {
            // An empty answer here does not end the search: the deck goes on to its embedded
            // thumbnail, where the generation is checked once more.
            if (std::optional<Bytes> cover = finishCover(*slide.value(), book.id, *generation)) co_return cover;
        }
    }
    // Office and iWork books (Word books too: their rendered pages make no covers).
    if (catalog::isOfficeOrIWork(book.format)) {
        const Outcome<std::optional<Bytes>> thumbnail = co_await attempt(services_->embeddedThumbnailPicture(file));
        co_await hopTo(actor_);
        if (thumbnail.failed()) pictureFailed(thumbnail.error(), "The document's thumbnail was not read for its cover");
        // The first test covers a failed read, the second a document that has no thumbnail. Either
        // way an Office or iWork book stops here and never reaches the page or chapter ways.
        if (!thumbnail || !thumbnail.value()) co_return std::nullopt;
        co_return finishCover(*thumbnail.value(), book.id, *generation);
    }
    // PDF, comic and image books: the first page, with no wait in between.
    if (catalog::isPageBased(book.format)) {
        std::optional<Bytes> page;
        try {
            // Drawn directly on the actor, so no hop back is needed before finishCover.
            page = services_->firstPagePicture(file);
        } catch (const std::exception&) {
            pictureFailed(std::current_exception(), "The first page was not drawn for the cover");
        }
        if (!page) co_return std::nullopt;
        co_return finishCover(*page, book.id, *generation);
    }
    // Web publications: the first chapter as it opens, 900 wide, in the default typography.
    WebPublication publication;
    try {
        publication = loadWebPublication(root(), book.id);
    } catch (const std::exception&) {
        pictureFailed(std::current_exception(), "The publication was not read for its cover");
        co_return std::nullopt;
    }
    // An index may list no chapters, and front() below needs at least one.
    if (publication.chapters.empty()) co_return std::nullopt;
    PublicationPreview::RenderRequest request;
    request.folder = bookFolder(book.id);
    request.path = publication.chapters.front().path;
    request.fixedLayout = publication.chapters.front().fixedLayout;
    request.width = publicationCoverWidth;
    const Outcome<std::optional<Bytes>> chapter = co_await attempt(services_->chapterPicture(std::move(request)));
    co_await hopTo(actor_);
    if (chapter.failed()) pictureFailed(chapter.error(), "The first chapter was not drawn for the cover");
    if (!chapter || !chapter.value()) co_return std::nullopt;
    co_return finishCover(*chapter.value(), book.id, *generation);
}

std::optional<Bytes> LibraryFileWorker::finishCover(const Bytes& picture, const UUID& bookID, std::int64_t generation) {
    // The picture may have taken a while: a book deleted, or a download removed or replaced
    // meanwhile, gets no cover from the file it had before.
    if (currentGeneration(bookID) != generation) return std::nullopt;
    // The picture is encoded again as thumbnail data, and that form is both stored and answered,
    // so the caller gets the same bytes a later read would find.
    std::optional<Bytes> encoded = ImageDecoding::coverThumbnailData(picture);
    if (!encoded) return std::nullopt;
    try {
        storeCover(*encoded, bookID);
    } catch (const std::exception&) {
        // The cover is still answered; it is made again next time.
        log::caught(importLog, log::Level::info, "The cover was not stored",
                    {log::operation("makeCover"), log::book(bookID)});
    }
    return encoded;
}

Task<void> LibraryFileWorker::installCover(Bytes data, UUID bookID) {
    co_await hopTo(actor_);
    storeCover(data, bookID);
}

Task<void> LibraryFileWorker::removeCover(UUID bookID) {
    co_await hopTo(actor_);
    // Both places have to go: if the older PNG stayed, readCoverData would convert it and the
    // removed cover would come back.
    removeQuietly(thumbnailFile(bookID));
    removeQuietly(olderCoverFile(bookID));
}

Task<void> LibraryFileWorker::removePreviews(UUID bookID) {
    co_await hopTo(actor_);
    try {
        files::removeTree(previewFolder(bookID));
    } catch (const std::exception&) {
        // What could not be removed is trimmed with the rest of the folder later.
        log::caught(importLog, log::Level::info, "A book's previews were not removed",
                    {log::operation("removePreviews"), log::book(bookID), log::file(previewFolder(bookID))});
    }
    // Done even when the folder could not be removed.
    state_.dropThumbnailDocument(bookID);
}

// ---- Download removals --------------------------------------------------------------------------

Task<void> LibraryFileWorker::clearRemovedDownload(UUID bookID) {
    co_await hopTo(actor_);
    state_.clearRemovedDownload(bookID);
}

// ---- Rendered document pages --------------------------------------------------------------------

Task<std::optional<std::int64_t>> LibraryFileWorker::downloadGeneration(UUID bookID) {
    co_await hopTo(actor_);
    // A caller asks for this before it starts rendering and passes it back to
    // installDocumentPages, which compares the two.
    co_return currentGeneration(bookID);
}

Task<bool> LibraryFileWorker::hasDocumentPages(Book book) {
    co_await hopTo(actor_);
    if (!catalog::isMicrosoftOffice(book.format)) co_return false;
    std::error_code error;
    // A failed lookup counts as no pages, since the error is not looked at.
    co_return fs::exists(documentPagesFile(book), error);
}

// Stores a finished rendering and answers its page count, or nothing when it came too late or
// cannot be used. All checks and the writing run on the actor without a wait in between, so the
// state cannot change halfway.
Task<std::optional<std::int64_t>> LibraryFileWorker::installDocumentPages(Bytes data, Book book,
                                                                          std::int64_t generation, fs::path target) {
    co_await hopTo(actor_);
    // A rendering that a deletion, a download removal or a new text layout overtook is dropped.
    if (currentGeneration(book.id) != generation) co_return std::nullopt;
    if (target != documentPagesFile(book)) co_return std::nullopt;
    std::error_code error;
    if (!fs::exists(storedFile(book), error)) co_return std::nullopt;
    // Counted before anything is written, so data that does not open or has no pages never
    // replaces a good file.
    std::optional<std::int64_t> pageCount = services_->pdfPageCount(data);
    if (!pageCount || *pageCount < 1) co_return std::nullopt;

    fs::create_directories(target.parent_path());
    files::writeFileAtomically(target, data);
    // Pages rendered for other layouts are removed only after the new file is in place. Its own
    // name is among the known ones and must be skipped, or the file just written would be deleted.
    const std::string ownName = target.filename().string();
    for (const std::string& name : DocumentPages::knownFileNames()) {
        if (name != ownName) removeQuietly(target.parent_path() / name);
    }
    // The document held for thumbnails may come from the pages just replaced.
    state_.dropThumbnailDocument(book.id);
    co_return pageCount;
}

// ---- Web publications ---------------------------------------------------------------------------

Task<WebPublication> LibraryFileWorker::loadPublication(UUID bookID) {
    co_await hopTo(actor_);
    co_return loadWebPublication(root(), bookID);
}

}  // namespace quillary::document_import
