#pragma once

// The actor that does all file work on the library folder: importing added files, covers, page
// previews, rendered document pages. One per library root, on the shared thread pool; every
// operation hops onto it and the caller awaits the answer.
//
// Library folder, under root (<UUID> in upper-case text):
//   Books/<UUID>.<ext>         the stored file ("pdf" for PDF, CBZ and image books)
//   Books/<UUID>/              the book folder: kept sources, publications, rendered pages
//   Books/<UUID>.index.json    the chapter index of a web publication
//   Covers/<UUID>.thumbnail    the cover (Covers/<UUID>.png is an older form)
//   Previews/<UUID>/           stored page previews and measured layouts

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/document_import/import/document_services.h"
#include "app/document_import/import/imported_book.h"
#include "app/document_import/layout/publication_layout.h"
#include "app/document_import/publication/web_publication.h"
#include "base/async/actor.h"
#include "base/async/task.h"
#include "base/bytes.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "platform/settings/user_defaults.h"

namespace quillary::document_import {

// The PDF document that page previews keep open; the previews' own document type derives from it.
struct ThumbnailDocument {
    virtual ~ThumbnailDocument() = default;
};

class PDFLibraryWorker {
public:
    // Limits of a stored cover.
    static constexpr std::int64_t coverByteLimit = 196'608;
    static constexpr std::int64_t coverPixelLimit = 1'280;
    // A cover must decode at this thumbnail size to be stored.
    static constexpr std::int64_t coverProbePixelSize = 32;

    // What the worker keeps between operations; a new process starts with all of it empty.
    struct State {
        std::set<UUID> retiredBookIDs;      // deletion under way: file work for them is refused
        std::set<UUID> removedDownloadIDs;  // local download removed or being removed
        std::map<UUID, std::int64_t> downloadGenerations;  // moves on every staged or cleared removal; absent is 0
        std::shared_ptr<ThumbnailDocument> thumbnailDocument;  // kept open for page previews
        std::optional<UUID> thumbnailBookID;                    // the book of thumbnailDocument
        std::int64_t previewWrites = 0;                         // page previews written since creation
    };

    PDFLibraryWorker(std::filesystem::path root, std::shared_ptr<DocumentServices> services,
                     UserDefaults& defaults = UserDefaults::standard());
    // Runs on `executor` instead of the shared pool (a manual loop in tests).
    PDFLibraryWorker(std::filesystem::path root, std::shared_ptr<DocumentServices> services, UserDefaults& defaults,
                     Executor& executor);
    PDFLibraryWorker(const PDFLibraryWorker&) = delete;
    PDFLibraryWorker& operator=(const PDFLibraryWorker&) = delete;

    const std::filesystem::path& root() const { return root_; }
    Actor& actor() { return actor_; }
    DocumentServices& services() { return *services_; }
    UserDefaults& defaults() { return defaults_; }
    // Read and change only on the actor.
    State& state();

    // ---- Import -------------------------------------------------------------------------------

    // Copies or converts an added file into the library as book `bookID`, in `collectionID`
    // alone when one is given. Throws ImportFailure, the file system's errors or Cancelled.
    Task<ImportedBook> importBook(std::filesystem::path source, std::optional<UUID> collectionID, UUID bookID);

    // ---- Covers and previews ------------------------------------------------------------------

    // The stored cover; an older PNG cover is converted and installed on the way (or answered as
    // it is when it cannot be converted). Nothing for a retired book or a book without a cover.
    Task<std::optional<Bytes>> coverData(UUID bookID);
    // The stored cover, or one made from the book's file and stored. Nothing when none can be
    // made, or when the book was retired, its download removed or replaced meanwhile. Never throws.
    Task<std::optional<Bytes>> makeCover(catalog::Book book);
    // Stores cover data of at most 196,608 bytes whose image is at most 1,280 pixels on its
    // longer side and decodes; other data, or a retired book, throws
    // ImportFailure::unavailableCover. Writes atomically, and only when the bytes differ; the
    // older PNG form goes. A failed write throws the file system's error.
    Task<void> installCover(Bytes data, UUID bookID);
    // Deletes both cover files; failures are ignored.
    Task<void> removeCover(UUID bookID);
    // Deletes the book's preview folder and forgets its open preview document.
    Task<void> removePreviews(UUID bookID);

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

    // ---- Web publications ---------------------------------------------------------------------

    // The chapter index Books/<UUID>.index.json; throws when it cannot be read.
    Task<WebPublication> loadPublication(UUID bookID);
    // The pagination of the book's publication for its typography; `measuring` for the
    // background page-count measuring. A cancelled caller gets Cancelled.
    Task<PublicationLayout> publicationLayout(catalog::Book book, bool measuring);

    // ---- Places -------------------------------------------------------------------------------

    std::filesystem::path storedFile(const catalog::Book& book) const;
    std::filesystem::path bookFolder(const UUID& bookID) const;
    std::filesystem::path thumbnailFile(const UUID& bookID) const;
    std::filesystem::path olderCoverFile(const UUID& bookID) const;
    std::filesystem::path previewFolder(const UUID& bookID) const;
    // Books/<UUID>/ plus the rendered pages' name for the book's format and stored text layout.
    std::filesystem::path documentPagesFile(const catalog::Book& book) const;

private:
    // The operations' bodies, on the actor.
    std::optional<Bytes> readCoverData(const UUID& bookID);
    void storeCover(const Bytes& data, const UUID& bookID);
    std::optional<std::int64_t> currentGeneration(const UUID& bookID) const;

    std::filesystem::path root_;
    std::shared_ptr<DocumentServices> services_;
    UserDefaults& defaults_;
    Actor actor_;
    State state_;
};

}  // namespace quillary::document_import
