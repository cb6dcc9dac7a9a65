// Imports that keep the picked file itself: the guarded copy, image books (the image kept as the
// book's source and turned into a PDF of one page per frame) and office and iWork documents
// stored as they are once their container is checked.

#include <algorithm>
#include <string>
#include <system_error>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import_log.h"
#include "base/async/cancellation.h"
#include "base/files.h"
#include "core/catalog/book.h"
#include "platform/file_access/file_access.h"
#include "platform/file_types/file_types.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"
#include "platform/pdf/pdf_image_writer.h"

namespace quillary::document_import {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;

namespace {

// Held per thread: a hook set on one thread is seen only by conversions running on that same
// thread. It is null until set, so convertImageToPDF tests it before each call.
thread_local test_hooks::ImagePageHook imagePageHook = nullptr;

// Decides whether a frame may be embedded or decoded. The sides are bounded first, so the pixel
// count is asked for only when both are positive and within the side limit; a 0 × 500 frame fails
// at once.
bool frameFits(PixelSize size) {
    return size.width >= 1 && size.height >= 1 && size.width <= LibraryFileWorker::maximumFrameSide &&
           size.height <= LibraryFileWorker::maximumFrameSide &&
           size.pixelCount() <= LibraryFileWorker::maximumFramePixels;
}

bool isIWork(BookFormat format) {
    return format == BookFormat::pages || format == BookFormat::numbers || format == BookFormat::key;
}

// The entry every iWork document holds, in the old XML form or the newer archive form.
bool isIWorkMarker(const std::string& name) {
    return name == "index.xml" || name == "index.apxl" || (name.starts_with("Index/") && name.ends_with(".iwa"));
}

// No collection gives an empty set, not a set holding an empty ID.
std::set<UUID> storedCollectionsOf(const std::optional<UUID>& collectionID) {
    std::set<UUID> shelves;
    if (collectionID) shelves.insert(*collectionID);
    return shelves;
}

}  // namespace

namespace test_hooks {
void setImagePageHook(ImagePageHook hook) { imagePageHook = hook; }
}  // namespace test_hooks

// True when a JPEG's bytes can go into the PDF unchanged. Orientation 1 means the pixels are
// already upright; with any other value they would have to be turned first. CMYK files and band
// counts other than one or three also take the decoding path in drawImagePage.
bool embedsAsItIs(const ImageFileInfo& info) {
    return info.type == ImageFileType::jpeg && info.orientation == 1 && !info.cmyk &&
           (info.bands == 1 || info.bands == 3);
}

// Copies the picked file under a coordinated read, turning away empty and oversized files before
// anything is written. Something that is no regular file is reported as an unsupported format,
// while other access errors reach the caller unchanged. Both callers create the destination's
// folder beforehand and delete the destination when this throws.
void copyImportedFile(const fs::path& source, const fs::path& destination) {
    try {
        coordinateReading(source, [&](const fs::path& readable) {
            const PickedFile file = PickedFile::open(readable);
            if (file.size() < 1) throw ImportFailure::invalidText();
            if (file.size() > LibraryFileWorker::maximumCopiedFileSize) throw ImportFailure::archiveTooLarge();
            file.copyTo(destination);
            // A file that grew after its size was read is held to the same limit.
            if (static_cast<std::int64_t>(fs::file_size(destination)) > LibraryFileWorker::maximumCopiedFileSize) {
                // Removed before the throw, so this refusal leaves no oversized copy behind.
                fs::remove(destination);
                throw ImportFailure::archiveTooLarge();
            }
        });
    } catch (const FileAccessError& error) {
        if (error.kind() == FileAccessError::Kind::notARegularFile) throw ImportFailure::unsupportedFormat();
        throw;
    }
}

// Writes the PNG beside the bitmap and leaves the bitmap in place; importImage deletes it once
// this has returned. Content that is not BMP, whatever its extension says, is refused as invalid.
void convertBMPToPNG(const fs::path& bmp, const fs::path& png) {
    const Bytes data = files::readFile(bmp);
    if (sniffContent(data) != SniffedType::bmp) throw ImportFailure::invalidText();
    const std::optional<ImageFileInfo> info = images::inspect(data);
    // The stored size is checked before decoding, so a bitmap beyond the frame limits is refused
    // without its pixels being unpacked.
    if (!info || !frameFits(info->storedSize)) throw ImportFailure::invalidText();
    const std::optional<Image> image = images::decode(data);
    // A failed decode leaves this empty as well, so the single check below covers both steps.
    const std::optional<Bytes> encoded =
        image ? ImageEncoder::standard().encode(*image, EncodedImageType::png, 1) : std::nullopt;
    if (!encoded) throw ImportFailure::invalidText();
    try {
        files::writeFileAtomically(png, *encoded);
    } catch (const std::system_error&) {
        throw ImportFailure::invalidText();
    }
}

// Adds one page for the frame or throws, trying the cheapest way first: a TIFF page's stored data
// as it is, then a JPEG's own bytes, and only then decoded pixels. `pages` may be null, in which
// case a TIFF frame is decoded like any other image.
void drawImagePage(BookFormat format, std::int64_t frame, ByteView image, PDFImageWriter& writer, TIFFPages* pages) {
    // Pages of a TIFF; of every other type its primary image.
    const std::int64_t index = format == BookFormat::tiff ? frame : 0;
    if (format == BookFormat::tiff && pages) {
        // Read from the page's own directory; a page the PDF cannot hold as it is is decoded below.
        const std::optional<PixelSize> size = pages->size(index);
        // The size is tested before the stored data is asked for. A page with no size or one out
        // of bounds falls through to the inspection below, which applies the limits again and
        // throws.
        std::optional<StoredTIFFPage> stored = size && frameFits(*size) ? pages->storedPage(index) : std::nullopt;
        if (stored) {
            PDFImageData data;
            data.coding =
                stored->coding == StoredTIFFPage::Coding::lzw ? PDFImageData::Coding::lzw : PDFImageData::Coding::jpeg;
            data.pixels = stored->size;
            data.components = stored->components;
            data.rowDifferences = stored->rowDifferences;
            data.jpegRGB = stored->jpegRGB;
            data.data = stored->data;
            writer.addEncodedPage(data, imagePageSize(stored->size));
            return;
        }
    }
    const std::optional<ImageFileInfo> info = images::inspect(image, index);
    if (!info || !frameFits(info->storedSize)) throw ImportFailure::archiveTooLarge();
    if (embedsAsItIs(*info)) {
        writer.addJPEGPage(image, info->storedSize, imagePageSize(info->storedSize));
        return;
    }
    const std::optional<Image> decoded = images::decode(image, index);
    if (!decoded) throw ImportFailure::invalidText();
    // The page follows the decoded size, not the stored one, because turning a photo can swap its
    // sides: 4000 × 3000 stored becomes 3000 × 4000 upright.
    const PageSize page = imagePageSize(decoded->size());
    if (info->type == ImageFileType::jpeg) {
        // A turned or CMYK photo stays a JPEG, upright and in RGB.
        const std::optional<Bytes> upright = ImageEncoder::standard().encode(*decoded, EncodedImageType::jpeg, 0.92);
        if (!upright) throw ImportFailure::invalidText();
        writer.addJPEGPage(*upright, decoded->size(), page);
        return;
    }
    writer.addImagePage(*decoded, page);
}

// Builds the PDF at `pdf` and returns its page count, which importImage compares with the finished
// file. A failure can leave a partial PDF behind; removing it is the caller's job.
std::int64_t convertImageToPDF(const fs::path& imageFile, const fs::path& pdf, BookFormat format) {
    const Bytes image = files::readFile(imageFile);
    const std::optional<SniffedType> type = sniffContent(image);
    const std::optional<std::string_view> expected = mimeTypeForExtension(catalog::fileExtension(format));
    // The content must match the format the extension promised, so PNG data picked as a JPEG is
    // refused here before any page is drawn.
    if (!type || !isStillImage(*type) || !expected || !conformsTo(*type, *expected)) {
        throw ImportFailure::invalidText();
    }
    // Only a TIFF has its frames counted; every other type gives one page, however many frames the
    // file holds.
    std::int64_t frames = 1;
    if (format == BookFormat::tiff) {
        const std::optional<ImageFileInfo> info = images::inspect(image);
        if (!info) throw ImportFailure::invalidText();
        frames = info->frameCount;
        if (frames < 1 || frames > LibraryFileWorker::maximumTIFFFrames) throw ImportFailure::archiveTooLarge();
    }
    const std::unique_ptr<TIFFPages> pages = format == BookFormat::tiff ? TIFFPages::open(image) : nullptr;
    PDFImageWriter writer(pdf);
    try {
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            // Checked before each frame, so cancelling a long TIFF takes effect at the next page
            // and not only at the end.
            checkCancellation();
            drawImagePage(format, frame, image, writer, pages.get());
            if (imagePageHook) imagePageHook(frame + 1);
        }
        // Finishing stays inside the try so that its PDF errors are reported as an invalid PDF,
        // just like those of the pages.
        writer.finish();
    } catch (const PDFError&) {
        throw ImportFailure::invalidPDF();
    }
    return frames;
}

