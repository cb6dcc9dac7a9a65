#include "app/document_import/document_pages/presentation_contents.h"

#include <libintl.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import_log.h"
#include "app/document_import/white_space.h"
#include "platform/xml/xml_event_parser.h"

namespace quillary::document_import {

namespace {

using Node = PresentationContents::Node;

class ContentsTreeBuilder final : public XMLEventDelegate {
public:
    Node document;

    ContentsTreeBuilder() { stack_.push_back(&document); }
    void finish() { stack_.clear(); }

    void startElement(XMLEventParser& parser, std::string_view name, const XMLAttributes& attributes) override {
        if (stack_.size() > PresentationContents::maximumOpenElements) {
            parser.abortParsing();
            return;
        }
        auto node = std::make_unique<Node>();
        const std::size_t colon = name.rfind(':');
        std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        node->name = std::string(local.empty() ? name : local);
        for (std::size_t index = 0; index < attributes.size(); ++index)
            node->attributes.insert_or_assign(std::string(attributes.nameAt(index)),
                                              std::string(attributes.valueAt(index)));
        Node* added = node.get();
        stack_.back()->children.push_back(std::move(node));
        stack_.push_back(added);
    }

    void characters(XMLEventParser&, std::string_view text) override {
        if (!stack_.empty()) stack_.back()->text.append(text);
    }

