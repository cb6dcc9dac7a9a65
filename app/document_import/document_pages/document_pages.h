#pragma once

// Rendered pages of Word documents and presentations: the file they are kept in inside the book
// folder, and the per-book choice of how slide text is fitted, kept in the user setting
// "presentationTextLayouts" (book UUID text → "shrink" or "expand"; no entry keeps the slides'
// own layout).

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/task.h"
#include "base/bytes.h"
#include "base/uuid.h"
#include "core/formats/book_format.h"
#include "platform/rich_text/rich_text.h"
#include "platform/settings/user_defaults.h"
#include "presentation/presentation_layout/layout_options.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::document_import {

// The text of a document, read by the reader its content calls for (not its name): a ZIP package
// as DOCX, a Compound File as a binary Word document (libwv in a child process), "{\\rtf" as RTF.
// Fails with ImportFailure (invalidArchive for a damaged package or document, unsupportedFormat
// for any other content), RichTextError, or the file system's error.
RichText loadAttributedDocument(const std::filesystem::path& file);

// The page of a text rendering: the paper and the width of the text between margins of 72 points.
struct TextPageSetup {
    double paperWidth = 595;
    double paperHeight = 842;
    double textWidth = 451;
    double margin = 72;

    // US Letter (612 × 792, text 468) where the locale measures in the US system, else A4
    // (595 × 842, text 451). ICU's measurement system of the locale identifier ("en_US", "ja_JP").
    static TextPageSetup forLocale(const std::string& localeID);
    // For the locale of measurements: LC_ALL, LC_MEASUREMENT or LANG, as the C library takes them,
    // else ICU's default locale.
    static TextPageSetup current();

    friend bool operator==(const TextPageSetup&, const TextPageSetup&) = default;
};

class DocumentPages {
public:
    static constexpr std::string_view textLayoutsKey = "presentationTextLayouts";

    class Failure : public std::exception {
    public:
        enum class Kind : std::uint8_t {
            notRendered,  // nothing to render, or no pages were made
        };
        explicit Failure(Kind kind) noexcept : kind_(kind) {}
        static Failure notRendered() noexcept { return Failure(Kind::notRendered); }
        Kind kind() const noexcept { return kind_; }
        const char* what() const noexcept override;

    private:
        Kind kind_;
    };

    // A loaded document carried out of the task that loaded it.
    struct Text {
        const RichText value;
    };

    // "slides-v2.pdf" for ppt; "presentation-v3.pdf", "presentation-v3-shrink.pdf" or
    // "presentation-v3-expand.pdf" for pptx by the policy; "pages.pdf" for every other format.
    static std::string fileName(catalog::BookFormat format, layout::TextLayoutPolicy policy);
    // Every name a rendering has had, the current ones included; installing a rendering removes
    // the others.
    static const std::vector<std::string>& knownFileNames();

    // The stored choices of every book; when the setting is not a dictionary of texts, none.
    // Entries whose key is no UUID or whose value names no policy are skipped.
    static std::map<UUID, layout::TextLayoutPolicy> storedTextLayouts(
        const UserDefaults& defaults = UserDefaults::standard());
    // One book's choice, read entry by entry: anything but "shrink" or "expand" keeps the layout.
    static layout::TextLayoutPolicy storedTextLayout(const UUID& bookID,
                                                     const UserDefaults& defaults = UserDefaults::standard());
    // Stores "shrink" or "expand" for the book, or removes its entry for preserveLayout. Runs
    // under the settings' lock, so choices stored at once for several books all stay. Throws
    // when the settings cannot be written.
    static void storeTextLayout(layout::TextLayoutPolicy policy, const UUID& bookID,
                                UserDefaults& defaults = UserDefaults::standard());

    // Budgets of every presentation laid out for pages or a cover.
    static constexpr std::int64_t presentationAssetBytes = 67'108'864;  // 64 MiB of images
    static constexpr std::int64_t presentationNodes = 100'000;
    static constexpr std::int64_t presentationFileBytes = 134'217'728;  // 128 MiB
    // The longer edge of a presentation's cover picture, in pixels.
    static constexpr double coverEdgePixels = 1'280;

    // The layout options of every presentation rendering: the budgets above, the current date,
    // and the current locale's and time zone's identifiers for date fields.
    static layout::LayoutOptions presentationLayoutOptions();

    // The PDF pages of a stored document, rendered with the policy, off the calling thread (on
    // the shared pool). Presentations (pptx) are laid out by LayoutEngine::layoutFile, drawn one
    // page per slide by renderPDF (hidden slides left out unless every slide is hidden) and given
    // their slide titles and sections as outline by PresentationContents::outlinedPDF; the
    // errors of each step pass on unchanged (LayoutError, SlideError, RenderError, ImportFailure,
    // the file system's). Word documents (every other format) go through the text path:
    // loadAttributedDocument, then renderText on the current locale's page; it fails with
    // Failure::notRendered when there is no text, or with the errors of loadAttributedDocument.
    // A cancelled caller gets Cancelled.
    static Task<Bytes> render(std::filesystem::path source, catalog::BookFormat format,
                              layout::TextLayoutPolicy policy);

    // The PNG picture of a stored presentation's first slide that is not hidden (the first slide
    // when all are), coverEdgePixels on the slide's longer edge, drawn with the policy off the
    // calling thread. Fails with Failure::notRendered for a deck without slides, and with the
    // errors of layoutFile and renderPNG unchanged; a cancelled caller gets Cancelled.
    static Task<Bytes> coverPNG(std::filesystem::path source, layout::TextLayoutPolicy policy);

    // The text as PDF pages: each paragraph set by pango (through the text layout of
    // platform/text) in the setup's text width, lines laid down the page between the margins and
    // carried to a new page when the next one would cross the bottom margin or its paragraph asks
    // for a page break. Fails with Failure::notRendered when the text holds no character.
    static Bytes renderText(const RichText& text, const TextPageSetup& setup);
};

}  // namespace quillary::document_import
