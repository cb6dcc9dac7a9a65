/*
 * Opens an OOXML package and resolves its content types, relationships and part names. The
 * constructor fills the shared state in a fixed order: archive and limits, the content type
 * tables, then the package relationships, which lead to the main part and so to the format.
 * Relationships of other parts are parsed on first request and cached. Part names, extensions and
 * relationship ids pass through tableKey before they are stored or looked up, and internal targets
 * are turned into archive paths by resolveRelationshipTarget.
 */
#include "presentation/slide_core/opc/opc_package.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <exception>
#include <mutex>
#include <unordered_set>

#include "base/async/cancellation.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::slides {

namespace {

constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
constexpr std::string_view kPPTXMainType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
constexpr std::string_view kPPTMMainType = "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml";
// Covers the transitional, strict and package forms of relationship types, so code elsewhere can
// compare one short name, such as "officeDocument", for both flavours of a document.
constexpr std::array<std::string_view, 3> kShortenedTypePrefixes{
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/",
    "http://schemas.openxmlformats.org/package/2006/relationships/",
};

// Empty segments are dropped, so "/ppt//slides/" gives "ppt" and "slides", and "" or "/" gives
// none. The views point into the argument, which has to outlive them.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string_view>& parts) {
    std::string path;
    for (std::string_view part : parts) {
        if (!path.empty()) path.push_back('/');
        path.append(part);
    }
    return path;
}

// Percent-decoded text that is valid UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::optional<std::string> decoded = hex::percentDecoded(text);
    // Decoding can produce bytes that are not text: "%FF" becomes a single byte that is not valid
    // UTF-8.
    if (!decoded || !utf8::isValid(*decoded)) return std::nullopt;
    return decoded;
}

bool containsAny(std::string_view text, std::string_view characters) {
    for (char c : text)
        if (characters.find(c) != std::string_view::npos) return true;
    return false;
}

// Lower case as the platform's string type makes it (Unicode, not only ASCII).
std::string lowercased(std::string_view text) {
    // The ASCII loop covers the usual case without ICU. At the first non-ASCII byte it gives up,
    // and the conversion starts again from the original text, not from the partly changed copy.
    bool ascii = true;
    std::string lower(text);
    for (char& c : lower) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ascii) return lower;
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language; Turkish rules, for
    // instance, would turn "I" into a dotless letter, and the extension "GIF" would no longer
    // match "gif".
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

// Keys of the tables compare with canonical equivalence, like the names of the archive.
std::string tableKey(std::string_view text) {
    // Text that is not valid UTF-8 has no canonical form, so it is compared byte for byte.
    return utf8::isValid(text) ? canonicalPartName(text) : std::string(text);
}

// The text after the last dot of the last segment ("rels" for "_rels/.rels"); empty when none.
std::string pathExtension(std::string_view part) {
    std::string_view last = part;
    // Cutting to the last segment first keeps a dot in a folder name from counting: "a.b/c" has no
    // extension.
    if (std::size_t slash = part.rfind('/'); slash != std::string_view::npos) last = part.substr(slash + 1);
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return {};
    return std::string(last.substr(dot + 1));
}

// An ordinary part without a relationships part simply has no relationships. For the package
// itself, passed as an empty name, the absence is an error, because nothing would lead to the main
// part.
RelationshipMap readRelationships(const PackageArchive& archive, const PackageLimits& limits, std::string_view part) {
    const std::string relsPart = relationshipsPath(part);
    if (!archive.contains(relsPart)) {
        if (part.empty()) throw SlideError::missingPart(relsPart);
        return {};
    }
    const Bytes bytes = archive.readPart(relsPart);
    const MarkupNodePtr root = MarkupNode::parse(bytes, relsPart, limits);
    return parseRelationships(*root, relsPart, part, [&](std::string_view path) { return archive.contains(path); });
}

}  // namespace