// Copies the image into the book's folder, converts it to the stored PDF, reopens that PDF to
// prove it readable, and draws the cover from its first page. The book is created only after all
// of this succeeded; any exception removes the folder, the PDF and the thumbnail.
ImportedBook LibraryFileWorker::importImage(const fs::path& source, BookFormat format, std::optional<UUID> collectionID,
                                            const UUID& bookID) {
    SecurityScopedAccess access(source);
    const fs::path folder = bookFolder(bookID);
    fs::create_directories(folder);
    const fs::path stored = folder_.storedFile(bookID, "pdf");
    try {
        fs::path kept = folder_.sourceFile(bookID, catalog::fileExtension(format));
        copyImportedFile(source, kept);
        BookFormat bookFormat = format;
        std::string fileName = source.filename().string();
        if (format == BookFormat::bmp) {
            const fs::path png = folder_.sourceFile(bookID, "png");
            convertBMPToPNG(kept, png);
            // The bitmap goes only once its PNG is written. From here the book counts as a PNG:
            // "scan.bmp" is recorded as "scan.png", and the conversion below expects PNG content.
            fs::remove(kept);
            kept = png;
            bookFormat = BookFormat::png;
            fileName = source.stem().string() + ".png";
        }
        const std::int64_t pageCount = convertImageToPDF(kept, stored, bookFormat);
        std::optional<PDFPage> first;
        try {
            const PDFDocument document = PDFDocument::open(stored);
            // The count is read back from the finished file, so a three-frame TIFF whose PDF opens
            // with two pages fails the import.
            if (document.pageCount() != pageCount) throw ImportFailure::invalidPDF();
            first = document.page(0);
        } catch (const PDFError&) {
            throw ImportFailure::invalidPDF();
        }
        if (!first) throw ImportFailure::invalidPDF();
        makeImageCover(files::readFile(kept), *first, bookID);
        return ImportedBook{Book::create(bookID, source.stem().string(), "", pageCount, storedCollectionsOf(collectionID),
                                         bookFormat, fileName)};
    } catch (...) {
        std::error_code ignored;
        try {
            files::removeTree(folder);
        } catch (const std::exception&) {
            // Whatever stays is the library's upkeep's to remove.
            log::caught(importLog, log::Level::info, "A failed import's folder was not removed",
                        {log::operation("importImage"), log::book(bookID), log::file(folder)});
        }
        // These two lie outside what removeTree was given, so they are deleted separately. The
        // error code overload keeps a failed deletion from replacing the exception rethrown below.
        fs::remove(stored, ignored);
        fs::remove(thumbnailFile(bookID), ignored);
        throw;
    }
}

