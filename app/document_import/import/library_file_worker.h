#pragma once

// The actor that does all file work on the library folder: importing added files, covers, page
// previews, rendered document pages. One per library root, on the shared thread pool; every
// operation hops onto it and the caller awaits the answer. An import runs on it from start to end
// without suspending (only office documents will await inside it), so other requests wait.
// The places it works on are those of LibraryFolder (app/common/library_folder/library_folder.h).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/document_services.h"
#include "app/document_import/import/import_source.h"
#include "app/document_import/import/imported_book.h"
#include "app/document_import/layout/publication_layout.h"
#include "app/document_import/layout/scroll_chapter.h"
#include "app/document_import/publication/web_publication.h"
#include "base/async/actor.h"
#include "base/async/task.h"
#include "base/bytes.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/catalog.h"
#include "core/formats/book_format.h"
#include "platform/image/image.h"
#include "platform/image/tiff_pages.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_image_writer.h"
#include "platform/settings/user_defaults.h"

namespace quillary::document_import {

// The PDF document that page previews keep open; the previews' own document type derives from it.
struct ThumbnailDocument {
    virtual ~ThumbnailDocument() = default;
};

class LibraryFileWorker {
public:
    // Limits of a stored cover.
    static constexpr std::int64_t coverByteLimit = 196'608;
    static constexpr std::int64_t coverPixelLimit = 1'280;
    // A cover must decode at this thumbnail size to be stored.
    static constexpr std::int64_t coverProbePixelSize = 32;
    // The picture of a page that covers are made from, in pixels.
    static constexpr std::int64_t coverPageWidth = 960;
    static constexpr std::int64_t coverPageHeight = 1'280;
    // Frames of image and comic books: each side 1 to 16,384 pixels, at most 64,000,000 pixels,
    // read from the header before anything is decoded.
    static constexpr std::int64_t maximumFrameSide = 16'384;
    static constexpr std::int64_t maximumFramePixels = 64'000'000;
    // Pages of image and comic books: the upright pixel size scaled to at most this many points
    // on the longer side.
    static constexpr double maximumPageSide = 1'440;
    // Pages of a TIFF image book.
    static constexpr std::int64_t maximumTIFFFrames = 1'000;
    // The guarded copy takes regular files of 1 byte up to this size (128 MiB).
    static constexpr std::int64_t maximumCopiedFileSize = 134'217'728;

    // What the worker keeps between operations; a new process starts with all of it empty.
    struct State {
        std::set<UUID> retiredBookIDs;      // deletion under way: file work for them is refused
        std::set<UUID> removedDownloadIDs;  // local download removed or being removed
        std::map<UUID, std::int64_t> downloadGenerations;  // moves on every staged or cleared removal; absent is 0
        std::shared_ptr<ThumbnailDocument> thumbnailDocument;  // kept open for page previews
        std::optional<UUID> thumbnailBookID;                    // the book of thumbnailDocument
        std::int64_t previewWrites = 0;                         // page previews written since creation

        // A deletion was journaled: file work for the book stops and its open document goes.
        void retire(const UUID& bookID);
        // The book's files and journal are gone.
        void release(const UUID& bookID);
        // A download removal is being staged: the book's file is about to go.
        void stageDownloadRemoval(const UUID& bookID);
        // The book is downloaded again (or its removal undone).
        void clearRemovedDownload(const UUID& bookID);
        // Forgets the open preview document when it belongs to the book.
        void dropThumbnailDocument(const UUID& bookID);
    };

    LibraryFileWorker(std::filesystem::path root, std::shared_ptr<DocumentServices> services,
                      UserDefaults& defaults = UserDefaults::standard());
    // Runs on `executor` instead of the shared pool (a manual loop in tests).
    LibraryFileWorker(std::filesystem::path root, std::shared_ptr<DocumentServices> services, UserDefaults& defaults,
                      Executor& executor);
    LibraryFileWorker(const LibraryFileWorker&) = delete;
    LibraryFileWorker& operator=(const LibraryFileWorker&) = delete;

    const std::filesystem::path& root() const { return folder_.root(); }
    const library_folder::LibraryFolder& folder() const { return folder_; }
    Actor& actor() { return actor_; }
    DocumentServices& services() { return *services_; }
    UserDefaults& defaults() { return defaults_; }
    // Read and change only on the actor.
    State& state();

    // ---- Import -------------------------------------------------------------------------------

