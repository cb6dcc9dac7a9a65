/*
 * Uses qpdf as a second opinion on PDF files held in memory: one function rewrites a file, the
 * other reads one and reports on it.
 */
#include "app/document_import/tests/qpdf_checks.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>

namespace quillary::document_import::qpdf_checks {

std::vector<std::uint8_t> withXRefStream(const std::vector<std::uint8_t>& pdf) {
    QPDF document;
    document.processMemoryFile("pages.pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    // Copies the bytes out, so the result does not depend on qpdf's buffer.
    return std::vector<std::uint8_t>(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

QPDFReading readWithQPDF(const std::vector<std::uint8_t>& pdf) {
    QPDF check;
    check.setSuppressWarnings(true);
    check.processMemoryFile("outlined.pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    // Braces evaluate from left to right, so warnings raised while looking up the outlines are
    // counted too.
    return {check.getRoot().getKey("/Outlines").isDictionary(), check.anyWarnings()};
}

}  // namespace quillary::document_import::qpdf_checks