// Turns the markup into a map, all or nothing: the first bad entry throws and no partial result is
// returned. partExists is passed in, so this function needs no archive. The refusal texts are the
// caller's, while the kind of error stays the same.
RelationshipMap parseRelationships(const MarkupNode& root, std::string_view relationshipsPart,
                                   std::string_view sourcePart, const std::function<bool(std::string_view)>& partExists,
                                   const RelationshipRefusals& refusals) {
    const std::string relsPart(relationshipsPart);
    if (root.name() != "Relationships" || root.namespaceURI() != NS::packageRelationships)
        throw SlideError::invalidRelationship(relsPart, std::string(refusals.invalidRoot));

    std::vector<Relationship> relationships;
    std::unordered_set<std::string> seen;
    for (const auto& entry : root.content()) {
        const MarkupNode* element = entry.nodePointer();
        if (!element) continue;
        const auto id = element->attribute("Id");
        const auto type = element->attribute("Type");
        const auto target = element->attribute("Target");
        // The order of these tests is part of the logic. The pointer-like attributes are tested
        // before they are read, and the insertion into seen comes last, so it runs for well-formed
        // entries and fails for an id already used. Ids are compared by tableKey, the same key
        // that RelationshipMap uses for lookup.
        if (element->name() != "Relationship" || element->namespaceURI() != NS::packageRelationships || !id ||
            id->empty() || !type || !target || target->empty() || !seen.insert(tableKey(*id)).second)
            throw SlideError::invalidRelationship(relsPart, std::string(refusals.malformedRelationship));

        const auto mode = element->attribute("TargetMode");
        if (mode && *mode != "Internal" && *mode != "External")
            throw SlideError::invalidRelationship(relsPart, std::string(refusals.invalidTargetMode));

        Relationship relationship{std::string(*id), shortenedRelationshipType(*type), std::string(*target),
                                  std::nullopt};
        // A missing TargetMode means internal. For an external target the path stays absent and
        // the target is kept as written, without being resolved or looked for.
        if (!mode || *mode == "Internal") {
            std::string path = resolveRelationshipTarget(*target, sourcePart);
            if (!partExists(path)) {
                // A picture whose part is missing is one lost picture, not a broken package.
                if (relationship.type != "image") throw SlideError::missingPart(path);
                // The resolved path is still stored below, so a path alone does not prove that the
                // part exists; isMissing has to be asked as well.
                relationship.isMissing = true;
            }
            relationship.path = std::move(path);
        }
        relationships.push_back(std::move(relationship));
    }
    return RelationshipMap(std::move(relationships));
}

// ---- Relationships ---------------------------------------------------------------------------------

RelationshipMap::RelationshipMap(std::vector<Relationship> relationships) : relationships_(std::move(relationships)) {
    // The index holds positions rather than pointers, so it stays correct when the map is copied
    // or moved. emplace keeps the first of two equal ids.
    index_.reserve(relationships_.size());
    for (std::size_t position = 0; position < relationships_.size(); ++position)
        index_.emplace(tableKey(relationships_[position].id), position);
}

// The pointer refers to an element inside this map and is valid no longer than the map itself.
// Null means that the id is unknown.
const Relationship* RelationshipMap::find(std::string_view id) const {
    auto found = index_.find(tableKey(id));
    return found == index_.end() ? nullptr : &relationships_[found->second];
}

// Takes the shortened type and returns the first match in document order, or null.
const Relationship* RelationshipMap::firstOfType(std::string_view type) const {
    for (const auto& relationship : relationships_)
        if (relationship.type == type) return &relationship;
    return nullptr;
}

