#pragma once

// Test PDFs drawn with cairo: pages of their own sizes, each filled with a colour or left white,
// with a line of text, a black square near the drawn page's top-left corner, a rotation set
// afterwards with qpdf and a highlight annotation added afterwards through poppler. The programs
// that include this link cairo-pdf and poppler-glib, and find qpdf on the path.

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillary::test_support {

struct DrawnPDFColor {
    double red = 1;
    double green = 1;
    double blue = 1;
};

struct DrawnPDFPage {
    double width = 300;  // points, as drawn, before the rotation
    double height = 400;
    std::optional<DrawnPDFColor> fill;  // the whole page; white (nothing painted) when none
    std::string text;                   // one line in 14-point type from (24, 40), baseline at 40
    bool cornerSquare = false;          // black, 40 × 40 points at (10, 10) of the page as drawn
    int rotation = 0;                   // a multiple of 90, written as /Rotate with qpdf
    // A yellow highlight annotation over (x, y, width, height) of the unturned page, y downwards.
    std::optional<std::vector<double>> highlight;

    DrawnPDFPage() = default;
    DrawnPDFPage(double width, double height) : width(width), height(height) {}
    DrawnPDFPage& filled(DrawnPDFColor color) {
        fill = color;
        return *this;
    }
    DrawnPDFPage& saying(std::string line) {
        text = std::move(line);
        return *this;
    }
    DrawnPDFPage& withCornerSquare() {
        cornerSquare = true;
        return *this;
    }
    DrawnPDFPage& turned(int degrees) {
        rotation = degrees;
        return *this;
    }
    DrawnPDFPage& highlighted(double x, double y, double w, double h) {
        highlight = std::vector<double>{x, y, w, h};
        return *this;
    }
};

inline std::string drawnPDFQuoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Writes the pages to `path`. Throws std::runtime_error when a step fails.
inline void writeDrawnPDF(const std::filesystem::path& path, const std::vector<DrawnPDFPage>& pages) {
    if (pages.empty()) throw std::runtime_error("a drawn PDF needs a page");
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), pages.front().width, pages.front().height);
    cairo_t* context = cairo_create(surface);
    for (const DrawnPDFPage& page : pages) {
        cairo_pdf_surface_set_size(surface, page.width, page.height);
        if (page.fill) {
            cairo_set_source_rgb(context, page.fill->red, page.fill->green, page.fill->blue);
            cairo_paint(context);
        }
        if (page.cornerSquare) {
            cairo_set_source_rgb(context, 0, 0, 0);
            cairo_rectangle(context, 10, 10, 40, 40);
            cairo_fill(context);
        }
        if (!page.text.empty()) {
            cairo_set_source_rgb(context, 0, 0, 0);
            cairo_select_font_face(context, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(context, 14);
            cairo_move_to(context, 24, 40);
            cairo_show_text(context, page.text.c_str());
        }
        cairo_show_page(context);
    }
    cairo_destroy(context);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));

    for (std::size_t index = 0; index < pages.size(); ++index) {
        if (pages[index].rotation == 0) continue;
        const std::string command = "qpdf " + drawnPDFQuoted(path) + " --replace-input --rotate=+" +
                                    std::to_string(pages[index].rotation) + ":" + std::to_string(index + 1) +
                                    " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("qpdf could not turn a page");
    }

    bool highlighted = false;
    for (const DrawnPDFPage& page : pages) highlighted = highlighted || page.highlight;
    if (!highlighted) return;
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
    PopplerDocument* document = uri ? poppler_document_new_from_file(uri, nullptr, &error) : nullptr;
    if (!document) {
        g_free(uri);
        if (error) g_error_free(error);
        throw std::runtime_error("poppler could not open the drawn PDF");
    }
    for (std::size_t index = 0; index < pages.size(); ++index) {
        if (!pages[index].highlight) continue;
        const std::vector<double>& area = *pages[index].highlight;
        // poppler takes annotation rectangles in PDF units, y upwards from the page's bottom edge.
        const double height = pages[index].height;
        PopplerRectangle rect{area[0], height - area[1] - area[3], area[0] + area[2], height - area[1]};
        PopplerQuadrilateral quad{{rect.x1, rect.y2}, {rect.x2, rect.y2}, {rect.x1, rect.y1}, {rect.x2, rect.y1}};
        GArray* quads = g_array_new(FALSE, FALSE, sizeof(PopplerQuadrilateral));
        g_array_append_val(quads, quad);
        PopplerAnnot* annot = poppler_annot_text_markup_new_highlight(document, &rect, quads);
        PopplerColor yellow{65535, 65535, 0};
        poppler_annot_set_color(annot, &yellow);
        PopplerPage* target = poppler_document_get_page(document, static_cast<int>(index));
        poppler_page_add_annot(target, annot);
        g_object_unref(target);
        g_object_unref(annot);
        g_array_unref(quads);
    }
    const std::filesystem::path annotated = path.string() + ".annotated";
    gchar* annotatedURI = g_filename_to_uri(std::filesystem::absolute(annotated).c_str(), nullptr, nullptr);
    const bool saved = poppler_document_save(document, annotatedURI, &error);
    g_free(annotatedURI);
    g_free(uri);
    g_object_unref(document);
    if (!saved) {
        if (error) g_error_free(error);
        throw std::runtime_error("poppler could not save the annotated PDF");
    }
    std::filesystem::rename(annotated, path);
}

}  // namespace quillary::test_support