// Keeps the document under its own extension and checks only its container. The page count is
// recorded as 1, since nothing here lays the document out.
Task<ImportedBook> LibraryFileWorker::importStoredDocument(fs::path source, BookFormat format,
                                                           std::optional<UUID> collectionID, UUID bookID) {
    SecurityScopedAccess access(source);
    // A package saved as a folder cannot be copied as one file.
    if (isIWork(format) && fs::is_directory(source)) throw ImportFailure::iWorkPackage();
    fs::create_directories(folder_.books());
    const fs::path stored = folder_.storedFile(bookID, catalog::fileExtension(format));
    try {
        copyImportedFile(source, stored);
        // The copy is checked, not the source, so what was validated is exactly what the library
        // keeps.
        validateOfficeDocument(stored, format);
    } catch (...) {
        std::error_code ignored;
        fs::remove(stored, ignored);
        throw;
    }
    co_return ImportedBook{Book::create(bookID, source.stem().string(), "", 1, storedCollectionsOf(collectionID), format,
                                        source.filename().string())};
}

// Returns quietly when the container fits the format and throws otherwise. The three older Office
// formats share one container type, so this check cannot tell a .doc from an .xls.
void validateOfficeDocument(const fs::path& copy, BookFormat format) {
    switch (format) {
        case BookFormat::doc:
        case BookFormat::xls:
        case BookFormat::ppt:
            if (sniffFile(copy) != SniffedType::compoundFile) throw ImportFailure::invalidArchive();
            return;
        case BookFormat::docx:
        case BookFormat::xlsx:
        case BookFormat::pptx: {
            const BookArchive archive = BookArchive::openArchive(copy);
            const char* mainPart = format == BookFormat::docx   ? "word/document.xml"
                                   : format == BookFormat::xlsx ? "xl/workbook.xml"
                                                                : "ppt/presentation.xml";
            // Both the content type list and the format's main part must be present and not empty;
            // a .docx renamed to .xlsx fails for want of "xl/workbook.xml".
            for (const char* name : {"[Content_Types].xml", mainPart}) {
                const std::optional<Bytes> data = archive.entryData(name);
                if (!data || data->empty()) throw ImportFailure::invalidArchive();
            }
            return;
        }
        case BookFormat::pages:
        case BookFormat::numbers:
        case BookFormat::key: {
            const BookArchive archive = BookArchive::openArchive(copy);
            const auto& items = archive.items();
            // One marker entry is enough, and an archive without items fails too.
            if (std::none_of(items.begin(), items.end(), [](const auto& item) { return isIWorkMarker(item.name); })) {
                throw ImportFailure::invalidArchive();
            }
            return;
        }
        // A wrong call by the program, not a bad file, hence no ImportFailure.
        default: throw std::invalid_argument("not an office or iWork format");
    }
}

// Derived from the catalog's extensions, so the types offered for import follow that list.
std::vector<std::string_view> importableContentTypes() {
    const auto& extensions = catalog::supportedFileExtensions();
    return contentTypesForExtensions(std::span<const std::string_view>(extensions.data(), extensions.size()));
}

}  // namespace quillary::document_import
