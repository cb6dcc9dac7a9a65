/*
 * Builds DOCX packages and PNG pictures in memory, and turns finished PDFs back into plain values
 * that a test can compare. On the way in, the paragraph and picture helpers return XML fragments
 * that a caller joins into a body, and docxPackage wraps that body with its relationships and
 * stores it all as a ZIP. On the way out, pdfPages, textBox and pagePixels each open the PDF bytes
 * afresh, copy what they need and release the poppler and cairo objects before returning. No state
 * is kept between calls, and colorBox works purely on pixels that pagePixels has already copied.
 */
#include "app/document_import/tests/word_documents.h"

#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/testing/zip_builder.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary::document_import::word_documents {

namespace {

constexpr const char* wordDocumentsXML = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr const char* wordDocumentsRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A PopplerDocument is a reference-counted GObject, so it has to be unreferenced rather than
// deleted. unique_ptr skips the deleter for a null pointer, so a failed open needs no special
// case.
struct WordDocumentsPopplerDeleter {
    void operator()(PopplerDocument* document) const { g_object_unref(document); }
};

// Returns null when poppler cannot open the bytes. No GError is requested, so the null pointer is
// the sole sign of failure and callers test for it. g_bytes_new copies the data, which lets the
// document outlive `pdf`.
std::unique_ptr<PopplerDocument, WordDocumentsPopplerDeleter> wordDocumentsOpen(const Bytes& pdf) {
    GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
    std::unique_ptr<PopplerDocument, WordDocumentsPopplerDeleter> document(
        poppler_document_new_from_bytes(bytes, nullptr, nullptr));
    // The document holds its own reference to the bytes, so this drops just the one taken here.
    g_bytes_unref(bytes);
    return document;
}

std::string wordDocumentsPoints(double points) { return std::to_string(std::llround(points * 12700)); }

}  // namespace

Bytes docxPackage(const DocxParts& parts) {
    std::string relationships =
        std::string(wordDocumentsXML) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // The relationship is written under the same condition as the part itself further down. The
    // two tests must stay alike, or the package would point at a part it lacks.
    if (!parts.styles.empty())
        relationships += std::string("<Relationship Id=\"rIdStyles\" Type=\"") + wordDocumentsRelationship +
                         "styles\" Target=\"styles.xml\"/>";
    if (!parts.numbering.empty())
        relationships += std::string("<Relationship Id=\"rIdNumbering\" Type=\"") + wordDocumentsRelationship +
                         "numbering\" Target=\"numbering.xml\"/>";
    // A target is resolved against word/, the folder of the main part, so "media/red.png" means
    // word/media/red.png, which is where the file is stored below. The first file gets rIdMedia1,
    // the id to pass to docxPictureRun.
    for (std::size_t index = 0; index < parts.media.size(); ++index) {
        relationships += "<Relationship Id=\"rIdMedia" + std::to_string(index + 1) + "\" Type=\"" +
                         wordDocumentsRelationship + "image\" Target=\"" + parts.media[index].first + "\"/>";
    }
    relationships += "</Relationships>";
    // The body is pasted in as raw XML, so every prefix it may use has to be declared on this
    // root. A fragment with an undeclared prefix would not parse in a namespace-aware reader.
    const std::string root =
        std::string("<w:document xmlns:w=\"") + wordNamespace +
        "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
        " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
        " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
        " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
        " xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\""
        " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
        " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">";
    // The one media type declared is for the png extension, so pictures put into `media` should be
    // PNG files with that extension.
    test_support::zip::Entries entries = {
        {"[Content_Types].xml", std::string(wordDocumentsXML) +
                                    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                                    "<Default Extension=\"png\" ContentType=\"image/png\"/></Types>"},
        {"_rels/.rels", std::string(wordDocumentsXML) +
                            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" Type=\"" +
                            wordDocumentsRelationship +
                            "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml", wordDocumentsXML + root + "<w:body>" + parts.body + "</w:body></w:document>"},
        {"word/_rels/document.xml.rels", relationships},
    };
    if (!parts.styles.empty())
        entries.push_back({"word/styles.xml", std::string(wordDocumentsXML) + "<w:styles xmlns:w=\"" + wordNamespace +
                                                  "\">" + parts.styles + "</w:styles>"});
    if (!parts.numbering.empty())
        entries.push_back({"word/numbering.xml", std::string(wordDocumentsXML) + "<w:numbering xmlns:w=\"" +
                                                     wordNamespace + "\">" + parts.numbering + "</w:numbering>"});
    for (const auto& [name, bytes] : parts.media) entries.push_back({"word/" + name, std::string(asText(bytes))});
    return test_support::zip::storedZIP(entries);
}

