#include "app/document_import/document_pages/pdf_outline.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

namespace quillary::document_import::pdf_outline {

namespace {

using OutlineBytes = std::vector<std::uint8_t>;

// One outline item and the items under it.
struct ContentsOutlineItem {
    std::string title;
    QPDFObjectHandle destination;
    std::vector<ContentsOutlineItem> children;
};

// Writes `items` as the linked children of `parent` and answers the count of items below it;
// `made` receives every object made.
int writeContentsItems(QPDF& pdf, QPDFObjectHandle parent, const std::vector<ContentsOutlineItem>& items,
                       std::vector<QPDFObjectHandle>& made) {
    std::vector<QPDFObjectHandle> objects;
    int count = 0;
    for (const ContentsOutlineItem& item : items) {
        QPDFObjectHandle object = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        made.push_back(object);
        object.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(item.title));
        object.replaceKey("/Parent", parent);
        object.replaceKey("/Dest", item.destination);
        if (!item.children.empty()) {
            const int below = writeContentsItems(pdf, object, item.children, made);
            object.replaceKey("/Count", QPDFObjectHandle::newInteger(below));  // open
            count += below;
        }
        objects.push_back(object);
        ++count;
    }
    for (std::size_t index = 0; index < objects.size(); ++index) {
        if (index > 0) objects[index].replaceKey("/Prev", objects[index - 1]);
        if (index + 1 < objects.size()) objects[index].replaceKey("/Next", objects[index + 1]);
    }
    if (!objects.empty()) {
        parent.replaceKey("/First", objects.front());
        parent.replaceKey("/Last", objects.back());
    }
    return count;
}

// The outline items of `headings` on `pages`: a run of headings in one section becomes a section
// item holding them.
std::vector<ContentsOutlineItem> contentsOutline(std::vector<QPDFPageObjectHelper>& pages,
                                                 const std::vector<OutlineHeading>& headings) {
    std::vector<ContentsOutlineItem> top;
    std::optional<std::string> currentSection;
    ContentsOutlineItem* sectionItem = nullptr;
    for (const OutlineHeading& heading : headings) {
        if (heading.page < 0 || heading.page >= static_cast<std::int64_t>(pages.size())) continue;
        QPDFPageObjectHelper& page = pages[static_cast<std::size_t>(heading.page)];
        const QPDFObjectHandle::Rectangle crop = page.getCropBox().getArrayAsRectangle();
        QPDFObjectHandle destination = QPDFObjectHandle::newArray();
        destination.appendItem(page.getObjectHandle());
        destination.appendItem(QPDFObjectHandle::newName("/XYZ"));
        destination.appendItem(QPDFObjectHandle::newInteger(0));
        destination.appendItem(QPDFObjectHandle::newReal(std::max(crop.lly, crop.ury), 2));
        destination.appendItem(QPDFObjectHandle::newNull());
        if (heading.section) {
            if (heading.section != currentSection) {
                top.push_back({*heading.section, destination, {}});
                sectionItem = &top.back();
                currentSection = heading.section;
            }
        } else {
            currentSection.reset();
            sectionItem = nullptr;
        }
        ContentsOutlineItem item{heading.title, destination, {}};
        if (sectionItem)
            sectionItem->children.push_back(std::move(item));
        else
            top.push_back(std::move(item));
        // The section item stays valid: `top` grows only when a new section item is made.
        if (sectionItem) sectionItem = &top.back();
    }
    return top;
}

// Makes the outline dictionary of `top` in `pdf` and names it in the catalog; `made` receives the
// objects made.
void addContentsOutline(QPDF& pdf, const std::vector<ContentsOutlineItem>& top, std::vector<QPDFObjectHandle>& made) {
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    made.push_back(outlines);
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    const int count = writeContentsItems(pdf, outlines, top, made);
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
    pdf.getRoot().replaceKey("/Outlines", outlines);
}

// Where the file's last cross-reference section starts, when it is a table (not a stream) as
// cairo writes it; nothing otherwise.
std::optional<std::size_t> contentsLastXRefTable(const OutlineBytes& file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const std::size_t tail = text.size() > 1024 ? text.size() - 1024 : 0;
    const std::size_t keyword = text.rfind("startxref");
    if (keyword == std::string_view::npos || keyword < tail) return std::nullopt;
    std::size_t at = keyword + 9;
    while (at < text.size() && (text[at] == '\r' || text[at] == '\n' || text[at] == ' ')) ++at;
    std::size_t offset = 0;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 15; ++at, ++digits)
        offset = offset * 10 + static_cast<std::size_t>(text[at] - '0');
    if (digits == 0 || offset >= keyword || text.substr(offset, 4) != "xref") return std::nullopt;
    return offset;
}