    void endElement(XMLEventParser&, std::string_view) override {
        if (stack_.size() > 1) stack_.pop_back();
    }

private:
    std::vector<Node*> stack_;
};

std::unique_ptr<Node> contentsPart(const BookArchive& archive, std::string_view name) {
    std::optional<Bytes> data = archive.entryData(name);
    if (!data) throw ImportFailure::invalidArchive();
    return PresentationContents::parse(*data);
}

std::vector<const Node*> contentsChildren(const Node& node) {
    std::vector<const Node*> children;
    for (const auto& child : node.children) children.push_back(child.get());
    return children;
}

std::string contentsTrimmed(std::string_view text) { return std::string(trimmedWhiteSpace(text)); }

// "Slide %lld" from the translations, the number put in by hand: a translation is never a format.
std::string contentsFallbackTitle(std::int64_t number) {
    std::string title = dgettext("quillary", "Slide %lld");
    const std::size_t placeholder = title.find("%lld");
    if (placeholder == std::string::npos) return title + " " + std::to_string(number);
    return title.replace(placeholder, 4, std::to_string(number));
}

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
                                                 const std::vector<PresentationContents::Heading>& headings) {
    std::vector<ContentsOutlineItem> top;
    std::optional<std::string> currentSection;
    ContentsOutlineItem* sectionItem = nullptr;
    for (const PresentationContents::Heading& heading : headings) {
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
std::optional<std::size_t> contentsLastXRefTable(const Bytes& file) {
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
std::optional<std::string> contentsOutlineUpdate(const Bytes& file, QPDF& input,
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
// take an incremental update.
Bytes rewrittenContentsPDF(std::vector<QPDFPageObjectHelper>& pages,
                           const std::vector<PresentationContents::Heading>& headings) {
    try {
        QPDF output;
        output.setSuppressWarnings(true);
        output.emptyPDF();
        QPDFPageDocumentHelper outputPages(output);
        for (QPDFPageObjectHelper& page : pages) outputPages.addPage(page, false);
        std::vector<QPDFPageObjectHelper> copied = outputPages.getAllPages();
        if (copied.size() != pages.size()) throw ImportFailure::invalidArchive();
        std::vector<QPDFObjectHandle> made;
        addContentsOutline(output, contentsOutline(copied, headings), made);

        QPDFWriter writer(output);
        writer.setOutputMemory();
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        if (!buffer || buffer->getSize() == 0) throw DocumentPages::Failure::notRendered();
        return Bytes(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
    } catch (const ImportFailure&) {
        throw;
    } catch (const DocumentPages::Failure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw DocumentPages::Failure::notRendered();
    }
}

}  // namespace

std::optional<std::string_view> Node::attribute(std::string_view attributeName) const {
    auto found = attributes.find(attributeName);
    if (found == attributes.end()) return std::nullopt;
    return std::string_view(found->second);
}

std::unique_ptr<Node> PresentationContents::parse(ByteView xml) {
    ContentsTreeBuilder builder;
    XMLEventParser parser(xml);
    const bool parsed = parser.parse(builder);
    builder.finish();
    if (!parsed || builder.document.children.empty()) throw ImportFailure::invalidArchive();
    return std::move(builder.document.children.front());
}

std::vector<const Node*> PresentationContents::descendants(const std::vector<const Node*>& nodes,
                                                           std::string_view name) {
    std::vector<const Node*> found;
    // Depth first, a node before its children, without recursion.
    std::vector<const Node*> pending(nodes.rbegin(), nodes.rend());
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        if (node->name == name) found.push_back(node);
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.push_back(child->get());
    }
    return found;
}

std::vector<PresentationContents::Heading> PresentationContents::headings(const std::filesystem::path& presentation) {
    const BookArchive archive = BookArchive::openArchive(presentation);
    const std::unique_ptr<Node> root = contentsPart(archive, "ppt/presentation.xml");
    const std::unique_ptr<Node> relationships = contentsPart(archive, "ppt/_rels/presentation.xml.rels");

    // Slide relationships that stay inside the package.
    std::map<std::string, std::string, std::less<>> slideParts;
    for (const auto& child : relationships->children) {
        if (child->name != "Relationship") continue;
        if (child->attribute("TargetMode") == std::optional<std::string_view>("External")) continue;
        auto id = child->attribute("Id");
        auto target = child->attribute("Target");
        auto type = child->attribute("Type");
        if (!id || !target || !type || !type->ends_with("/slide")) continue;
        std::string path = target->starts_with('/') ? std::string(target->substr(1)) : "ppt/" + std::string(*target);
        bool climbs = false;
        for (std::size_t start = 0; start <= path.size();) {
            std::size_t slash = std::min(path.find('/', start), path.size());
            if (std::string_view(path).substr(start, slash - start) == "..") climbs = true;
            start = slash + 1;
        }
        if (climbs || path.find('\\') != std::string::npos) continue;
        slideParts.insert_or_assign(std::string(*id), std::move(path));
    }

    // Section names by slide id; a later section wins.
    std::map<std::string, std::string, std::less<>> sections;
    for (const Node* section : descendants({root.get()}, "section")) {
        const std::string name = contentsTrimmed(section->attribute("name").value_or(""));
        if (name.empty()) continue;
        for (const Node* slideID : descendants(contentsChildren(*section), "sldId"))
            sections.insert_or_assign(std::string(slideID->attribute("id").value_or("")), name);
    }

    struct SlideFacts {
        std::string title;
        bool hidden = false;
        std::optional<std::string> section;
    };
    std::vector<SlideFacts> slides;
    const Node* list = nullptr;
    for (const auto& child : root->children) {
        if (child->name == "sldIdLst") {
            list = child.get();
            break;
        }
    }
    if (list) {
        for (const auto& entry : list->children) {
            auto relationship = entry->attribute("r:id");
            if (!relationship) throw ImportFailure::invalidArchive();
            auto part = slideParts.find(*relationship);
            if (part == slideParts.end()) throw ImportFailure::invalidArchive();
            const std::unique_ptr<Node> slide = contentsPart(archive, part->second);

            SlideFacts facts;
            for (const Node* shape : descendants(contentsChildren(*slide), "sp")) {
                bool isTitle = false;
                for (const Node* placeholder : descendants(contentsChildren(*shape), "ph")) {
                    auto type = placeholder->attribute("type");
                    if (type == std::optional<std::string_view>("title") ||
                        type == std::optional<std::string_view>("ctrTitle"))
                        isTitle = true;
                }
                if (!isTitle) continue;
                std::string title;
                bool first = true;
                for (const Node* paragraph : descendants(contentsChildren(*shape), "p")) {
                    std::string text;
                    for (const Node* run : descendants(contentsChildren(*paragraph), "t")) text += run->text;
                    if (!first) title += " ";
                    title += text;
                    first = false;
                }
                facts.title = contentsTrimmed(title);
                break;
            }
            auto show = slide->attribute("show");
            facts.hidden =
                show == std::optional<std::string_view>("0") || show == std::optional<std::string_view>("false");
            auto section = sections.find(entry->attribute("id").value_or(""));
            if (section != sections.end()) facts.section = section->second;
            slides.push_back(std::move(facts));
        }
    }

    const bool anyVisible = std::any_of(slides.begin(), slides.end(), [](const SlideFacts& s) { return !s.hidden; });
    std::vector<Heading> result;
    for (SlideFacts& slide : slides) {
        if (anyVisible && slide.hidden) continue;
        const auto page = static_cast<std::int64_t>(result.size());
        std::string title = slide.title.empty() ? contentsFallbackTitle(page + 1) : std::move(slide.title);
        result.push_back({std::move(title), page, std::move(slide.section)});
    }
    return result;
}

Bytes PresentationContents::outlinedPDF(ByteView rendered, const std::filesystem::path& presentation) {
    return outlinedPDF(Bytes(rendered.begin(), rendered.end()), headings(presentation));
}

Bytes PresentationContents::outlinedPDF(Bytes&& rendered, const std::filesystem::path& presentation) {
    return outlinedPDF(std::move(rendered), headings(presentation));
}

Bytes PresentationContents::outlinedPDF(ByteView rendered, const std::vector<Heading>& headings) {
    return outlinedPDF(Bytes(rendered.begin(), rendered.end()), headings);
}

Bytes PresentationContents::outlinedPDF(Bytes&& rendered, const std::vector<Heading>& headings) {
    std::optional<std::string> update;
    {
        // qpdf reads from `rendered` while `input` lives; the update is appended afterwards.
        QPDF input;
        input.setSuppressWarnings(true);
        std::vector<QPDFPageObjectHelper> pages;
        try {
            input.processMemoryFile("rendered.pdf", reinterpret_cast<const char*>(rendered.data()), rendered.size());
            pages = QPDFPageDocumentHelper(input).getAllPages();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            throw ImportFailure::invalidArchive();
        }
        if (pages.size() != headings.size()) throw ImportFailure::invalidArchive();
        try {
            update = contentsOutlineUpdate(rendered, input, contentsOutline(pages, headings));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // The file is written anew instead of updated in place.
            log::caught(importLog, log::Level::debug, "The contents were not added as an update",
                        {log::operation("outlinedPDF")});
            update.reset();
        }
        if (!update) return rewrittenContentsPDF(pages, headings);
    }
    rendered.insert(rendered.end(), update->begin(), update->end());
    return std::move(rendered);
}

}  // namespace quillary::document_import