// All three arguments go into the XML unescaped: the properties are meant to be markup, and text
// holding & or < must already be escaped by the caller.
std::string docxParagraph(const std::string& text, const std::string& paragraphProperties,
                          const std::string& runProperties) {
    std::string paragraph = "<w:p>";
    // WordprocessingML wants w:pPr as the first child of the paragraph and w:rPr as the first
    // child of the run, hence the order in which the pieces are appended.
    if (!paragraphProperties.empty()) paragraph += "<w:pPr>" + paragraphProperties + "</w:pPr>";
    paragraph += "<w:r>";
    if (!runProperties.empty()) paragraph += "<w:rPr>" + runProperties + "</w:rPr>";
    // Without xml:space="preserve" a reader may drop spaces at either end of the text.
    return paragraph + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// `id` has to be a relationship id of the package that will hold the run, such as rIdMedia1.
// `description` lands inside a quoted attribute unescaped, so it must not contain a bare quote, &
// or <.
std::string docxPictureRun(const std::string& id, double width, double height, bool anchored,
                           const std::string& description) {
    // The size is written twice, here for the space taken in the layout and in a:ext for the
    // picture's shape. Both come from the same width and height, so the two cannot disagree.
    const std::string extent =
        "<wp:extent cx=\"" + wordDocumentsPoints(width) + "\" cy=\"" + wordDocumentsPoints(height) + "\"/>";
    const std::string graphic =
        "<wp:docPr id=\"1\" name=\"Picture\" descr=\"" + description +
        "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
        "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" name=\"p.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
        "<pic:blipFill><a:blip r:embed=\"" +
        id +
        "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
        "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
        wordDocumentsPoints(width) + "\" cy=\"" + wordDocumentsPoints(height) +
        "\"/></a:xfrm><a:prstGeom prst=\"rect\"/></pic:spPr></pic:pic></a:graphicData></a:graphic>";
    // The anchor sits 914400 EMU, or 72 points, to the right of its column and level with the top
    // of its paragraph, with text wrapping on both sides. The schema fixes the order of the
    // children: positions, extent, wrapping, then the picture.
    if (anchored) {
        return "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" "
               "relativeHeight=\"1\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\">"
               "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>914400"
               "</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0"
               "</wp:posOffset></wp:positionV>" +
               extent + "<wp:wrapSquare wrapText=\"bothSides\"/>" + graphic + "</wp:anchor></w:drawing></w:r>";
    }
    return "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">" + extent + graphic +
           "</wp:inline></w:drawing></w:r>";
}

Bytes solidPNG(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    Pixels pixels;
    pixels.size = {width, height};
    pixels.bands = 3;
    // Three bytes a pixel with no padding between rows, so a 2 by 2 picture takes 12 bytes.
    // Casting the width first makes the whole product a std::size_t.
    pixels.data.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t at = 0; at < pixels.data.size(); at += 3) {
        pixels.data[at] = red;
        pixels.data[at + 1] = green;
        pixels.data[at + 2] = blue;
    }
    return ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::png, 1).value();
}

// An unreadable PDF gives an empty list, just as one without pages would, so a test should check
// the page count before it indexes.
std::vector<PDFPage> pdfPages(const Bytes& pdf) {
    std::vector<PDFPage> pages;
    auto document = wordDocumentsOpen(pdf);
    if (!document) return pages;
    for (int index = 0; index < poppler_document_get_n_pages(document.get()); ++index) {
        PopplerPage* page = poppler_document_get_page(document.get(), index);
        PDFPage facts;
        poppler_page_get_size(page, &facts.width, &facts.height);
        char* text = poppler_page_get_text(page);
        // The text is copied because poppler hands over an allocated string that is freed next.
        // The test is needed since a std::string cannot be assigned from null, while g_free
        // accepts null.
        if (text) facts.text = text;
        g_free(text);
        g_object_unref(page);
        pages.push_back(std::move(facts));
    }
    return pages;
}