    // Copies or converts an added file into the library as book `bookID`, in `collectionID`
    // alone when one is given. The format comes from the file's extension: "pdf" (exactly, once
    // lower-cased) is copied and checked; CBZ archives and images become PDF books (an image
    // kept as Books/<UUID>/source.<ext>, a BMP as a PNG); office and iWork files are stored as
    // they are once their container is checked; EPUB, HTML, text, Markdown, RTF and web archives
    // become web publications through the services. Throws
    // ImportFailure, the file system's errors or Cancelled; a failed import leaves no file of the
    // book behind, and the picked file is only ever read. A picked symbolic link is followed once;
    // anything but a regular file is unsupportedFormat.
    // A source opened by its own function (a file of an import package) is copied from what
    // that function opens, never opened by its path.
    Task<ImportedBook> importBook(ImportSource source, std::optional<UUID> collectionID, UUID bookID);

    // Makes the book's cover from a page: its picture within 960 × 1,280 pixels, as PNG, reduced
    // to the stored cover form and installed as installCover does. Throws
    // ImportFailure::unavailableCover or the file system's error. Call on the actor.
    void makePageCover(const PDFPage& page, const UUID& bookID);
    // makePageCover of `page`, the page of an image book that shows `image` (the first frame of
    // an image file): the picture is made from the image data itself, at the size the page's
    // render would have, or from the page when the data gives none.
    void makeImageCover(ByteView image, const PDFPage& page, const UUID& bookID);
    // installCover's body, for the work of an import that already runs on the actor (the cover
    // of an EPUB package). Call on the actor.
    void storeCover(const Bytes& data, const UUID& bookID);

    // ---- Covers and previews ------------------------------------------------------------------

    // The stored cover; an older PNG cover is converted and installed on the way (or answered as
    // it is when it cannot be converted). Nothing for a retired book or a book without a cover.
    Task<std::optional<Bytes>> coverData(UUID bookID);
    // The stored cover, or one made from the book's file and stored: a pptx deck's first slide
    // (its stored text layout), else, for it and every office or iWork book, the package's
    // embedded thumbnail; the first page of a PDF, comic or image book; the first chapter of a web
    // publication rendered as it opens, 900 wide, in the default typography (a pre-paginated
    // chapter in its page box). The pictures come from the services. Nothing when none can be
    // made, or when the book was retired, its download removed or replaced meanwhile (checked
    // after every wait; nothing is stored then). Never throws.
    Task<std::optional<Bytes>> makeCover(catalog::Book book);
    // The width web publication covers are rendered at, in points.
    static constexpr double publicationCoverWidth = 900;

    // ---- Page previews (previews/page_preview.cpp) ----------------------------------------------

    // The box a page preview of a PDF-backed book is drawn in, in pixels.
    static constexpr std::int64_t pagePreviewWidth = 180;
    static constexpr std::int64_t pagePreviewHeight = 240;
    // The PNG picture of page `page` (from 0) of the book. Office and iWork books without
    // rendered pages answer their cover (makeCover) for page 0 and nothing for the others; web
    // publications their stored or rendered preview in the book's typography
    // (publicationPagePreview); every other book its PDF's page (the rendered pages of Word and
    // PowerPoint books, else the stored PDF): its crop box within 180 × 240 pixels, drawn from the
    // one document kept open for the last book asked for (state().thumbnailDocument; a document
    // that failed to open is not tried again until another book is asked for). Nothing for a
    // cancelled caller, a retired book or a removed download (the kept document untouched), a page
    // outside the document, or any failure. Never throws.
    Task<std::optional<Bytes>> pagePreview(catalog::Book book, std::int64_t page);
    // Stores cover data of at most 196,608 bytes whose image is at most 1,280 pixels on its
    // longer side and decodes; other data, or a retired book, throws
    // ImportFailure::unavailableCover. Writes atomically, and only when the bytes differ; the
    // older PNG form goes. A failed write throws the file system's error.
    Task<void> installCover(Bytes data, UUID bookID);
    // Deletes both cover files; failures are ignored.
    Task<void> removeCover(UUID bookID);
    // Deletes the book's preview folder and forgets its open preview document.
    Task<void> removePreviews(UUID bookID);

    // ---- Storage upkeep (storage_upkeep.h) ----------------------------------------------------

