#pragma once

// Test PDFs with an outline: blank pages and outline items given as a flat list, each naming its
// parent, with a destination written in one of the ways PDF writers use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillary::test_support {

struct OutlinePDFItem {
    enum class Target { destination, goToAction, namedDestination, none };

    std::optional<std::string> title;  // written as a literal string; nothing leaves /Title out
    int page = 0;                      // from 0; a page past the last leads to an object that is no page
    Target target = Target::destination;
    int parent = -1;  // index of the parent item in the list, earlier in it; -1 for the top level
};

// A PDF file of `objects`, numbered from 1 (object 1 the catalog), with its cross-reference
// table; `trailerEntries` adds to the trailer (e.g. " /Info 3 0 R").
inline std::string assembledPDF(const std::vector<std::string>& objects, const std::string& trailerEntries = {}) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t index = 0; index < objects.size(); ++index) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        const std::string number = std::to_string(offset);
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailerEntries +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// `size` pseudo-random bytes (xorshift), the same for the same seed: content that neither
// compresses nor shares a digest with another seed's.
inline std::string pseudoRandomBytes(std::size_t size, std::uint64_t seed = 0) {
    std::string bytes(size, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A one-page PDF carrying `padding` in a stream object nothing refers to (a large file that
// still opens).
inline std::string paddedPDF(const std::string& padding) {
    return assembledPDF({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>",
        "<< /Length " + std::to_string(padding.size()) + " >>\nstream\n" + padding + "\nendstream",
    });
}

// Named destinations are called "dest<page>".
inline std::string outlinePDF(int pageCount, const std::vector<OutlinePDFItem>& items) {
    const int firstPage = 4;
    const int firstItem = firstPage + pageCount;
    auto reference = [](int object) { return std::to_string(object) + " 0 R"; };
    auto itemObject = [&](std::size_t index) { return firstItem + static_cast<int>(index); };
    auto destination = [&](int page) {
        if (page < pageCount) return "[" + reference(firstPage + page) + " /Fit]";
        return "[" + reference(2) + " /Fit]";  // an object that is no page of the document
    };

    // Children of each item (and of the root, at the end) in order.
    std::vector<std::vector<std::size_t>> children(items.size() + 1);
    for (std::size_t index = 0; index < items.size(); ++index) {
        const int parent = items[index].parent;
        children[parent < 0 ? items.size() : static_cast<std::size_t>(parent)].push_back(index);
    }
    std::vector<std::size_t> next(items.size(), SIZE_MAX), previous(items.size(), SIZE_MAX);
    for (const auto& siblings : children) {
        for (std::size_t position = 1; position < siblings.size(); ++position) {
            next[siblings[position - 1]] = siblings[position];
            previous[siblings[position]] = siblings[position - 1];
        }
    }

    std::string names;
    for (int page = 0; page < pageCount; ++page) names += "/dest" + std::to_string(page) + " " + destination(page) + " ";
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /Dests << " + names + ">> >>");
    std::string kids;
    for (int page = 0; page < pageCount; ++page) kids += reference(firstPage + page) + " ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
    const auto& top = children[items.size()];
    std::string root = "<< /Type /Outlines";
    if (!top.empty())
        root += " /First " + reference(itemObject(top.front())) + " /Last " + reference(itemObject(top.back()));
    objects.push_back(root + " >>");
    for (int page = 0; page < pageCount; ++page)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>");
    for (std::size_t index = 0; index < items.size(); ++index) {
        const OutlinePDFItem& item = items[index];
        std::string object = "<<";
        if (item.title) object += " /Title (" + *item.title + ")";
        object += " /Parent " + reference(item.parent < 0 ? 3 : itemObject(static_cast<std::size_t>(item.parent)));
        if (!children[index].empty())
            object += " /First " + reference(itemObject(children[index].front())) + " /Last " +
                      reference(itemObject(children[index].back())) + " /Count " +
                      std::to_string(children[index].size());
        if (next[index] != SIZE_MAX) object += " /Next " + reference(itemObject(next[index]));
        if (previous[index] != SIZE_MAX) object += " /Prev " + reference(itemObject(previous[index]));
        switch (item.target) {
            case OutlinePDFItem::Target::destination: object += " /Dest " + destination(item.page); break;
            case OutlinePDFItem::Target::goToAction:
                object += " /A << /S /GoTo /D " + destination(item.page) + " >>";
                break;
            case OutlinePDFItem::Target::namedDestination:
                object += " /Dest /dest" + std::to_string(item.page);
                break;
            case OutlinePDFItem::Target::none: break;
        }
        objects.push_back(object + " >>");
    }

    return assembledPDF(objects);
}

// An outline of `depth` items, each the only child of the one before, every one leading to page 0.
inline std::vector<OutlinePDFItem> nestedOutline(int depth) {
    std::vector<OutlinePDFItem> items;
    items.reserve(static_cast<std::size_t>(depth));
    for (int level = 0; level < depth; ++level)
        items.push_back({"Level " + std::to_string(level + 1), 0, OutlinePDFItem::Target::destination, level - 1});
    return items;
}

}  // namespace quillary::test_support
