#pragma once

// A one-page PDF whose document title is `title`, as the tests' source files.

#include <cairo-pdf.h>
#include <cairo.h>

#include <filesystem>
#include <string>

namespace quillary::automation::testing {

inline void writeTitledPDF(const std::filesystem::path& path, const std::string& title) {
    std::filesystem::create_directories(path.parent_path());
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 300, 400);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_t* context = cairo_create(surface);
    cairo_move_to(context, 40, 80);
    cairo_set_font_size(context, 24);
    cairo_show_text(context, title.c_str());
    cairo_show_page(context);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

}  // namespace quillary::automation::testing
