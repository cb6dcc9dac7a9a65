/*
 * Turns stored Word documents and presentations into PDF pages, names the file those pages are
 * kept in, and keeps each book's choice of slide text fitting in the user settings. Rendering
 * splits on the format: pptx goes to the presentation renderer with the policy, and everything
 * else is loaded as rich text by its content and set on pages of the current locale's size. Both
 * paths run on the shared thread pool. The settings functions share one dictionary, in which a
 * missing entry means preserveLayout.
 */
#include "app/document_import/document_pages/document_pages.h"

#include <fstream>

#include "app/document_import/document_pages/presentation_pages.h"
#include "app/document_import/document_pages/word_readers.h"
#include "app/document_import/import/import_failure.h"
#include "base/async/thread_pool.h"
#include "base/files.h"
#include "base/json.h"
#include "platform/file_types/file_types.h"

namespace quillary::document_import {

using catalog::BookFormat;
using layout::TextLayoutPolicy;

std::string DocumentPages::fileName(BookFormat format, TextLayoutPolicy policy) {
    switch (format) {
        case BookFormat::ppt:
            return "slides-v2.pdf";
        case BookFormat::pptx:
            if (policy == TextLayoutPolicy::preserveLayout) return "presentation-v3.pdf";
            return "presentation-v3-" + std::string(layout::rawValue(policy)) + ".pdf";
        default:
            return "pages.pdf";
    }
}

// Built once, on the first call, and shared from then on. The current pptx names come from
// fileName, while the earlier ones are spelled out, so raising the version there means adding the
// outgoing names here, or files already stored under them are no longer recognised.
const std::vector<std::string>& DocumentPages::knownFileNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all = {"slides.pdf", "slides-v2.pdf", "pages.pdf", "presentation.pdf"};
        for (TextLayoutPolicy policy : layout::allTextLayoutPolicies)
            all.push_back("presentation-" + std::string(layout::rawValue(policy)) + ".pdf");
        all.push_back("presentation-v2.pdf");
        for (TextLayoutPolicy policy : layout::allTextLayoutPolicies)
            all.push_back("presentation-v2-" + std::string(layout::rawValue(policy)) + ".pdf");
        for (TextLayoutPolicy policy : layout::allTextLayoutPolicies) all.push_back(fileName(BookFormat::pptx, policy));
        return all;
    }();
    return names;
}

std::map<UUID, TextLayoutPolicy> DocumentPages::storedTextLayouts(const UserDefaults& defaults) {
    std::map<UUID, TextLayoutPolicy> layouts;
    auto stored = defaults.stringDictionary(textLayoutsKey);
    if (!stored) return layouts;
    // Keys are parsed rather than compared as text, so two spellings of one UUID fall on the same
    // entry and the later one read wins.
    for (const auto& [key, value] : *stored) {
        auto id = UUID::parse(key);
        auto policy = layout::textLayoutPolicyFromRawValue(value);
        if (id && policy) layouts[*id] = *policy;
    }
    return layouts;
}

TextLayoutPolicy DocumentPages::storedTextLayout(const UUID& bookID, const UserDefaults& defaults) {
    std::optional<Json> stored = defaults.value(textLayoutsKey);
    if (!stored || !stored->is_object()) return TextLayoutPolicy::preserveLayout;
    // Looks for the exact spelling storeTextLayout writes, without parsing the other keys, so a
    // malformed entry of another book cannot affect this one.
    auto entry = stored->find(bookID.uuidString());
    if (entry == stored->end() || !entry->is_string()) return TextLayoutPolicy::preserveLayout;
    auto policy = layout::textLayoutPolicyFromRawValue(entry->get<std::string>());
    return policy.value_or(TextLayoutPolicy::preserveLayout);
}

void DocumentPages::storeTextLayout(TextLayoutPolicy policy, const UUID& bookID, UserDefaults& defaults) {
    defaults.update(textLayoutsKey, [&](std::optional<Json> current) {
        // A missing setting, or one that is not a dictionary, starts as an empty object; otherwise
        // the other books' entries are carried over, since the returned value replaces the whole
        // setting.
        Json dictionary = current && current->is_object() ? std::move(*current) : Json::object();
        if (policy == TextLayoutPolicy::preserveLayout)
            dictionary.erase(bookID.uuidString());
        else
            dictionary[bookID.uuidString()] = std::string(layout::rawValue(policy));
        return std::optional<Json>(std::move(dictionary));
    });
}

const char* DocumentPages::Failure::what() const noexcept {
    switch (kind_) {
        case Kind::notRendered: return "the document has nothing to render";
    }
    return "document pages failure";
}

RichText loadAttributedDocument(const std::filesystem::path& file) {
    std::optional<SniffedType> type = sniffFile(file);
    if (type == SniffedType::zip) return readDOCX(file);
    if (type == SniffedType::compoundFile) return readWordBinary(file);
    std::ifstream stream(file, std::ios::binary);
    char head[5] = {};
    stream.read(head, sizeof head);
    // The count matters for short files: with fewer than five bytes read, the rest of head is
    // still zeros and the file is passed over as RTF.
    if (stream.gcount() == 5 && std::string_view(head, 5) == "{\\rtf") {
        Bytes data = files::readFile(file);
        return rich_text::readRTF(data);
    }
    throw ImportFailure::unsupportedFormat();
}

namespace {

// Takes the path by value because a coroutine's frame keeps a reference parameter only as a
// reference, which could dangle once the caller's path is gone.
Task<Bytes> renderDocumentText(std::filesystem::path source) {
    checkCancellation();
    auto text = std::make_shared<const DocumentPages::Text>(DocumentPages::Text{loadAttributedDocument(source)});
    co_return DocumentPages::renderText(text->value, TextPageSetup::current());
}

}  // namespace

Task<Bytes> DocumentPages::render(std::filesystem::path source, BookFormat format, TextLayoutPolicy policy) {
    if (format == BookFormat::pptx)
        co_return co_await on(ThreadPool::shared(), renderPresentationPages(std::move(source), policy));
    co_return co_await on(ThreadPool::shared(), renderDocumentText(std::move(source)));
}

}  // namespace quillary::document_import
