/*
 * Follows the relationships of a PPTX or PPTM package from part to part and hands back parsed XML
 * and package paths. The constructor goes from the package to the presentation part, then from its
 * slide list to a map of slide ID to slide path. relatedPart asks partRelationships, which reads
 * the source's .rels part through tree and turns internal targets into package paths with
 * resolveTarget. Trees and relationship lists are cached by path, and tree charges what it reads
 * to one running byte total. Malformed references throw, while an external one asked for through
 * relatedPart leaves a notice.
 */
#include "presentation/presentation_layout/pptx_inheritance.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::layout {

using slides::SlideError;

namespace {

// The officeDocument relationship types the resolver follows, in both forms, with their "/".
bool isOfficeDocumentRelationshipType(std::string_view type) {
    // The character after the base must be "/", so a type that merely begins with the same letters
    // is refused, and so is the bare base.
    for (std::string_view base : {slides::NS::officeDocumentRelationships, slides::NS::strictOfficeDocumentRelationships}) {
        if (type.size() > base.size() && type.starts_with(base) && type[base.size()] == '/') return true;
    }
    return false;
}

// The pieces are views into `path`, so its text must outlive them. Empty segments are dropped:
// "/ppt//slides/" gives "ppt" and "slides", and an empty path gives no pieces.
std::vector<std::string_view> inheritancePathPieces(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

std::string inheritanceJoinedPath(const std::vector<std::string_view>& pieces) {
    std::string joined;
    for (std::string_view piece : pieces) {
        if (!joined.empty()) joined.push_back('/');
        joined.append(piece);
    }
    return joined;
}

int inheritanceHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding as URL components are decoded: a bad escape or bytes that are not UTF-8 fail.
std::optional<std::string> inheritancePercentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            decoded.push_back(text[index]);
            continue;
        }
        // An escape needs two characters after the "%". In "a%4" the sign is at index 1 and the
        // size is 3, so 1 + 2 >= 3 fails the whole text.
        if (index + 2 >= text.size()) return std::nullopt;
        const int high = inheritanceHexDigit(text[index + 1]);
        const int low = inheritanceHexDigit(text[index + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        index += 2;
    }
    // Validity is tested on the finished bytes, because one character may be spread over several
    // escapes: "%E3%81%82" is valid only as all three bytes together.
    if (!utf8::isValid(decoded)) return std::nullopt;
    return decoded;
}

// "ppt/presentation.xml" → "ppt/_rels/presentation.xml.rels"; the package → "_rels/.rels".
std::string inheritanceRelationshipsPath(std::string_view source) {
    if (source.empty()) return "_rels/.rels";
    std::vector<std::string_view> pieces = inheritancePathPieces(source);
    if (pieces.empty()) return "_rels/.rels";
    // Kept in a named string because `pieces` holds views: the text has to stay alive until the
    // join below copies it.
    std::string last = std::string(pieces.back()) + ".rels";
    pieces.pop_back();
    pieces.push_back("_rels");
    pieces.push_back(last);
    return inheritanceJoinedPath(pieces);
}

}  // namespace

PPTXInheritance::PPTXInheritance(const slides::Presentation& presentation, const LayoutOptions& options)
    : presentation_(&presentation), options_(options) {
    const auto format = presentation.sourceFormat;
    // Leaves main_ null and slidePaths_ empty, and the package is not touched.
    if (format != slides::PresentationFormat::pptx && format != slides::PresentationFormat::pptm) return;

    std::optional<std::string> mainPath = relatedPart("", "officeDocument");
    if (!mainPath) throw SlideError::corruptedPackage("プレゼンテーションの参照がありません");
    main_ = tree(*mainPath, "presentation");
    // The reference stays good while other lists are cached, since inserting into a std::map does
    // not move its existing entries.
    const std::vector<Relationship>& relationships = partRelationships(*mainPath);

    const InheritanceXML* list = main_->child("sldIdLst");
    if (!list) return;
    for (const InheritanceXML* entry : list->childrenNamed("sldId")) {
        std::optional<std::string_view> id = entry->attribute("id");
        std::optional<std::string_view> relationshipID = entry->relationshipAttribute("id");
        // `id` is the slide's own ID and `relationshipID` the link to its part. An entry lacking
        // either is passed over, not treated as an error.
        if (!id || !relationshipID) continue;
        auto match = std::find_if(relationships.begin(), relationships.end(), [&](const Relationship& relationship) {
            return relationship.id == *relationshipID && relationship.type == "slide";
        });
        // A slide whose relationship is missing, of another type or external gets no path. If a
        // slide ID occurs twice, the later entry replaces the earlier one.
        if (match != relationships.end() && match->path) slidePaths_[std::string(*id)] = *match->path;
    }
}