    // The size limit of Previews that the store's trim passes: 256 MiB.
    static constexpr std::int64_t previewSizeLimit = 268'435'456;
    // Trims Previews to `limit` (down to three quarters of it once over), first deleting the PNG
    // previews of books outside `keep` when a set is given. Never throws.
    Task<void> prunePreviews(std::int64_t limit, std::optional<std::set<UUID>> keep);
    // Deletes Sharing and the Install- items of Sync at load; errors are ignored.
    Task<void> clearStagingLeftovers();
    // The items of books not in `bookIDs` (the catalog's books), in search order.
    Task<std::vector<std::filesystem::path>> unusedFiles(std::set<UUID> bookIDs);
    // Their allocated size, each measured with allocatedSize.
    Task<std::int64_t> unusedFileSize(std::set<UUID> bookIDs);
    // Deletes them (a failed deletion is skipped); the open preview document of a book not in
    // `bookIDs` is forgotten first.
    Task<void> removeUnusedFiles(std::set<UUID> bookIDs);
    // The allocated size of a regular file or of the regular files below a folder; 0 for
    // anything else and when nothing can be read. Follows no link.
    static std::int64_t allocatedSize(const std::filesystem::path& path);

    // ---- Sharing -------------------------------------------------------------------------------

    // The copy of the book's file to hand to a share, named as `naming` says (the services'
    // makeSharedCopy, on the actor). A retired book or a removed download fails first with
    // ENOENT as a std::system_error; otherwise throws the file system's error.
    Task<std::filesystem::path> makeSharedCopy(catalog::Book book, ShareFileNaming naming);

    // ---- Deletion journal and download-removal staging (pending_removals.cpp) -------------------
    //
    // A book's files leave their places only by moving (never a copy; a move never replaces what
    // stands at its target) into a folder beside a record `assets.json`, the compact JSON array of
    // the places, relative to root, that item N of the folder came from. Deleting the folder
    // commits; moving the items back undoes. A record whose entries are not plain relative paths
    // inside root (absolute, or with an empty, "." or ".." component) is refused like an unreadable
    // one. A folder without a readable record and without a numbered item held nothing yet: its
    // undo removes it and succeeds. None of these suspends once on the actor, so two never
    // interleave. Errors are the file system's (std::system_error, std::filesystem::filesystem_error)
    // or json::Error, passed on unchanged.

    // The record of a deletion: Books/<UUID>.<ext>, Books/<UUID>, Books/<UUID>.index.json,
    // Covers/<UUID>.png, Previews/<UUID>, Sharing/<UUID>, Sync/Transfers/<UUID>,
    // Sync/Transfers/download-<UUID>, Sync/Install-<UUID>, Covers/<UUID>.thumbnail.
    static std::vector<std::string> deletionEntries(const catalog::Book& book);
    // The record of a staged download removal: the same without the two cover files.
    static std::vector<std::string> stagingEntries(const catalog::Book& book);
    // root/PendingDeletions/<UUID> and root/PendingDownloadRemovals/<UUID>.
    std::filesystem::path deletionJournal(const UUID& bookID) const;
    std::filesystem::path downloadStaging(const UUID& bookID) const;

    // Writes the journal, retires the book and moves its files into the journal; answers the
    // journal folder. A failed record write leaves no folder; a failed move is undone first (the
    // undo's error wins over the move's).
    Task<std::filesystem::path> journalDeletion(catalog::Book book);
    // Moves the journal's items back (a taken place fails the move and replaces nothing), removes
    // the folder and releases the book.
    Task<void> restorePendingDeletion(std::filesystem::path journal, UUID bookID);
    // At load: each journal whose name is a UUID is restored when `catalog` holds the book, else
    // deleted with the book retired. Other names stay. The first error stops it.
    Task<void> replayPendingDeletions(const catalog::Catalog& catalog);
    // Deletes a file or folder and everything inside it, following no link.
    Task<void> removeFileItem(std::filesystem::path item);

    // Marks the book's download removed (its counter moves on), writes the staging record and
    // moves the book's local files (covers stay) into the staging folder; answers the folder.
    // A failed folder or record leaves the mark and at most an empty folder; a failed move is
    // undone first (the undo's error wins).
    Task<std::filesystem::path> stageDownloadRemoval(catalog::Book book);
    // Writes the `restore` marker, moves the items back, removes the folder, clears the mark.
    Task<void> restoreStagedDownload(std::filesystem::path folder, UUID bookID);
    // Only the `restore` marker, written atomically: from now on the next load brings the staged
    // files back whatever the record says.
    Task<void> markStagedDownloadForRestore(std::filesystem::path folder);
    // restoreStagedDownload of the book's staging folder when there is one; false when not.
    Task<bool> restoreDownloadRemovalIfStaged(UUID bookID);
    // The book's file is back: it leaves the removed downloads and its counter moves on.
    Task<void> clearRemovedDownload(UUID bookID);
    // At load: settles every staging folder against the catalog's removed-download records and
    // marks every committed removal; answers the books whose removal was undone.
    Task<std::set<UUID>> recoverDownloadRemovals(const catalog::Catalog& catalog);

