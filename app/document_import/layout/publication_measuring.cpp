// The library worker's publication layouts (measured chapter by chapter, stored per typography)
// and the contents of books held as PDF.

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import_log.h"
#include "app/document_import/layout/publication_preview.h"
#include "app/document_import/previews/preview_identity.h"
#include "app/document_import/publication/epub_conversion.h"
#include "base/async/cancellation.h"
#include "base/files.h"
#include "base/json.h"
#include "core/catalog/reading/text_book.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::document_import {

namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;

// Contents levels below this one are shown at it.
constexpr std::int64_t deepestContentsLevel = 5;

// Brings a plain-text book's chapter files up to date with the current text conversion; true
// when a file was rewritten. Nothing happens when the text does not decode or no longer cuts
// into as many pieces as there are chapters.
bool refreshPlainTextChapters(const fs::path& storedText, const fs::path& folder, const WebPublication& publication) {
    const std::optional<std::string> text = catalog::TextBook::decodeText(files::readFile(storedText));
    if (!text) return false;
    const std::vector<std::string> pieces =
        publication.chapters.size() == 1
            ? std::vector<std::string>{*text}
            : catalog::TextBook::splitIntoChunks(*text, catalog::TextBook::chapterLimit);
    if (pieces.size() != publication.chapters.size()) return false;
    bool changed = false;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const std::string html = catalog::TextBook::html(pieces[index]);
        const fs::path file = chapterFile(folder, publication.chapters[index].path);
        std::optional<Bytes> current;
        try {
            current = files::readFile(file);
        } catch (const std::exception&) {
            // Unreadable: written anew.
        }
        if (current && asText(*current) == html) continue;
        files::writeFileAtomically(file, toBytes(html));
        changed = true;
    }
    return changed;
}

std::optional<PublicationLayout> readStoredPublicationLayout(const fs::path& file) {
    try {
        return json::decode<PublicationLayout>(json::parse(asText(files::readFile(file))));
    } catch (const std::exception&) {
        // Missing, unreadable or damaged: measured again.
        return std::nullopt;
    }
}

// The measurement of one chapter by the shared renderer, on its executor.
Task<ChapterMeasurement> measureOnRenderer(fs::path folder, WebPublication::Chapter chapter,
                                           catalog::ReadingTypography typography, bool background) {
    PublicationPreview* preview = PublicationPreview::shared();
    if (!preview) throw ImportFailure::invalidText();
    co_return co_await on(preview->executor(),
                          preview->measure(std::move(folder), chapter.path, std::move(typography), chapter.fixedLayout,
                                           background));
}

}  // namespace

fs::path LibraryFileWorker::layoutFile(const Book& book) const {
    return previewFolder(book.id) / (PreviewIdentity::fileKey(-1, book.typography) + ".json");
}

Task<PublicationLayout> DocumentServices::publicationLayout(fs::path root, Book book, bool measuring) {
    const WebPublication publication = loadWebPublication(root, book.id);
    const fs::path folder = library_folder::LibraryFolder(root).bookFolder(book.id);
    PublicationLayout layout;
    for (const WebPublication::Chapter& chapter : publication.chapters) {
        checkCancellation();
        const ChapterMeasurement measurement = co_await measureOnRenderer(folder, chapter, book.typography, measuring);
        const auto first = static_cast<std::int64_t>(layout.pages.size());
        for (std::size_t index = 0; index < measurement.starts.size(); ++index) {
            layout.pages.push_back(
                {chapter.path, static_cast<std::int64_t>(index), measurement.starts[index], chapter.fixedLayout});
        }
        if (measurement.headings.empty() && book.format == BookFormat::epub)
            layout.contents.push_back({chapter.title, 1, first, ""});
        for (ContentsEntry heading : measurement.headings) {
            heading.page += first;
            layout.contents.push_back(std::move(heading));
        }
    }
    co_return layout;
}

Task<PublicationLayout> LibraryFileWorker::publicationLayout(Book book, bool background) {
    co_await hopTo(actor_);
    if (state_.retiredBookIDs.contains(book.id))
        throw std::system_error(ENOENT, std::generic_category(), "the book is being deleted");
    const WebPublication publication = loadWebPublication(root(), book.id);

    bool chapterChanged = false;
    if (book.format == BookFormat::text)
        chapterChanged = refreshPlainTextChapters(storedFile(book), bookFolder(book.id), publication);

    const fs::path file = layoutFile(book);
    if (!chapterChanged) {
        if (std::optional<PublicationLayout> stored = readStoredPublicationLayout(file)) co_return std::move(*stored);
    }

    PublicationLayout layout = co_await services_->publicationLayout(root(), book, background);
    co_await hopTo(actor_);
    // A deletion that started while the chapters were measured gets nothing written.
    if (state_.retiredBookIDs.contains(book.id)) throw Cancelled();

    fs::create_directories(file.parent_path());
    try {
        files::writeFileAtomically(file, toBytes(json::writeCompact(json::encode(layout))));
    } catch (const std::exception&) {
        // The layout is answered all the same; the next request measures again.
        log::caught(importLog, log::Level::info, "The measured layout was not stored",
                    {log::operation("publicationLayout"), log::book(book.id), log::file(file)});
    }
    co_return layout;
}

Task<std::vector<ContentsEntry>> LibraryFileWorker::pdfContents(Book book) {
    co_await hopTo(actor_);
    fs::path file;
    if (catalog::isMicrosoftOffice(book.format))
        file = documentPagesFile(book);
    else
        file = storedFile(book);
    std::vector<ContentsEntry> contents;
    try {
        const PDFDocument document = PDFDocument::open(file);
        for (const PDFOutlineItem& item : document.outline()) {
            if (!item.label || !item.pageIndex) continue;
            contents.push_back({*item.label, std::min(item.depth, deepestContentsLevel), *item.pageIndex, ""});
        }
    } catch (const std::exception&) {
        // A missing or unreadable PDF has no contents.
        log::caught(importLog, log::Level::debug, "The PDF's outline was not read",
                    {log::operation("pdfContents"), log::file(file)});
        contents.clear();
    }
    co_return contents;
}

}  // namespace quillary::document_import
