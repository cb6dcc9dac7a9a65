/*
 * Builds layout nodes, texts and slides in memory for tests, and reads a finished PDF back so its
 * pages and metadata can be checked. contentNode goes through shapeNode, and the resulting nodes
 * are handed to slideOf, which gives the slide a white background. PopplerPDF owns its poppler
 * handles for its whole lifetime and returns plain values, so a test has nothing to free.
 */
#pragma once

// Small laid-out slides for the drawing and export tests, and PDFs read back with poppler-glib.

#include <glib.h>
#include <gtest/gtest.h>
#include <poppler.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "presentation/presentation_model/layout_document.h"

namespace quillary::layout::testing {

// The id is copied into node.id before it is moved into sourceElementID. In the other order
// node.id would receive a moved-from string.
inline LayoutNode shapeNode(std::string id, LayoutShape shape, LayoutSize size, LayoutTransform transform = {}) {
    LayoutNode node;
    node.id = id;
    node.sourceElementID = std::move(id);
    node.size = size;
    node.transform = transform;
    node.content = LayoutContent::shape(shape);
    return node;
}

inline LayoutNode contentNode(std::string id, LayoutContent content, LayoutSize size, LayoutTransform transform = {}) {
    LayoutNode node = shapeNode(std::move(id), LayoutShape::rectangle, size, transform);
    node.content = std::move(content);
    return node;
}

// One paragraph of one run in DejaVu Sans.
inline LayoutText plainText(std::string text, double size = 18, LayoutColor color = LayoutColor::black()) {
    LayoutRun run;
    run.text = std::move(text);
    run.fontFamily = "DejaVu Sans";
    run.fontSize = size;
    run.color = color;
    LayoutParagraph paragraph;
    paragraph.runs = {run};
    paragraph.alignment = "l";
    LayoutText result;
    result.paragraphs = {paragraph};
    result.verticalAlignment = "t";
    return result;
}

inline LayoutSlide slideOf(std::string id, LayoutSize size, std::vector<LayoutNode> nodes, bool hidden = false) {
    LayoutSlide slide;
    slide.id = std::move(id);
    slide.size = size;
    slide.background = LayoutColor::white();
    slide.isHidden = hidden;
    slide.nodes = std::move(nodes);
    return slide;
}

// A PDF opened with poppler-glib; null document when it does not open.
struct PopplerPDF {
    GBytes* bytes = nullptr;
    PopplerDocument* document = nullptr;

    // g_bytes_new copies the data, so the caller's buffer may go away afterwards. ADD_FAILURE does
    // not stop the test, which runs on with a null document: pageCount() then gives 0, but the
    // other readers need an open document.
    explicit PopplerPDF(const Bytes& data) {
        bytes = g_bytes_new(data.data(), data.size());
        GError* error = nullptr;
        document = poppler_document_new_from_bytes(bytes, nullptr, &error);
        if (error != nullptr) {
            ADD_FAILURE() << "poppler: " << error->message;
            g_error_free(error);
        }
    }
    ~PopplerPDF() {
        if (document != nullptr) g_object_unref(document);
        g_bytes_unref(bytes);
    }
    // A copy would hold the same two references, and both destructors would release them.
    PopplerPDF(const PopplerPDF&) = delete;
    PopplerPDF& operator=(const PopplerPDF&) = delete;

    int pageCount() const { return document ? poppler_document_get_n_pages(document) : 0; }
    // The index counts from 0 and must be below pageCount(), since the page is used without a null
    // check. The page is a new reference, released here.
    LayoutSize pageSize(int index) const {
        PopplerPage* page = poppler_document_get_page(document, index);
        LayoutSize size;
        poppler_page_get_size(page, &size.width, &size.height);
        g_object_unref(page);
        return size;
    }
    std::string pageText(int index) const {
        PopplerPage* page = poppler_document_get_page(document, index);
        char* text = poppler_page_get_text(page);
        std::string result = text ? text : "";
        g_free(text);
        g_object_unref(page);
        return result;
    }
    // Takes ownership of a string allocated by GLib: copies it, then frees it. Null becomes an
    // empty string, because std::string cannot be built from a null pointer.
    static std::string taken(char* text) {
        std::string result = text ? text : "";
        g_free(text);
        return result;
    }
    std::string title() const { return taken(poppler_document_get_title(document)); }
    std::string creator() const { return taken(poppler_document_get_creator(document)); }
};

}  // namespace quillary::layout::testing