// `pageIndex` counts from 0. An unreadable PDF, an index past the last page and a missing needle
// all give the same empty result.
std::optional<TextBox> textBox(const Bytes& pdf, int pageIndex, const std::string& needle) {
    auto document = wordDocumentsOpen(pdf);
    if (!document || pageIndex >= poppler_document_get_n_pages(document.get())) return std::nullopt;
    PopplerPage* page = poppler_document_get_page(document.get(), pageIndex);
    char* text = poppler_page_get_text(page);
    PopplerRectangle* rectangles = nullptr;
    guint count = 0;
    std::optional<TextBox> box;
    if (text && poppler_page_get_text_layout(page, &rectangles, &count)) {
        // The first match wins, so a needle that repeats on the page should be made longer to be
        // unique. The match is a byte offset and has to be converted: in "日本 x" the x is at byte 7
        // but is character 3.
        const char* found = std::strstr(text, needle.c_str());
        if (found) {
            // The layout has one rectangle per character, not per byte.
            const glong characters = g_utf8_strlen(text, found - text);
            if (characters >= 0 && static_cast<guint>(characters) < count) {
                const PopplerRectangle& first = rectangles[characters];
                box = TextBox{first.x1, first.y1, first.x2, first.y2};
            }
        }
        g_free(rectangles);
    }
    g_free(text);
    g_object_unref(page);
    return box;
}

// A point outside the page reads as black instead of failing, so a test looking for black must
// keep its coordinates in range.
PagePixels::Pixel PagePixels::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    // Each value is one native 32-bit word with alpha in the top byte: 0xFFFF8000 gives red 255,
    // green 128, blue 0. Alpha can be dropped because pagePixels paints an opaque background,
    // where premultiplied and plain colours are equal.
    const std::uint32_t value = argb[static_cast<std::size_t>(y) * width + x];
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

// On an unreadable PDF or an index past the end, the result has zero width and height, and
// colorBox then finds nothing in it.
PagePixels pagePixels(const Bytes& pdf, int pageIndex) {
    PagePixels pixels;
    auto document = wordDocumentsOpen(pdf);
    if (!document || pageIndex >= poppler_document_get_n_pages(document.get())) return pixels;
    PopplerPage* page = poppler_document_get_page(document.get(), pageIndex);
    double width = 0, height = 0;
    poppler_page_get_size(page, &width, &height);
    // Rounding up keeps a partly covered last column or row: a page 595.3 points wide gets 596
    // pixels. The cairo context is left unscaled, which is what makes one point one pixel.
    pixels.width = static_cast<int>(std::ceil(width));
    pixels.height = static_cast<int>(std::ceil(height));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.width, pixels.height);
    cairo_t* context = cairo_create(surface);
    // A new ARGB32 surface is fully transparent. Without this paint, bare paper would read back as
    // black.
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    poppler_page_render(page, context);
    cairo_destroy(context);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    pixels.argb.resize(static_cast<std::size_t>(pixels.width) * pixels.height);
    // Rows are copied one at a time because cairo's stride may be larger than width × 4. This has
    // to happen before the surface is destroyed, since the surface owns `data`.
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(&pixels.argb[static_cast<std::size_t>(y) * pixels.width], data + y * stride,
                    static_cast<std::size_t>(pixels.width) * 4);
    cairo_surface_destroy(surface);
    g_object_unref(page);
    return pixels;
}

// Each channel is compared on its own: with a tolerance of 24, a red of 255 accepts 231 to 255.
// The scan covers the whole page, so separate patches of the colour end up in one box.
std::optional<PixelBox> colorBox(const PagePixels& pixels, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                 int tolerance) {
    std::optional<PixelBox> box;
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            const PagePixels::Pixel pixel = pixels.at(x, y);
            if (std::abs(pixel.red - red) > tolerance || std::abs(pixel.green - green) > tolerance ||
                std::abs(pixel.blue - blue) > tolerance)
                continue;
            // The first match seeds a one-pixel box with a count of 0, and the lines below then
            // count it like the others. Matches at (3,5) and (7,6) give left 3, top 5, right 8,
            // bottom 7 and a count of 2, so the count can be far below the box's area.
            if (!box) box = PixelBox{x, y, x + 1, y + 1, 0};
            box->left = std::min(box->left, x);
            box->top = std::min(box->top, y);
            box->right = std::max(box->right, x + 1);
            box->bottom = std::max(box->bottom, y + 1);
            ++box->count;
        }
    }
    return box;
}

}  // namespace quillary::document_import::word_documents