    // ---- Rendered document pages --------------------------------------------------------------

    // Nothing for a retired book or a removed download; otherwise its counter (0 when none).
    Task<std::optional<std::int64_t>> downloadGeneration(UUID bookID);
    // Whether the rendered PDF of a Word or PowerPoint book exists for its stored text layout.
    Task<bool> hasDocumentPages(catalog::Book book);
    // Installs a rendering at `target` and answers its page count. Answers nothing and writes
    // nothing when the book was retired or its download removed or changed since `generation`
    // was read, when `target` is not the file for the book's current text layout, when its
    // stored file is gone, or when the data is no PDF with pages. Older renderings of the book
    // are removed. Throws when the folder or the file cannot be written.
    Task<std::optional<std::int64_t>> installDocumentPages(Bytes data, catalog::Book book, std::int64_t generation,
                                                           std::filesystem::path target);

    // ---- Office previews (import/office_preview_cache.cpp) -------------------------------------

    // The PDF of an office or iWork book that LibreOffice made (Books/<UUID>/office-preview.pdf)
    // when it is newer than the stored file; nothing otherwise, and for a retired book or a
    // removed download. Never throws.
    Task<std::optional<std::filesystem::path>> cachedOfficePreview(catalog::Book book);
    // Installs a conversion as the book's office preview, atomically, and answers its path.
    // Answers nothing and writes nothing when the book was retired or its download removed or
    // changed since `generation` was read, when its stored file is gone, or when the data is no
    // PDF with pages. Throws when the folder or the file cannot be written.
    Task<std::optional<std::filesystem::path>> installOfficePreview(Bytes data, catalog::Book book,
                                                                    std::int64_t generation);

    // ---- Web publications ---------------------------------------------------------------------

    // The chapter index Books/<UUID>.index.json, through which every reader, measurer and
    // previewer of a web book gets its chapters. An EPUB book's index written before the
    // fixed-layout rules (without a layout version) is recomputed from Books/<UUID>.epub and
    // rewritten once; other indexes are never written. Throws the file system's error,
    // json::Error, or ImportFailure for a stored EPUB that cannot be read.
    Task<WebPublication> loadPublication(UUID bookID);

    // ---- In-book search (import/searchable_text.cpp) -------------------------------------------

    // Whether the book's stored PDF holds a visible character on some page. Nothing when its size
    // cannot be read (the file is absent); false, not remembered, when it does not open or needs a
    // password. Other answers are remembered for the process under searchableTextCacheKey, touched
    // only on the actor, so a file is scanned once per version. Never throws.
    Task<std::optional<bool>> hasSearchableText(catalog::Book book);
    // The text of every page of the book's stored PDF ("" for a page without text); nothing when
    // it does not open. No password test. Never throws.
    Task<std::optional<std::vector<std::string>>> pdfPageTexts(catalog::Book book);
    // The path, "|", the size in bytes, "|" and the modification time in seconds since 2001
    // (quillary::Date); nothing when the size cannot be read.
    static std::optional<std::string> searchableTextCacheKey(const std::filesystem::path& file);
    // The remembered answer under `key`, read on the actor (for tests).
    Task<std::optional<bool>> rememberedSearchableText(std::string key);

    // ---- Publication layout and contents (layout/publication_measuring.cpp) -------------------

    // The pagination of the book's publication for its typography: the stored layout file when
    // there is one, else the services' measurement (by default every chapter in turn by the
    // shared renderer; `background` queues it behind the renderer's other work) stored, a failed
    // write ignored. A plain-text book's chapter files are first brought up to date with the text
    // conversion; a rewritten chapter forces a new measurement. A retired book fails with
    // ENOENT as a std::system_error; a deletion that started while measuring, or a cancelled
    // caller, with Cancelled. Errors of the index, the text file, the chapter writes, the
    // measurements and the layout folder pass on.
    Task<PublicationLayout> publicationLayout(catalog::Book book, bool background);
    // The outline of the book's PDF (its rendered pages for Word and PowerPoint books) as
    // contents, levels from 1 and at most 5; empty when there is none. Never throws.
    Task<std::vector<ContentsEntry>> pdfContents(catalog::Book book);
    // Previews/<UUID>/ + the preview file name of page -1 with the book's typography + ".json".
    std::filesystem::path layoutFile(const catalog::Book& book) const;

