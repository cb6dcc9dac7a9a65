// Slide comments of the legacy format with their authors. Comment parts of other formats (the
// modern threaded comments) are kept with their references and not interpreted.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_pptx/reader/pptx_namespaces.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

namespace {

// Both fields are optional so that a missing attribute stays distinct from an empty one.
struct Author {
    std::optional<std::string> name;
    std::optional<std::string> initials;
};

// Copies the view into an owned string, so the value outlives the parsed tree it came from.
std::optional<std::string> text(std::optional<std::string_view> value) {
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// The relationships of the types, ordered by id text (so "rId10" before "rId2").
std::vector<const Relationship*> sortedOfTypes(const RelationshipMap& relationships,
                                               std::initializer_list<std::string_view> types) {
    // Holds pointers into the given map, which must therefore outlive the result.
    std::vector<const Relationship*> found;
    for (const Relationship& relationship : relationships)
        if (std::find(types.begin(), types.end(), relationship.type) != types.end()) found.push_back(&relationship);
    std::stable_sort(found.begin(), found.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    return found;
}

}  // namespace

// Works in two passes: authors are collected through the main part's relationships, then the
// slide's comment parts are read and matched against them by author id. `part` only names the
// source in relationship errors, and `slideID` only tags warnings.
PPTXReader::SlideComments PPTXReader::readComments(const RelationshipMap& slideRelationships, std::string_view part,
                                                   std::string_view slideID) const {
    SlideComments result;
    const auto commentParts =
        sortedOfTypes(slideRelationships, {"comments", "comment", pptx::ns::modernCommentsRelationship});
    // Leaves before any author part is parsed, so a damaged author list cannot fail a slide that
    // has no comments.
    if (commentParts.empty()) return result;

    // Every author part first: comments of one part may name authors of another.
    std::map<std::string, Author, std::less<>> authors;
    // Kept in a local because the sorted list below points into this map.
    const auto presentationRelationships = relationships(package_.mainPart());
    for (const Relationship* authorPart : sortedOfTypes(*presentationRelationships, {"commentAuthors"})) {
        // Must come before the path is dereferenced, as an external target is not a part of this
        // package.
        if (authorPart->isExternal()) throw SlideError::invalidRelationship(std::string(part), "外部commentAuthors");
        const std::string& path = *authorPart->path;
        const MarkupNodePtr root = parsePart(path);
        // An author part with another root is described but yields no authors; comments that name
        // them end in the unresolved author warning below.
        if (root->name() != "cmAuthorLst" || !root->isPresentationML()) {
            result.descriptors.push_back(describe(*root, *relationships(path), path));
            continue;
        }
        for (const auto& entry : root->content()) {
            const MarkupNode* author = entry.nodePointer();
            if (!author || author->name() != "cmAuthor" || !author->isPresentationML()) continue;
            const auto id = author->attribute("id");
            // The map spans all author parts, so an id repeated in a second part is refused too: a
            // comment names its author by id alone. The parse test comes first, so *id is only
            // reached for an id that parsed.
            if (!pptx::parseUnsigned32(id) || authors.contains(*id))
                throw SlideError::corruptedPackage("comment作者ID不正または重複");
            authors.emplace(std::string(*id),
                            Author{text(author->attribute("name")), text(author->attribute("initials"))});
        }
    }

    for (const Relationship* commentPart : commentParts) {
        if (commentPart->isExternal()) throw SlideError::invalidRelationship(std::string(part), "外部comments");
        const std::string& path = *commentPart->path;
        const MarkupNodePtr root = parsePart(path);
        // Recorded before the root is tested, so a part that is not interpreted still keeps its
        // description and references.
        result.descriptors.push_back(describe(*root, *relationships(path), path));
        if (root->name() != "cmLst" || !root->isPresentationML()) {
            warn(SlideWarning::Code::unsupportedContent, path, root->name(),
                 "このコメント形式の意味は未解釈です。XMLと参照を保持します", std::nullopt, slideID);
            continue;
        }
        // Starts anew for each part, so an author and index pair must be unique within one part
        // but may recur in another.
        std::set<std::string, std::less<>> identities;
        for (const auto& entry : root->content()) {
            const MarkupNode* comment = entry.nodePointer();
            if (!comment || comment->name() != "cm" || !comment->isPresentationML()) continue;
            checkCancellation();
            const auto authorID = comment->attribute("authorId");
            const auto index = comment->attribute("idx");
            const MarkupNode* body = nullptr;
            // The first matching text child is the body.
            for (const auto& childEntry : comment->content()) {
                const MarkupNode* child = childEntry.nodePointer();
                if (child && child->name() == "text" && child->isPresentationML()) {
                    body = child;
                    break;
                }
            }
            // Author id, index and body are required, while position and date are not. The insert
            // comes last, so only complete comments are registered. The slash keeps pairs apart:
            // author 1 with index 23 gives "1/23", author 12 with index 3 gives "12/3".
            if (!pptx::parseUnsigned32(authorID) || !pptx::parseUnsigned32(index) || !body ||
                !identities.insert(std::string(*authorID) + "/" + std::string(*index)).second)
                throw SlideError::corruptedPackage("commentの必須値・identityが不正");

            SlideComment record;
            if (const MarkupNodePtr position = comment->childNamed("pos")) {
                auto coordinate = [&](std::string_view name, std::string_view label) -> std::optional<double> {
                    const auto value = parseNumber(position->attribute(name), path, label);
                    // Stored coordinates are scaled by one eighth, so x="80" becomes 10.0. Without
                    // a parsed number the coordinate stays absent and does not become 0.
                    return value ? std::optional<double>(*value * 0.125) : std::nullopt;
                };
                record.x = coordinate("x", "comment x");
                record.y = coordinate("y", "comment y");
            }
            // The index alone does not identify a comment, since two authors may both have index
            // 1; pair it with authorID and part.
            record.id = std::string(*index);
            record.authorID = std::string(*authorID);
            // An unknown author is not an error. The record keeps its authorID without name or
            // initials, and a warning is added.
            if (auto author = authors.find(*authorID); author != authors.end()) {
                record.authorName = author->second.name;
                record.authorInitials = author->second.initials;
            } else {
                warn(SlideWarning::Code::unsupportedContent, path, "cm", "コメント作者の参照が未解決です", std::nullopt,
                     slideID);
            }
            record.dateTime = text(comment->attribute("dt"));
            record.text = body->textContent();
            record.part = path;
            // Holds the whole element, including the children that the record has no field for and
            // that the loop below reports.
            record.rawXML = comment->xmlString();
            for (const auto& childEntry : comment->content()) {
                const MarkupNode* child = childEntry.nodePointer();
                // The namespace counts as well as the name, so a child called "text" from a
                // foreign namespace is still reported.
                if (!child || (child->isPresentationML() && (child->name() == "text" || child->name() == "pos")))
                    continue;
                warn(SlideWarning::Code::unsupportedContent, path, child->name(), "コメントの追加属性はXMLで保持します",
                     std::nullopt, slideID);
            }
            // Comments end up in document order within a part, and the parts follow the text order
            // of their relationship ids.
            result.comments.push_back(std::move(record));
        }
    }
    return result;
}

}  // namespace quillary::slides
