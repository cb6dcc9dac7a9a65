/*
 * Unpacks a saved web page into a folder: the page, its resources as separate files, and
 * references that lead to those files. convert drives it all: it checks the whole archive, builds
 * the map from URLs to file names, writes the resources and writes the page last. The map must be
 * complete before any text is rewritten, because a style sheet may name a resource that comes
 * after it in the array. Rewriting works on plain text with regular expressions and sends links
 * through resolvedReference, which consults the map.
 */
#include "app/document_import/publication/web_archive_publication.h"

#include <unordered_map>
#include <vector>

#include "app/document_import/html_regex.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/white_space.h"
#include "base/async/cancellation.h"
#include "base/files.h"
#include "core/catalog/reading/text_book.h"
#include "platform/file_types/file_types.h"

namespace quillary::document_import::WebArchivePublication {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view pageFileName = "index.html";
constexpr std::string_view resourceFolderName = "ArchiveResources";
constexpr std::string_view bookURLPrefix = "quillary://book/";

// Patterns as the conversion has always written them; flags inline.
constexpr std::string_view baseWithLinkPattern = R"re((?is)<base\b[^>]*href\s*=\s*["']([^"']+)["'][^>]*>)re";
constexpr std::string_view anyBasePattern = R"re((?is)<base\b[^>]*>)re";
// Group 1 is the attribute name. The value lands in group 2, 3 or 4, depending on whether it is in
// double quotes, in single quotes or bare, so the three are tried in turn.
constexpr std::string_view linkAttributePattern =
    R"re((?i)\b(src|href|poster|background|srcset)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re";
// The bare form is matched lazily, which leaves trailing white space to the part after the group:
// "url( a.png )" gives "a.png" in group 3.
constexpr std::string_view styleURLPattern = R"re((?i)url\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\))re";
constexpr std::string_view styleImportPattern = R"re((?i)@import\s+["']([^"']+)["'])re";

// Archived URL keys → paths inside the publication folder.
using ResourceMap = std::unordered_map<std::string, std::string>;

std::string archiveASCIILowercase(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// Goes through the text once and does not search what it has inserted, so putting "&amp;" for "&"
// ends. `from` must not be empty: the search would find the same place again and again.
std::string archiveReplacingAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
        result.append(text.substr(copied, at - copied));
        result.append(to);
        copied = at + from.size();
    }
    result.append(text.substr(copied));
    return result;
}

// A reference of the page or a style sheet, made absolute against `base`; a reference to an
// archived resource becomes the book URL of its file (with the reference's fragment). A value that
// is empty or forms no URL stays as written.
std::string resolvedReference(std::string_view value, const URLReference& base, const ResourceMap& map) {
    const std::string unescaped = archiveReplacingAll(value, "&amp;", "&");
    if (unescaped.empty()) return std::string(value);
    const std::optional<URLReference> reference = URLReference::parse(unescaped);
    if (!reference) return std::string(value);
    const URLReference absolute = reference->resolvedAgainst(base);
    // The map's keys carry no fragment, so "pic.svg#icon" finds the file of "pic.svg"; the
    // fragment is put back behind the book URL below.
    const auto mapped = map.find(absolute.textWithoutFragment());
    if (mapped == map.end()) return absolute.text();
    std::string result = std::string(bookURLPrefix) + mapped->second;
    if (absolute.fragment) result += "#" + *absolute.fragment;
    return result;
}

// Pieces of `text` between separators, empty pieces dropped.
template <class IsSeparator>
std::vector<std::string_view> nonEmptyPieces(std::string_view text, IsSeparator isSeparator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs one step past the last character so that the final piece is closed like the others; the
    // size test comes first and keeps text[at] in range. With commas as separators, "a,,b" gives
    // "a" and "b".
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || isSeparator(text[at])) {
            if (at > start) pieces.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    return pieces;
}