    // ---- Scroll chapters (layout/scroll_chapter.cpp) -----------------------------------------

    // Every chapter's path and text in publication order, for the continuous-scroll page; empty
    // for fewer than two chapters. Throws the index's and the files' errors, and
    // ImportFailure::unsupportedFormat for a chapter that is no decodable text.
    Task<std::vector<ScrollChapter>> scrollChapters(catalog::Book book);

    // ---- Stored page previews (previews/publication_page_preview.cpp) --------------------------

    // The PNG of a web book's page laid out with `typography`: the stored file
    // Previews/<UUID>/<fileKey> (its modification time moved to now), else rendered 360 wide by the
    // shared renderer on the main executor and stored; every 64th stored preview prunes the
    // preview folder to previewSizeLimit. Without measured pages the page index stands for a
    // chapter. Nothing for a retired book, a removed download, a cancelled caller, an index out
    // of range, an unreadable chapter index, a failed rendering, or a book whose download moved
    // on while it rendered (nothing is stored then). Never throws.
    Task<std::optional<Bytes>> publicationPagePreview(catalog::Book book, std::int64_t page,
                                                      catalog::ReadingTypography typography);

    // ---- Places -------------------------------------------------------------------------------

    std::filesystem::path storedFile(const catalog::Book& book) const { return folder_.storedFile(book); }
    std::filesystem::path bookFolder(const UUID& bookID) const { return folder_.bookFolder(bookID); }
    std::filesystem::path officePreviewFile(const UUID& bookID) const { return folder_.officePreviewFile(bookID); }
    std::filesystem::path thumbnailFile(const UUID& bookID) const { return folder_.thumbnailFile(bookID); }
    std::filesystem::path olderCoverFile(const UUID& bookID) const { return folder_.olderCoverFile(bookID); }
    std::filesystem::path previewFolder(const UUID& bookID) const { return folder_.previewFolder(bookID); }
    // Books/<UUID>/ plus the rendered pages' name for the book's format and stored text layout.
    std::filesystem::path documentPagesFile(const catalog::Book& book) const;

private:
    // The operations' bodies, on the actor.
    std::optional<Bytes> readCoverData(const UUID& bookID);
    // makeCover's last step: unless the book moved on from `generation`, the picture encoded in
    // the stored cover form, stored (a failed write is not reported) and answered.
    std::optional<Bytes> finishCover(const Bytes& picture, const UUID& bookID, std::int64_t generation);
    std::optional<std::int64_t> currentGeneration(const UUID& bookID) const;
    void restoreJournal(const std::filesystem::path& journal, const UUID& bookID);
    std::filesystem::path stageDownload(const catalog::Book& book);
    void restoreStaging(const std::filesystem::path& folder, const UUID& bookID);

    ImportedBook importPDF(const ImportSource& source, std::optional<UUID> collectionID, const UUID& bookID);
    ImportedBook importImage(const ImportSource& source, catalog::BookFormat format, std::optional<UUID> collectionID,
                             const UUID& bookID);
    Task<ImportedBook> importStoredDocument(ImportSource source, catalog::BookFormat format,
                                            std::optional<UUID> collectionID, UUID bookID);
    ImportedBook importConverted(const ImportSource& source, catalog::BookFormat format,
                                 std::optional<UUID> collectionID, const UUID& bookID);
    // Turns the copied comic archive into Books/<UUID>.pdf, sets the page count and the cover.
    void convertComicBook(const std::filesystem::path& archive, const std::filesystem::path& stored,
                          catalog::Book& book);
    // Removes, ignoring errors, every file an import may have written for the book.
    void removeImportedFiles(const std::filesystem::path& stored, const std::filesystem::path& folder,
                             const UUID& bookID);