// Relationships parsed so far, by canonical part name. Shared by the copies of one package;
// failures are kept as well, so a broken part is not parsed again.
struct OPCPackage::RelationshipCache {
    // One of the two is set: the map after a successful parse, the exception after a SlideError.
    struct Result {
        std::shared_ptr<const RelationshipMap> map;
        std::exception_ptr failure;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Result> results;
};

// Looks in the cache, parses on a miss, then stores. The lock is released while parsing, so a slow
// part does not hold up readers of others. Two threads may therefore parse the same part at once;
// both then return the entry that was stored first.
std::shared_ptr<const RelationshipMap> OPCPackage::relationships(std::string_view part) const {
    const std::string key = tableKey(part);
    {
        std::lock_guard lock(cache_->mutex);
        if (auto found = cache_->results.find(key); found != cache_->results.end()) {
            if (found->second.failure) std::rethrow_exception(found->second.failure);
            return found->second.map;
        }
    }
    RelationshipCache::Result result;
    try {
        result.map = std::make_shared<const RelationshipMap>(readRelationships(state_->archive, state_->limits, part));
    } catch (const SlideError&) {
        // Kept as an exception_ptr, so later calls throw the same error without reading the
        // archive again.
        result.failure = std::current_exception();
    }
    // Cancellation and other failures are not remembered: a later call may succeed.
    std::lock_guard lock(cache_->mutex);
    // When another thread was faster, emplace leaves its entry in place. The answer is therefore
    // taken from the stored entry and not from the local result.
    auto [stored, inserted] = cache_->results.emplace(key, std::move(result));
    if (stored->second.failure) std::rethrow_exception(stored->second.failure);
    return stored->second.map;
}

// ---- Opening ---------------------------------------------------------------------------------------

OPCPackage::OPCPackage(SharedBytes data, const PackageLimits& limits)
    : state_(std::make_shared<State>()), cache_(std::make_shared<RelationshipCache>()) {
    State& state = *state_;
    // Limits and archive have to be in place before relationships("") is called further down,
    // since that call reads both from the shared state.
    state.limits = limits;
    state.archive = PackageArchive(std::move(data), limits);

    if (!state.archive.contains(kContentTypesPart)) throw SlideError::missingPart(std::string(kContentTypesPart));
    const Bytes typesBytes = state.archive.readPart(kContentTypesPart);
    const MarkupNodePtr types = MarkupNode::parse(typesBytes, kContentTypesPart, limits);
    if (types->name() != "Types" || types->namespaceURI() != NS::contentTypes)
        throw SlideError::corruptedPackage("invalid content types root");

    for (const auto& entry : types->content()) {
        const MarkupNode* element = entry.nodePointer();
        if (!element) continue;
        if (element->namespaceURI() != NS::contentTypes)
            throw SlideError::corruptedPackage("invalid content type namespace");
        const auto contentType = element->attribute("ContentType");
        if (element->name() == "Override") {
            const auto partName = element->attribute("PartName");
            if (!partName || !partName->starts_with("/") || !contentType)
                throw SlideError::corruptedPackage("invalid content type entry");
            // Content type names start with "/", archive paths do not. Resolving against the empty
            // source also decodes the name and removes dot segments, so
            // "/ppt/slides/slide%201.xml" is stored as "ppt/slides/slide 1.xml", the form in which
            // parts are looked up.
            std::string name = tableKey(resolveRelationshipTarget(partName->substr(1), ""));
            if (!state.contentTypes.emplace(std::move(name), std::string(*contentType)).second)
                throw SlideError::corruptedPackage("duplicate content type override");
        } else if (element->name() == "Default") {
            const auto extension = element->attribute("Extension");
            if (!extension || !contentType) throw SlideError::corruptedPackage("invalid content type entry");
            // Extensions are stored in lower case, so "PNG" and "png" are the same entry and
            // having both is refused as a duplicate. contentType lowers its extension in the same
            // way.
            if (!state.defaults.emplace(tableKey(lowercased(*extension)), std::string(*contentType)).second)
                throw SlideError::corruptedPackage("duplicate default content type");
        } else {
            throw SlideError::corruptedPackage("invalid content type entry");
        }
    }

    // This local pointer keeps the map alive while main points into it.
    const auto packageRelationships = relationships("");
    const Relationship* main = nullptr;
    std::size_t mainCount = 0;
    for (const auto& relationship : *packageRelationships) {
        if (relationship.type != "officeDocument") continue;
        ++mainCount;
        main = &relationship;
    }
    // The count is tested first: with no match main is still null, and the short circuit keeps it
    // from being dereferenced. Once both tests pass, the relationship is internal and its path has
    // been set by parseRelationships.
    if (mainCount != 1 || main->isExternal())
        throw SlideError::corruptedPackage("expected one internal officeDocument relationship");
    state.mainPart = *main->path;
    if (!state.archive.contains(state.mainPart)) throw SlideError::missingPart(state.mainPart);

    // The format follows from the declared type of the main part, not from a file name. A main
    // part without a declared type matches neither constant and ends as an unknown format.
    const auto mainType = contentType(state.mainPart);
    if (mainType == kPPTXMainType)
        state.format = PresentationFormat::pptx;
    else if (mainType == kPPTMMainType)
        state.format = PresentationFormat::pptm;
    else
        throw SlideError::unknownFormat();
}

// An override for the exact part wins over the default for its extension. A slide with its own
// override keeps that type even though "xml" has a default; an image usually has none and gets the
// type of "png" or "jpeg". With neither, the result is absent.
std::optional<std::string> OPCPackage::contentType(std::string_view part) const {
    if (auto found = state_->contentTypes.find(tableKey(part)); found != state_->contentTypes.end())
        return found->second;
    const std::string extension = pathExtension(part);
    if (extension.empty()) return std::nullopt;
    if (auto found = state_->defaults.find(tableKey(lowercased(extension))); found != state_->defaults.end())
        return found->second;
    return std::nullopt;
}

std::vector<PackagePart> OPCPackage::packageParts() const {
    std::vector<PackagePart> parts;
    for (const std::string& path : state_->archive.paths()) {
        // A trailing slash marks a folder entry of the ZIP file, which is not a part.
        if (path.ends_with('/')) continue;
        const PackageArchive::Entry* entry = state_->archive.entry(path);
        parts.push_back({path, contentType(path), entry ? entry->compressedSize : 0, entry ? entry->expandedSize : 0});
    }
    return parts;
}

// ---- Names -----------------------------------------------------------------------------------------

std::string shortenedRelationshipType(std::string_view type) {
    // A type outside the known prefixes is returned whole, so an extension's type cannot be
    // confused with a standard one that ends in the same word.
    for (std::string_view prefix : kShortenedTypePrefixes) {
        if (type.starts_with(prefix)) {
            auto parts = segments(type);
            return parts.empty() ? std::string() : std::string(parts.back());
        }
    }
    return std::string(type);
}

// Puts "_rels" before the last segment and ".rels" after it: "ppt/slides/slide1.xml" gives
// "ppt/slides/_rels/slide1.xml.rels".
std::string relationshipsPath(std::string_view part) {
    auto parts = segments(part);
    // The package itself; a name of slashes alone has no segment and counts as the package too.
    if (parts.empty()) return "_rels/.rels";
    std::string last = std::string(parts.back()) + ".rels";
    parts.pop_back();
    parts.push_back("_rels");
    // This stores a view of the local string, which therefore has to live until joined has copied
    // it.
    parts.push_back(last);
    return joined(parts);
}

// Turns a relationship target into an archive path without a leading slash. For the source
// "ppt/slides/slide1.xml", the target "../media/image1.png" starts from "ppt/slides", steps up to
// "ppt" and gives "ppt/media/image1.png". Query parts, schemes and backslashes are refused, since
// an internal target is a plain path.
std::string resolveRelationshipTarget(std::string_view target, std::string_view sourcePart) {
    auto fail = [&](const char* detail) { return SlideError::invalidRelationship(std::string(sourcePart), detail); };
    // The explicit length is needed because the list contains a NUL, at which a string_view built
    // from the literal alone would end.
    if (containsAny(target, std::string_view("\\\0?:", 4))) throw fail("invalid internal URI");
    std::string_view withoutFragment = target.substr(0, target.find('#'));
    const auto decoded = percentDecoded(withoutFragment);
    // The characters are checked again after decoding, because "%5C" or "%3A" would otherwise
    // bring a backslash or colon past the first check. "#" joins the list here, as the real
    // fragment has already been cut off.
    if (!decoded || containsAny(*decoded, std::string_view("\\\0:?#", 5))) throw fail("invalid URI encoding");

    std::vector<std::string_view> resolved;
    // A reference of a fragment alone ("#_ftn1", "#") names the document it sits in, as an empty
    // URI reference does: the source part itself, not its folder.
    if (withoutFragment.empty() && target.starts_with("#")) {
        resolved = segments(sourcePart);
        if (resolved.empty()) throw fail("empty part URI");
        return joined(resolved);
    }
    // A leading slash means the package root, so the list stays empty. Otherwise the source's own
    // name is dropped to leave its folder; for the package as source there is nothing to drop.
    if (!target.starts_with("/")) {
        resolved = segments(sourcePart);
        if (!resolved.empty()) resolved.pop_back();
    }
    for (std::string_view segment : segments(*decoded)) {
        if (segment == ".") continue;
        if (segment == "..") {
            // A step above the root is an error rather than being ignored, so a wrong target
            // cannot quietly land on some other part.
            if (resolved.empty()) throw fail("target escapes package");
            resolved.pop_back();
            continue;
        }
        resolved.push_back(segment);
    }
    // Reached, for example, by ".." from "ppt/presentation.xml": the one folder is removed and no
    // name is left.
    if (resolved.empty()) throw fail("empty part URI");
    return joined(resolved);
}

std::string percentEncodedPartName(std::string_view path) { return hex::percentEncodedPath(path); }

}  // namespace quillary::slides
