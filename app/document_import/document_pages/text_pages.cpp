// The text path of document pages: a loaded Word document set by the text layout of platform/text
// (pango and HarfBuzz) and laid down pages of cairo's PDF surface.

#include <cairo-pdf.h>
#include <cairo.h>
#include <unicode/uloc.h>
#include <unicode/ulocdata.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "app/document_import/document_pages/document_pages.h"
#include "base/async/cancellation.h"
#include "platform/text/attributed_text.h"
#include "platform/text/font_catalog.h"
#include "platform/text/text_layout.h"

namespace quillary::document_import {

namespace {

// The faces of one rendering, looked up once per family, size and traits.
class TextPagesFonts {
public:
    explicit TextPagesFonts(const FontCatalog& catalog) : catalog_(catalog) {}

    std::optional<Font> face(const RichRunStyle& style) {
        auto key = std::make_tuple(style.fontFamily, style.size, style.bold, style.italic);
        auto found = faces_.find(key);
        if (found != faces_.end()) return found->second;
        // Word's own default faces are seldom installed here; fontconfig's substitute for the
        // name (or for "serif" when none is given) stands in, as it would in any reader.
        std::optional<Font> face = catalog_.named(style.fontFamily.empty() ? "serif" : style.fontFamily, style.size);
        if (!face) face = catalog_.userInterface("", style.size);
        if (face && (style.bold || style.italic)) {
            if (auto styled = catalog_.withTraits(*face, FontTraits{style.bold, style.italic}))
                face = styled;
            else if (style.bold && style.italic)
                face = catalog_.withTraits(*face, FontTraits{true, false}).value_or(*face);
        }
        faces_.emplace(std::move(key), face);
        return face;
    }

private:
    const FontCatalog& catalog_;
    std::map<std::tuple<std::string, double, bool, bool>, std::optional<Font>> faces_;
};

ParagraphStyle textPagesParagraphStyle(const RichParagraphStyle& style) {
    ParagraphStyle result;
    switch (style.alignment) {
        case RichParagraphStyle::Alignment::center: result.alignment = TextAlignment::centre; break;
        case RichParagraphStyle::Alignment::right: result.alignment = TextAlignment::right; break;
        case RichParagraphStyle::Alignment::justified: result.alignment = TextAlignment::justified; break;
        default: result.alignment = TextAlignment::left; break;
    }
    result.headIndent = std::max(0.0, style.leftIndent);
    result.firstLineHeadIndent = std::max(0.0, style.leftIndent + style.firstLineIndent);
    result.spacingBefore = std::max(0.0, style.spaceBefore);
    result.spacingAfter = std::max(0.0, style.spaceAfter);
    if (style.lineHeightMultiple > 0) result.lineHeightMultiple = style.lineHeightMultiple;
    return result;
}

cairo_status_t appendTextPagesOutput(void* closure, const unsigned char* data, unsigned int length) {
    auto& out = *static_cast<Bytes*>(closure);
    out.insert(out.end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// The locale whose measurement system the pages follow, as the C library picks LC_MEASUREMENT.
std::string textPagesMeasurementLocale() {
    for (const char* variable : {"LC_ALL", "LC_MEASUREMENT", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name == "C" || name == "POSIX") break;
        return name;
    }
    return uloc_getDefault();
}

}  // namespace

TextPageSetup TextPageSetup::forLocale(const std::string& localeID) {
    UErrorCode status = U_ZERO_ERROR;
    const UMeasurementSystem system = ulocdata_getMeasurementSystem(localeID.c_str(), &status);
    if (U_SUCCESS(status) && system == UMS_US) return TextPageSetup{612, 792, 468, 72};
    return TextPageSetup{595, 842, 451, 72};
}

TextPageSetup TextPageSetup::current() { return forLocale(textPagesMeasurementLocale()); }

Bytes DocumentPages::renderText(const RichText& text, const TextPageSetup& setup) {
    bool anyCharacter = false;
    for (const RichText::Paragraph& paragraph : text.paragraphs) {
        for (const RichText::Run& run : paragraph.runs) anyCharacter = anyCharacter || !run.text.empty();
    }
    if (!anyCharacter) throw Failure::notRendered();

    // The paragraphs as one attributed text, each ended by a line feed but the last.
    TextPagesFonts fonts(FontCatalog::shared());
    AttributedText attributed;
    std::set<std::size_t> pageBreaks;  // UTF-16 starts of paragraphs that begin a page
    for (std::size_t index = 0; index < text.paragraphs.size(); ++index) {
        checkCancellation();
        const RichText::Paragraph& paragraph = text.paragraphs[index];
        if (paragraph.style.pageBreakBefore) pageBreaks.insert(attributed.length());
        const ParagraphStyle paragraphStyle = textPagesParagraphStyle(paragraph.style);
        TextAttributes last;
        for (const RichText::Run& run : paragraph.runs) {
            TextAttributes attributes;
            attributes.font = fonts.face(run.style);
            if (run.style.color)
                attributes.color = TextColor{run.style.color->red / 255.0, run.style.color->green / 255.0,
                                             run.style.color->blue / 255.0, 1};
            attributes.underline = run.style.underline;
            attributes.paragraphStyle = paragraphStyle;
            attributed.append(std::string_view(run.text), attributes);
            last = attributes;
        }
        if (paragraph.runs.empty()) {
            RichRunStyle plain;
            last.font = fonts.face(plain);
            last.paragraphStyle = paragraphStyle;
        }
        if (index + 1 < text.paragraphs.size()) attributed.append(std::string_view("\n"), last);
    }

    checkCancellation();
    const TextLayout layout(attributed, setup.textWidth);
    const double contentHeight = setup.paperHeight - 2 * setup.margin;

    Bytes output;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(appendTextPagesOutput, &output, setup.paperWidth, setup.paperHeight);
    cairo_t* context = cairo_create(surface);
    double pageTop = 0;
    bool pageHasLines = false;
    std::size_t pages = 0;
    const auto& lines = layout.lines();
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index % 256 == 0 && isCancelled()) break;
        const TextLayoutLine& line = lines[index];
        const bool breakBefore = pageBreaks.contains(line.start);
        if (pageHasLines && (breakBefore || line.bottom - pageTop > contentHeight)) {
            cairo_show_page(context);
            ++pages;
            pageHasLines = false;
        }
        if (!pageHasLines) pageTop = line.top;
        cairo_set_source_rgb(context, 0, 0, 0);
        layout.drawLine(context, index, setup.margin + line.x, setup.margin + line.baseline - pageTop);
        pageHasLines = true;
    }
    if (pageHasLines) {
        cairo_show_page(context);
        ++pages;
    }
    const cairo_status_t status = cairo_status(context);
    cairo_destroy(context);
    cairo_surface_finish(surface);
    const cairo_status_t surfaceStatus = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    checkCancellation();
    if (status == CAIRO_STATUS_NO_MEMORY || surfaceStatus == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
    if (status != CAIRO_STATUS_SUCCESS || surfaceStatus != CAIRO_STATUS_SUCCESS || pages == 0)
        throw Failure::notRendered();
    return output;
}

}  // namespace quillary::document_import
