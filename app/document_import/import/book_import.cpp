// The import of an added file: the dispatch by extension, the general path of archives and text
// documents, and comic archives made into PDF books.

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <vector>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import_log.h"
#include "base/async/cancellation.h"
#include "base/files.h"
#include "core/catalog/text_services.h"
#include "platform/file_access/file_access.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"
#include "platform/pdf/pdf_image_writer.h"

namespace quillary::document_import {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;

namespace {

// Each thread has its own hook, so a test sees calls only when it sets the hook on the thread that
// converts the comic. Null means no hook, and convertComicBook tests for that before calling.
thread_local test_hooks::ComicPageHook comicPageHook = nullptr;

std::string asciiLowercased(std::string text) {
    // The cast to unsigned char matters for names outside ASCII: where char is signed, a UTF-8
    // byte above 127 would be negative, which std::tolower does not accept.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension as written after the last dot of the file name, without the dot.
std::string extensionOf(const fs::path& path) {
    // "art.tar.gz" gives "gz". A name that ends in a dot gives ".", so the result is empty, and so
    // it is for ".cbz", since a leading dot alone starts no extension.
    const std::string extension = path.extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

// Without a chosen collection the set is empty and the book stands on no shelf.
std::set<UUID> collectionsOf(const std::optional<UUID>& collectionID) {
    std::set<UUID> shelves;
    if (collectionID) shelves.insert(*collectionID);
    return shelves;
}

// Comic pages are the entries with these extensions; entries of the macOS archiver's metadata
// (the __MACOSX folder and "._" resource forks) carry them too but hold no picture.
bool isComicPage(const std::string& name) {
    // The extension is compared in lower case, so "art/P1.JPG" is a page. "__MACOSX/art/P1.JPG"
    // fails the folder test and "art/._P1.JPG" the file-name test, which looks at the last path
    // component and so works at any depth.
    const fs::path path(name);
    const std::string extension = asciiLowercased(extensionOf(path));
    if (extension != "jpg" && extension != "jpeg" && extension != "png" && extension != "webp") return false;
    if (name.starts_with("__MACOSX/") || path.filename().string().starts_with("._")) return false;
    return true;
}

// Adds one entry as one PDF page in one of three ways: a JPEG that can be embedded goes in byte
// for byte, another JPEG is decoded and encoded again, and any other picture is decoded and handed
// over as pixels. The type comes from the data, not from the entry's extension. A picture that
// cannot be read fails the whole import.
void addComicPage(PDFImageWriter& writer, ByteView data) {
    const std::optional<ImageFileInfo> info = images::inspect(data);
    if (!info) throw ImportFailure::invalidArchive();
    const PixelSize stored = info->storedSize;
    // The limits are tested on the size that inspection reports, before anything is decoded, so an
    // oversized picture is refused without its pixels being unpacked. Both sides and the total
    // count, since two sides within the limit can still multiply to too many pixels. A side
    // exactly at the limit passes, and a side of zero is refused with the same error.
    if (stored.width < 1 || stored.height < 1 || stored.width > LibraryFileWorker::maximumFrameSide ||
        stored.height > LibraryFileWorker::maximumFrameSide ||
        stored.pixelCount() > LibraryFileWorker::maximumFramePixels) {
        throw ImportFailure::archiveTooLarge();
    }
    if (embedsAsItIs(*info)) {
        writer.addJPEGPage(data, stored, imagePageSize(stored));
        return;
    }
    std::optional<Image> image = images::decode(data);
    if (!image) throw ImportFailure::invalidArchive();
    // From here on the size is that of the decoded image, not the stored one: turning a photo
    // upright can swap its sides, and the page must match the pixels that are written.
    const PageSize page = imagePageSize(image->size());
    if (info->type == ImageFileType::jpeg) {
        // A turned or CMYK photo stays a JPEG, upright and in RGB.
        std::optional<Bytes> upright = ImageEncoder::standard().encode(*image, EncodedImageType::jpeg, 0.92);
        if (!upright) throw ImportFailure::invalidArchive();
        writer.addJPEGPage(*upright, image->size(), page);
        return;
    }
    writer.addImagePage(*image, page);
}

}  // namespace

namespace test_hooks {
void setComicPageHook(ComicPageHook hook) { comicPageHook = hook; }
}  // namespace test_hooks

// A folder, or anything else that is not a regular file, is reported as an unsupported format.
// Other access errors pass through unchanged, so the caller still sees the real cause.
void copyPickedFile(const fs::path& source, const fs::path& target) {
    try {
        coordinateReading(source, [&](const fs::path& readable) { PickedFile::open(readable).copyTo(target); });
    } catch (const FileAccessError& error) {
        if (error.kind() == FileAccessError::Kind::notARegularFile) throw ImportFailure::unsupportedFormat();
        throw;
    }
}

// Hops to the worker's actor first, then picks the path by extension alone. The arguments are
// taken by value because the coroutine can outlive the call that started it. PDF is tested before
// the catalog's format lookup because it has its own path.
Task<ImportedBook> LibraryFileWorker::importBook(fs::path source, std::optional<UUID> collectionID, UUID bookID) {
    co_await hopTo(actor_);
    const std::string extension = extensionOf(source);
    if (asciiLowercased(extension) == "pdf") co_return importPDF(source, collectionID, bookID);
    const std::optional<BookFormat> format = catalog::formatForFileExtension(extension);
    if (!format) throw ImportFailure::unsupportedFormat();
    if (catalog::isOfficeOrIWork(*format)) {
        ImportedBook imported = co_await importStoredDocument(source, *format, collectionID, bookID);
        co_return imported;
    }
    if (catalog::isImage(*format)) co_return importImage(source, *format, collectionID, bookID);
    co_return importConverted(source, *format, collectionID, bookID);
}

// Copies the file into the library, then converts the copy: a comic into a PDF, any other format
// into a web publication with an index. Any failure after the books folder exists removes what was
// written before the error goes on.
ImportedBook LibraryFileWorker::importConverted(const fs::path& source, BookFormat format,
                                                std::optional<UUID> collectionID, const UUID& bookID) {
    // Held until the function returns, so the picked file stays within reach for the whole import
    // and not only for the copy.
    SecurityScopedAccess access(source);
    fs::create_directories(folder_.books());
    const bool comic = format == BookFormat::cbz;
    const fs::path stored = folder_.storedFile(bookID, catalog::storedFileExtension(format));
    const fs::path folder = bookFolder(bookID);
    try {
        // For text documents and EPUB the copy itself is the stored file. For a comic the stored
        // file is the PDF made later, so the archive is copied to the book's source file instead,
        // and the two must not share a path.
        fs::path copy = stored;
        if (comic) {
            fs::create_directories(folder);
            copy = folder_.sourceFile(bookID, "cbz");
        }
        // A web archive is read whole later, so its copy is bounded; other files are copied as they are.
        if (format == BookFormat::webarchive) {
            copyImportedFile(source, copy);
        } else {
            copyPickedFile(source, copy);
        }

        Book book = Book::create(bookID, source.stem().string(), "", 1, collectionsOf(collectionID), format,
                                 source.filename().string());
        if (comic) {
            convertComicBook(copy, stored, book);
            return ImportedBook{std::move(book)};
        }
        fs::create_directories(folder);
        const PublicationConversion conversion{root(), source, stored, folder, format};
        // The conversion may change the book's fields, so the page count is set only after it has
        // returned.
        std::vector<WebPublication::Chapter> chapters = services_->convertPublication(*this, conversion, book);
        // Counted before the chapters are moved into the publication, which leaves the vector
        // unusable for this.
        const std::int64_t chapterCount = static_cast<std::int64_t>(chapters.size());
        services_->storePublication(root(), bookID, WebPublication{std::move(chapters), 1});
        // An EPUB with 12 chapters gets 12 and one with none gets 1, so the count is never zero.
        // The other formats get 1 however many chapters they give.
        book.pageCount = format == BookFormat::epub ? std::max<std::int64_t>(chapterCount, 1) : 1;
        return ImportedBook{std::move(book)};
    } catch (...) {
        // Catches everything, cancellation included, and rethrows the same exception once the
        // files are gone.
        removeImportedFiles(stored, folder, bookID);
        throw;
    }
}

// Turns the picture entries of the copied archive into a PDF at the stored place, one page for
// each entry, then reopens that PDF to draw the cover from its first page.
void LibraryFileWorker::convertComicBook(const fs::path& archivePath, const fs::path& stored, Book& book) {
    const BookArchive archive = BookArchive::openArchive(archivePath);
    std::vector<BookArchive::Item> pages;
    for (const BookArchive::Item& item : archive.items()) {
        if (isComicPage(item.name)) pages.push_back(item);
    }
    // Archives list entries in any order, so reading order comes from comparing full entry names,
    // folders included. The sort is stable: names that compare equal keep their order in the
    // archive.
    std::stable_sort(pages.begin(), pages.end(), [](const BookArchive::Item& a, const BookArchive::Item& b) {
        return catalog::compareLocalizedStandard(a.name, b.name) < 0;
    });
    if (pages.empty()) throw ImportFailure::invalidArchive();

    // One entry in memory at a time: each page goes to the file before the next is read.
    PDFImageWriter writer(stored);
    try {
        for (const BookArchive::Item& item : pages) {
            // Asked before each page, so a cancelled import stops between two pictures. The
            // exception leaves through importConverted, which removes the unfinished PDF.
            checkCancellation();
            addComicPage(writer, archive.readEntry(item));
            if (comicPageHook) comicPageHook(writer.pageCount());
        }
        // Must come before the file is opened again below, since the PDF is complete only once the
        // writer has finished. The writer's errors count as a bad archive, while failures thrown
        // by addComicPage keep their own kind.
        writer.finish();
    } catch (const PDFError&) {
        throw ImportFailure::invalidArchive();
    }
    book.pageCount = writer.pageCount();

    std::optional<PDFPage> first;
    try {
        first = PDFDocument::open(stored).page(0);
    } catch (const PDFError&) {
        throw ImportFailure::invalidArchive();
    }
    if (!first) throw ImportFailure::invalidArchive();
    makePageCover(*first, book.id);
}

// Clears every place a failed import may have written to. Places never reached are simply missing,
// which std::filesystem::remove does not treat as an error, so this can run after a failure at any
// stage. The index and both cover files are removed even when the folder could not be.
void LibraryFileWorker::removeImportedFiles(const fs::path& stored, const fs::path& folder, const UUID& bookID) {
    std::error_code ignored;
    fs::remove(stored, ignored);
    try {
        files::removeTree(folder);
    } catch (const std::exception&) {
        // Whatever stays is the library's upkeep's to remove.
        log::caught(importLog, log::Level::info, "A failed import's folder was not removed",
                    {log::operation("importBook"), log::book(bookID), log::file(folder)});
    }
    fs::remove(folder_.publicationIndex(bookID), ignored);
    fs::remove(olderCoverFile(bookID), ignored);
    fs::remove(thumbnailFile(bookID), ignored);
}

}  // namespace quillary::document_import