// A srcset's candidates, each with its first piece (the URL) resolved and its descriptors kept.
std::string resolvedSourceSet(std::string_view value, const URLReference& base, const ResourceMap& map) {
    // A data URL holds a comma of its own, and splitting there would tear it apart, so the whole
    // list stays as written.
    if (value.find("data:") != std::string_view::npos) return std::string(value);
    std::string result;
    for (std::string_view candidate : nonEmptyPieces(value, [](char c) { return c == ','; })) {
        const std::vector<std::string_view> words = nonEmptyPieces(
            candidate, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
        if (!result.empty()) result += ", ";
        if (words.empty()) {
            result += candidate;
            continue;
        }
        result += resolvedReference(words.front(), base, map);
        for (std::size_t i = 1; i < words.size(); ++i) result.append(" ").append(words[i]);
    }
    return result;
}

// Ampersands go first; the other way round the "&" of a new "&quot;" would be escaped again,
// giving "&amp;quot;".
std::string escapedAttribute(std::string_view value) {
    return archiveReplacingAll(archiveReplacingAll(value, "&", "&amp;"), "\"", "&quot;");
}

// The statics are built once even when several workers arrive together. A pattern that equals none
// of those compared gets the import expression, so a new pattern needs both a slot and a
// comparison here.
const std::optional<HTMLRegex>& archiveExpression(std::string_view pattern) {
    // Built once per process; each pattern string has its own slot.
    static const std::optional<HTMLRegex> baseWithLink = HTMLRegex::make(baseWithLinkPattern);
    static const std::optional<HTMLRegex> anyBase = HTMLRegex::make(anyBasePattern);
    static const std::optional<HTMLRegex> linkAttribute = HTMLRegex::make(linkAttributePattern);
    static const std::optional<HTMLRegex> styleURL = HTMLRegex::make(styleURLPattern);
    static const std::optional<HTMLRegex> styleImport = HTMLRegex::make(styleImportPattern);
    if (pattern == baseWithLinkPattern) return baseWithLink;
    if (pattern == anyBasePattern) return anyBase;
    if (pattern == linkAttributePattern) return linkAttribute;
    if (pattern == styleURLPattern) return styleURL;
    return styleImport;
}

// `text` with every match of `pattern` replaced; unchanged when the expression cannot be built or
// the engine gives up on the text (that rewriting step is skipped).
template <class Replacement>
std::string archiveRewritten(const std::string& text, std::string_view pattern, Replacement&& replacement) {
    const std::optional<HTMLRegex>& regex = archiveExpression(pattern);
    if (!regex) return text;
    std::optional<std::string> result = regex->replacingMatches(text, replacement);
    return result ? std::move(*result) : text;
}

// For URLs placed between single quotes in url('…'), where an apostrophe would end the string
// early.
std::string withoutApostrophes(std::string_view text) { return archiveReplacingAll(text, "'", "%27"); }

// Takes style sheets as well as the whole page, whose style elements and attributes hold the same
// syntax. The second pass leaves the results of the first alone: in "@import url('…')" the "url("
// stands between the keyword and the quote, so the import pattern does not match.
std::string rewrittenStyleSheet(std::string text, const URLReference& base, const ResourceMap& map) {
    // Each replacement reads its groups from the text being searched, so that text is not moved.
    text = archiveRewritten(text, styleURLPattern, [&](const HTMLRegex::Match& match) {
        std::string_view value;
        for (std::size_t group = 1; group <= 3; ++group) {
            if (const auto found = match.group(text, group)) {
                value = *found;
                break;
            }
        }
        return "url('" + withoutApostrophes(resolvedReference(trimmedWhiteSpace(value), base, map)) + "')";
    });
    return archiveRewritten(text, styleImportPattern, [&](const HTMLRegex::Match& match) {
        const std::string_view value = match.group(text, 1).value_or(std::string_view());
        return "@import url('" + withoutApostrophes(resolvedReference(value, base, map)) + "')";
    });
}

// The value is written back in double quotes whatever form it had, which is why it is escaped; the
// name keeps its spelling, so "SRC=a.png" still begins with "SRC=".
std::string rewrittenAttributes(const std::string& page, const URLReference& base, const ResourceMap& map) {
    return archiveRewritten(page, linkAttributePattern, [&](const HTMLRegex::Match& match) {
        const std::string_view name = match.group(page, 1).value_or(std::string_view());
        std::string_view value;
        for (std::size_t group = 2; group <= 4; ++group) {
            if (const auto found = match.group(page, group)) {
                value = *found;
                break;
            }
        }
        const std::string resolved = archiveASCIILowercase(name) == "srcset" ? resolvedSourceSet(value, base, map)
                                                                      : resolvedReference(value, base, map);
        return std::string(name) + "=\"" + escapedAttribute(resolved) + "\"";
    });
}

void writeUTF8(const fs::path& file, std::string_view text) {
    files::writeFileAtomically(file, asBytes(text));
}

}  // namespace

// The required members are all read before the one test, so it makes no difference which of them
// is absent. The size limit includes its bound: exactly 64 MiB passes.
Resource Resource::make(plist::Node dictionary) {
    const std::optional<std::string_view> url = dictionary.member("WebResourceURL").string();
    std::optional<URLReference> reference = url ? URLReference::parse(*url) : std::nullopt;
    const std::optional<std::string_view> mime = dictionary.member("WebResourceMIMEType").string();
    const std::optional<ByteView> data = dictionary.member("WebResourceData").data();
    if (!reference || !mime || !data) throw ImportFailure::invalidArchive();
    if (data->size() > maximumResourceBytes) throw ImportFailure::archiveTooLarge();
    Resource resource{std::move(*reference), archiveASCIILowercase(*mime), *data, std::nullopt};
    if (const auto encoding = dictionary.member("WebResourceTextEncodingName").string())
        resource.encoding = std::string(*encoding);
    return resource;
}

std::string Resource::text() const {
    if (encoding) {
        if (std::optional<std::string> text = catalog::TextBook::decodeCharset(*encoding, data)) return std::move(*text);
    }
    if (std::optional<std::string> text = catalog::TextBook::decodeText(data)) return std::move(*text);
    throw ImportFailure::invalidText();
}