std::shared_ptr<const InheritanceXML> PPTXInheritance::tree(const std::string& path,
                                                            std::optional<std::string_view> expectedRoot) {
    if (auto cached = trees_.find(path); cached != trees_.end()) return cached->second;
    Bytes data = presentation_->partData(path);
    const auto size = static_cast<std::int64_t>(data.size());
    // The remaining allowance is compared with the size, so no sum can overflow before the check.
    // With a limit of 100 and 70 already read, a part of 30 passes and one of 31 fails.
    if (size > maxPartBytes || options_.maxFileBytes - xmlBytes_ < size)
        throw LayoutError::limitExceeded("継承XMLの合計サイズ");
    xmlBytes_ += size;
    ++readCounts_.parts;
    std::shared_ptr<const InheritanceXML> root = InheritanceXML::parse(data, path);
    if (expectedRoot && (root->name() != *expectedRoot || !root->inDrawingNamespaces()))
        throw SlideError::invalidXML(path, "継承パーツの種類が不正です");
    // Stored only after the parse and root check have succeeded, so a failed part is never served
    // from the cache. Raw pointers into a tree rely on this map keeping it alive.
    trees_.emplace(path, root);
    return root;
}

const std::vector<PPTXInheritance::Relationship>& PPTXInheritance::partRelationships(const std::string& source) {
    if (auto cached = relationships_.find(source); cached != relationships_.end()) return cached->second;
    const std::string relationshipPath = inheritanceRelationshipsPath(source);
    const auto& parts = presentation_->packageParts;
    const bool present = std::any_of(parts.begin(), parts.end(),
                                     [&](const slides::PackagePart& part) { return part.path == relationshipPath; });
    // A part without a .rels part simply has no relationships. The operator[] stores that empty
    // list, so the package part list is not searched again for this source.
    if (!present) return relationships_[source];

    std::shared_ptr<const InheritanceXML> root = tree(relationshipPath);
    if (root->name() != "Relationships" || root->namespaceURI() != slides::NS::packageRelationships)
        throw SlideError::invalidRelationship(source, "参照パーツの種類が不正です");

    std::vector<Relationship> kept;
    std::vector<std::string_view> seenIDs;
    for (const InheritanceXML* entry : root->children()) {
        if (entry->name() != "Relationship" || entry->namespaceURI() != slides::NS::packageRelationships) continue;
        std::optional<std::string_view> id = entry->attribute("Id");
        // The three lookups form a chain: a missing or repeated Id suppresses Type, and a missing
        // Type suppresses Target. The single test on `target` below therefore catches every one of
        // these cases.
        const bool fresh = id && std::find(seenIDs.begin(), seenIDs.end(), *id) == seenIDs.end();
        std::optional<std::string_view> type = fresh ? entry->attribute("Type") : std::nullopt;
        std::optional<std::string_view> target = type ? entry->attribute("Target") : std::nullopt;
        if (!target) throw SlideError::invalidRelationship(source, "継承参照のID・種類・対象が不正です");
        seenIDs.push_back(*id);
        // Other relationship types are dropped only after their attributes and ID were checked, so
        // a malformed or duplicate entry fails the list even when its type would be ignored.
        if (!isOfficeDocumentRelationshipType(*type)) continue;

        Relationship relationship;
        relationship.id = std::string(*id);
        std::vector<std::string_view> typePieces = inheritancePathPieces(*type);
        relationship.type = typePieces.empty() ? std::string() : std::string(typePieces.back());
        // An external target is never resolved, since a web address contains ":" and resolveTarget
        // would reject it. Its entry is kept without a path, which lets relatedPart tell
        // "external" from "absent".
        if (entry->attribute("TargetMode") != std::optional<std::string_view>("External"))
            relationship.path = resolveTarget(*target, source);
        kept.push_back(std::move(relationship));
    }
    return relationships_[source] = std::move(kept);
}