    library_folder::LibraryFolder folder_;
    std::shared_ptr<DocumentServices> services_;
    UserDefaults& defaults_;
    Actor actor_;
    State state_;
};

// Copies the added file `source` into the new file `target`, a picked file under a coordinated
// read (the coordinator's error first, then the copy's; a symbolic link is followed once).
// Anything but a regular file is ImportFailure::unsupportedFormat. No size limit.
void copyPickedFile(const ImportSource& source, const std::filesystem::path& target);

// The guarded copy of an added file into the new file `destination`, read as copyPickedFile
// reads it: anything but a regular file is ImportFailure::unsupportedFormat, an empty file
// invalidText, one over 128 MiB archiveTooLarge. The copy's errors pass through.
void copyImportedFile(const ImportSource& source, const std::filesystem::path& destination);

// Writes the BMP image at `bmp` as the PNG file `png`. Anything but a BMP of sides 1 to 16,384
// and at most 64,000,000 pixels that decodes and encodes is ImportFailure::invalidText.
void convertBMPToPNG(const std::filesystem::path& bmp, const std::filesystem::path& png);

// Writes the PDF `pdf` (a new file) of one page per frame of the image at `image`: the pages of
// a TIFF (1 to 1,000, else archiveTooLarge), the primary image of every other type. The content
// must be what the format's extension names (HEIC and HEIF either way), else invalidText.
// Answers the page count. Throws ImportFailure (frames as drawImagePage; invalidPDF when the
// PDF cannot be written), the file system's error or Cancelled (checked before each page).
std::int64_t convertImageToPDF(const std::filesystem::path& image, const std::filesystem::path& pdf,
                               catalog::BookFormat format);

// Adds the page of one frame: its upright decoded size × min(1, 1,440 ÷ longer side) points,
// white under the image. Sides of 1 to 16,384 and at most 64,000,000 pixels are checked from the
// header before anything is decoded (archiveTooLarge); a frame that does not decode is
// invalidText. A JPEG that needs no turn is embedded as it is, and so is a TIFF page a PDF reader
// decodes itself (`pages`, the TIFF's pages opened once for all frames).
void drawImagePage(catalog::BookFormat format, std::int64_t frame, ByteView image, PDFImageWriter& writer,
                   TIFFPages* pages = nullptr);

// Checks the stored copy of an office or iWork document: the Compound File signature of doc,
// xls and ppt; "[Content_Types].xml" and the main part of docx, xlsx and pptx, both readable
// and not empty; an iWork marker entry of pages, numbers and key. Throws
// ImportFailure::invalidArchive, BookArchive's failures or the file system's error.
void validateOfficeDocument(const std::filesystem::path& copy, catalog::BookFormat format);

// The MIME types the file picker offers: those of the 38 supported extensions, each once.
std::vector<std::string_view> importableContentTypes();

// A JPEG that PDF readers show as the image means: upright as stored, grey or RGB.
bool embedsAsItIs(const ImageFileInfo& info);

// The image as PNG without metadata; nothing when it cannot be encoded.
std::optional<Bytes> pngData(const Image& image);

// The points of a page showing an image of `pixels`: the size scaled to at most
// LibraryFileWorker::maximumPageSide on the longer side.
PageSize imagePageSize(PixelSize pixels);

// The steps of journalDeletion and stageDownloadRemoval that tests follow (base/step_hook.h), each
// reached on the worker: the folder made, the record written, then each entry moved, named by its
// index in deletionEntries or stagingEntries (an entry with nothing at its place has no step).
struct PendingRemovalStep {
    enum class Kind { folderMade, recordWritten, entryMoved };
    Kind kind = Kind::folderMade;
    std::size_t entry = 0;  // for entryMoved

    static constexpr PendingRemovalStep folderMade() { return {Kind::folderMade, 0}; }
    static constexpr PendingRemovalStep recordWritten() { return {Kind::recordWritten, 0}; }
    static constexpr PendingRemovalStep entryMoved(std::size_t entry) { return {Kind::entryMoved, entry}; }
    friend bool operator==(const PendingRemovalStep&, const PendingRemovalStep&) = default;
};

namespace test_hooks {
// Called on the worker after each comic page is written, with the pages written so far; lets
// tests cancel between pages. Per thread; nullptr turns it off.
using ComicPageHook = void (*)(std::int64_t pagesWritten);
void setComicPageHook(ComicPageHook hook);
// The same after each page of an image book.
using ImagePageHook = void (*)(std::int64_t pagesWritten);
void setImagePageHook(ImagePageHook hook);
// Called on the worker each time prunePreviews starts, with its limit. Process-wide; nullptr
// turns it off.
using PreviewPruneHook = void (*)(std::int64_t limit);
void setPreviewPruneHook(PreviewPruneHook hook);
}  // namespace test_hooks

}  // namespace quillary::document_import