// The outline as an incremental update of `file` (which `input` has read): the new outline
// objects, the catalog naming them, a cross-reference table for those alone and a trailer
// pointing back to the file's own, to be appended to the file. The drawn pages are neither
// parsed into a second document nor copied. Nothing when the file is not one this can safely
// append to (encrypted, repaired while reading, or ending in a cross-reference stream).
std::optional<std::string> contentsOutlineUpdate(const OutlineBytes& file, QPDF& input,
                                                 const std::vector<ContentsOutlineItem>& top) {
    const std::optional<std::size_t> previous = contentsLastXRefTable(file);
    QPDFObjectHandle trailer = input.getTrailer();
    if (!previous || input.isEncrypted() || input.anyWarnings() || trailer.hasKey("/XRefStm") ||
        !trailer.getKey("/Size").isInteger() || !input.getRoot().isIndirect())
        return std::nullopt;

    std::vector<QPDFObjectHandle> made;
    addContentsOutline(input, top, made);
    made.push_back(input.getRoot());
    std::sort(made.begin(), made.end(),
              [](QPDFObjectHandle& a, QPDFObjectHandle& b) { return a.getObjectID() < b.getObjectID(); });

    std::string update;
    if (!file.empty() && file.back() != '\n' && file.back() != '\r') update += '\n';
    std::vector<std::size_t> offsets;
    long long size = trailer.getKey("/Size").getIntValue();
    for (QPDFObjectHandle& object : made) {
        offsets.push_back(file.size() + update.size());
        update += std::to_string(object.getObjectID()) + " " + std::to_string(object.getGeneration()) + " obj\n";
        update += object.unparseResolved();
        update += "\nendobj\n";
        size = std::max(size, static_cast<long long>(object.getObjectID()) + 1);
    }
    const std::size_t table = file.size() + update.size();
    update += "xref\n";
    for (std::size_t index = 0; index < made.size(); ++index) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "%d 1\n%010zu %05d n \n", made[index].getObjectID(), offsets[index],
                      made[index].getGeneration());
        update += entry;
    }
    QPDFObjectHandle newTrailer = QPDFObjectHandle::newDictionary();
    for (const std::string& key : trailer.getKeys()) {
        if (key != "/Prev" && key != "/Size") newTrailer.replaceKey(key, trailer.getKey(key));
    }
    newTrailer.replaceKey("/Size", QPDFObjectHandle::newInteger(size));
    newTrailer.replaceKey("/Prev", QPDFObjectHandle::newInteger(static_cast<long long>(*previous)));
    update += "trailer\n" + newTrailer.unparse() + "\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return update;
}

// The pages copied into a new document with the outline, written whole: for a file that cannot
// take an incremental update, into `out`.
OutlineResult rewrittenContentsPDF(std::vector<QPDFPageObjectHelper>& pages,
                                   const std::vector<OutlineHeading>& headings, OutlineBytes& out) {
    try {
        QPDF output;
        output.setSuppressWarnings(true);
        output.emptyPDF();
        QPDFPageDocumentHelper outputPages(output);
        for (QPDFPageObjectHelper& page : pages) outputPages.addPage(page, false);
        std::vector<QPDFPageObjectHelper> copied = outputPages.getAllPages();
        if (copied.size() != pages.size()) return OutlineResult::pageCountDiffers;
        std::vector<QPDFObjectHandle> made;
        addContentsOutline(output, contentsOutline(copied, headings), made);

        QPDFWriter writer(output);
        writer.setOutputMemory();
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        if (!buffer || buffer->getSize() == 0) return OutlineResult::notWritten;
        out.assign(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
        return OutlineResult::outlined;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return OutlineResult::notWritten;
    }
}

}  // namespace

OutlineResult addOutline(OutlineBytes& file, const std::vector<OutlineHeading>& headings,
                         std::exception_ptr* updateError) {
    std::optional<std::string> update;
    OutlineBytes rewritten;
    {
        // qpdf reads from `file` while `input` lives; the update is appended afterwards.
        QPDF input;
        input.setSuppressWarnings(true);
        std::vector<QPDFPageObjectHelper> pages;
        try {
            input.processMemoryFile("rendered.pdf", reinterpret_cast<const char*>(file.data()), file.size());
            pages = QPDFPageDocumentHelper(input).getAllPages();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            return OutlineResult::unreadable;
        }
        if (pages.size() != headings.size()) return OutlineResult::pageCountDiffers;
        try {
            update = contentsOutlineUpdate(file, input, contentsOutline(pages, headings));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            if (updateError) *updateError = std::current_exception();
            update.reset();
        }
        if (!update) {
            const OutlineResult result = rewrittenContentsPDF(pages, headings, rewritten);
            if (result != OutlineResult::outlined) return result;
        }
    }
    if (update)
        file.insert(file.end(), update->begin(), update->end());
    else
        file = std::move(rewritten);
    return OutlineResult::outlined;
}

}  // namespace quillary::document_import::pdf_outline