std::optional<std::string> PPTXInheritance::relatedPart(const std::string& source, std::string_view type) {
    const Relationship* found = nullptr;
    // The search goes on after the first match so that a second one is noticed. Picking either of
    // two layouts or themes would be arbitrary, so that case throws.
    for (const Relationship& relationship : partRelationships(source)) {
        if (relationship.type != type) continue;
        if (found) throw SlideError::invalidRelationship(source, std::string(type) + " の参照が複数あります");
        found = &relationship;
    }
    if (!found) return std::nullopt;
    if (!found->path) {
        addNotice("layout.inheritanceReference",
                  "外部の " + std::string(type) + " は取得せず、継承を未解決として扱います。");
        return std::nullopt;
    }
    return found->path;
}

std::string PPTXInheritance::resolveTarget(std::string_view target, std::string_view source) {
    const std::string sourceText(source);
    // A fragment alone ("#_ftn1", a link to a footnote or bookmark) names a place in the source
    // part itself, as the package core reads it.
    if (target.starts_with('#')) {
        std::vector<std::string_view> pieces = inheritancePathPieces(source);
        if (pieces.empty()) throw SlideError::invalidRelationship(sourceText, "継承参照が空です");
        return inheritanceJoinedPath(pieces);
    }
    std::optional<std::string> decoded = inheritancePercentDecoded(target);
    // The check runs on the decoded text, so an escaped "%5C" or "%23" is refused just like the
    // plain character. The explicit length 5 is needed to include the NUL, at which a plain C
    // string would end.
    if (!decoded || decoded->find_first_of(std::string_view(":\\#?\0", 5)) != std::string::npos)
        throw SlideError::invalidRelationship(sourceText, "継承参照のパスが不正です");

    std::vector<std::string_view> pieces;
    if (!decoded->starts_with("/")) {
        pieces = inheritancePathPieces(source);
        // Drops the file name, leaving the source's folder. From "ppt/slides/slide1.xml", the
        // target "../slideLayouts/slideLayout1.xml" starts at "ppt/slides", goes up to "ppt" and
        // ends as "ppt/slideLayouts/slideLayout1.xml".
        if (!pieces.empty()) pieces.pop_back();
    }
    for (std::string_view piece : inheritancePathPieces(*decoded)) {
        if (piece == ".") continue;
        if (piece == "..") {
            // Going up from the package root is an error and is not clamped to the root, so a
            // returned path cannot climb out of the package.
            if (pieces.empty()) throw SlideError::invalidRelationship(sourceText, "継承参照がパッケージ外です");
            pieces.pop_back();
            continue;
        }
        pieces.push_back(piece);
    }
    if (pieces.empty()) throw SlideError::invalidRelationship(sourceText, "継承参照が空です");
    return inheritanceJoinedPath(pieces);
}

void PPTXInheritance::addNotice(std::string code, std::string message, std::optional<std::string> elementID) {
    // The current slide ID is part of the notice, so the duplicate test below treats the same
    // message on two slides as two notices.
    LayoutNotice notice(std::move(code), std::move(message), slideID_, std::move(elementID));
    if (std::find(notices_.begin(), notices_.end(), notice) != notices_.end()) return;
    notices_.push_back(std::move(notice));
}

}  // namespace quillary::layout