std::string convert(const fs::path& archive, const fs::path& folder) {
    // 1. The main resource, which must be a page.
    const Bytes bytes = files::readFile(archive);
    // Each Resource below views its bytes in this list, so `list` and `bytes` must stay alive
    // until the last file is written.
    const plist::PropertyList list = plist::PropertyList::parse(bytes);
    const plist::Node mainDictionary = list.root().member("WebMainResource");
    if (list.root().type() != plist::Node::Type::dictionary || mainDictionary.type() != plist::Node::Type::dictionary)
        throw ImportFailure::invalidArchive();
    const Resource main = Resource::make(mainDictionary);
    if (main.mime != "text/html" && main.mime != "application/xhtml+xml") throw ImportFailure::invalidText();

    // 2. The subresources: an array of dictionaries, else none. The count is checked before any
    // is made.
    std::vector<plist::Node> dictionaries;
    const plist::Node list2 = list.root().member("WebSubresources");
    for (std::size_t i = 0; i < list2.count(); ++i) {
        const plist::Node element = list2.element(i);
        if (element.type() != plist::Node::Type::dictionary) {
            // One element of another type voids the whole array, and the page is then converted
            // without any subresources.
            dictionaries.clear();
            break;
        }
        dictionaries.push_back(element);
    }
    if (dictionaries.size() > maximumSubresources) throw ImportFailure::archiveTooLarge();
    std::vector<Resource> subresources;
    subresources.reserve(dictionaries.size());
    for (const plist::Node& dictionary : dictionaries) subresources.push_back(Resource::make(dictionary));

    // 3. All bytes together.
    std::size_t total = main.data.size();
    for (const Resource& resource : subresources) {
        total += resource.data.size();
        if (total > maximumArchiveBytes) throw ImportFailure::archiveTooLarge();
    }
    if (total > maximumArchiveBytes) throw ImportFailure::archiveTooLarge();

    // 4. The resource map: the page, then each new URL under its position in the array. File names
    // come from positions and our own extension table only, never from the archive's text.
    ResourceMap map;
    // emplace keeps the first entry for a key. As the page goes in first, a subresource with the
    // page's own URL cannot take its place and is skipped when the files are written.
    map.emplace(main.url.textWithoutFragment(), std::string(pageFileName));
    for (std::size_t position = 0; position < subresources.size(); ++position) {
        const Resource& resource = subresources[position];
        // A repeated URL adds nothing but still uses up its position: with the same URL at 0 and
        // 2, the map keeps the name made from 0 and the first one's MIME type, and no file is
        // numbered 2.
        map.emplace(resource.url.textWithoutFragment(),
                    std::string(resourceFolderName) + "/" + std::to_string(position) + "." +
                        std::string(extensionOrBinary(resource.mime)));
    }

    // 5. and 6. The files; a repeated URL overwrites the file of its first position.
    fs::create_directories(folder / resourceFolderName);
    for (const Resource& resource : subresources) {
        checkCancellation();
        const auto mapped = map.find(resource.url.textWithoutFragment());
        if (mapped == map.end() || mapped->second == pageFileName) continue;
        const fs::path file = folder / mapped->second;
        if (resource.mime == "text/css") {
            // Relative references in a style sheet count from the sheet's own URL, not from the
            // page or its base element.
            writeUTF8(file, rewrittenStyleSheet(resource.text(), resource.url, map));
        } else {
            files::writeFileAtomically(file, resource.data);
        }
    }

    // 7. and 8. The page and its base: a base element's link, when it forms a URL.
    std::string page = main.text();
    // Without a usable base element, references count from the page's own URL. A relative base
    // link is itself resolved against that URL: "../img/" on a page at "/a/b/page.html" makes the
    // base path "/a/img/".
    URLReference base = main.url;
    const std::optional<HTMLRegex>& baseWithLink = archiveExpression(baseWithLinkPattern);
    if (!baseWithLink) throw ImportFailure::invalidText();
    // Two layers of optional: the outer is empty when the search itself fails, the inner when the
    // page has no such element. The first stops the conversion, since a wrong base would misdirect
    // the page's references; the second leaves the base as it is.
    const std::optional<std::optional<HTMLRegex::Match>> baseMatch = baseWithLink->firstMatch(page);
    if (!baseMatch) throw ImportFailure::invalidText();
    if (*baseMatch) {
        if (const auto link = (*baseMatch)->group(page, 1)) {
            if (const std::optional<URLReference> reference = URLReference::parse(*link))
                base = reference->resolvedAgainst(main.url);
        }
    }

    // 9. to 12.
    page = rewrittenAttributes(page, base, map);
    // Base elements may go only after their link was read above. Left in place, they would still
    // govern how references in the written page are resolved.
    page = archiveRewritten(page, anyBasePattern, [](const HTMLRegex::Match&) { return std::string(); });
    page = rewrittenStyleSheet(std::move(page), base, map);
    writeUTF8(folder / pageFileName, page);
    return page;
}

}  // namespace quillary::document_import::WebArchivePublication
