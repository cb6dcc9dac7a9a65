#pragma once

// What the tests ask qpdf about PDF files. Like document_pages/pdf_outline.cpp, qpdf_checks.cpp
// includes qpdf's headers and is compiled as C++17; this header holds standard types only.

#include <cstdint>
#include <vector>

namespace quillary::document_import::qpdf_checks {

// The same pages written again by qpdf with object streams, so that the file ends in a
// cross-reference stream.
std::vector<std::uint8_t> withXRefStream(const std::vector<std::uint8_t>& pdf);

struct QPDFReading {
    bool hasOutlines = false;  // the catalog's /Outlines is a dictionary
    bool anyWarnings = false;  // qpdf repaired something while reading
};
QPDFReading readWithQPDF(const std::vector<std::uint8_t>& pdf);

}  // namespace quillary::document_import::qpdf_checks
