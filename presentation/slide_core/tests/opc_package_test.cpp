/*
 * Checks how an Office package is opened and how the names inside it are resolved. Opening needs
 * the content types table and the package's own relationships, which together give the main part
 * and the presentation format, so faults in either are thrown by the constructor. The
 * relationships of other parts are parsed when first asked for, and the result, map or error, is
 * remembered. The package tests mostly start from one small valid package and replace or remove a
 * single entry by its index.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/testing/zip_builder.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/package_format.h"

namespace quillary::slides {
namespace {

using test_support::zip::storedZIP;
using ZIPEntries = test_support::zip::Entries;

// These two content types tell the formats apart: on the main part, the first gives pptx and the
// second pptm. The file name plays no role.
const std::string kPPTXMain = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
const std::string kPPTMMain = "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml";
const std::string kTransitionalType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Relationship types come with either of two prefixes, transitional or strict. Both must lead to
// the same short name, such as officeDocument, or strict packages would have no main part.
const std::string kStrictType = "http://purl.oclc.org/ooxml/officeDocument/relationships/";

std::string contentTypes(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" +
           entries + "</Types>";
}

std::string relationships(const std::string& entries) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + entries +
           "</Relationships>";
}

// The values go in unescaped, so they must not contain quotes, ampersands or angle brackets. extra
// follows the closing quote of Target directly and therefore has to begin with a space.
std::string relationship(const std::string& id, const std::string& type, const std::string& target,
                         const std::string& extra = "") {
    return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"" + extra + "/>";
}

// Has to stay below kPPTXMain: strings at namespace scope in one source file are initialised in
// the order they are defined, and this one reads the other.
const std::string kStandardTypes =
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"" + kPPTXMain + "\"/>";

// A small valid PPTX package, with extra entries and a replaceable slide relationships part.
ZIPEntries basicPackage(const std::string& slideRelationships = relationships("")) {
    // The order matters. Tests replace or erase entry 0 (content types) and entry 1 (package
    // relationships) by index, and one reads part 3 as the slide. The name with a real space is
    // there to be reached through %20, and the last entry is a folder, which is not a part.
    return {
        {"[Content_Types].xml", contentTypes(kStandardTypes)},
        {"_rels/.rels", relationships(relationship("rId1", kTransitionalType + "officeDocument", "ppt/presentation.xml"))},
        {"ppt/presentation.xml", "<p/>"},
        {"ppt/slides/slide1.xml", "<s/>"},
        {"ppt/slides/_rels/slide1.xml.rels", slideRelationships},
        {"ppt/media/image1.png", "png"},
        {"ppt/slides/media/a b.png", "png"},
        {"ppt/x.xml", "<x/>"},
        {"ppt/media/", ""},
    };
}

// The payloads are stored uncompressed, so both sizes of a part are equal. Faults in the content
// types or the package relationships are thrown from this call.
OPCPackage open(const ZIPEntries& entries) { return OPCPackage(SharedBytes(storedZIP(entries))); }

// Returns the SlideError a call throws, so that tests can compare it by value. If nothing is
// thrown, the failure is recorded and stalePlan is returned, because a function with a result
// cannot use the fatal assertions; none of the calls passed in is expected to give that error.
// Other exception types pass through to the test.
template <class Call>
SlideError failure(Call&& call) {
    try {
        call();
    } catch (const SlideError& error) {
        return error;
    }
    ADD_FAILURE() << "no failure";
    return SlideError::stalePlan();
}

// ---- Names ---------------------------------------------------------------------------------------

TEST(OpcNamesTest, RelationshipsPathOfPartsAndPackage) {
    // The empty string stands for the package itself: no folder and no name leave just _rels/ and
    // .rels.
    EXPECT_EQ(relationshipsPath(""), "_rels/.rels");
    // The _rels folder goes beside the part and not at the root, and .rels is added after the full
    // name, extension included.
    EXPECT_EQ(relationshipsPath("ppt/slides/slide1.xml"), "ppt/slides/_rels/slide1.xml.rels");
    EXPECT_EQ(relationshipsPath("a.xml"), "_rels/a.xml.rels");
}

TEST(OpcNamesTest, TargetResolutionExamples) {
    struct Case {
        std::string target;
        std::string source;
        std::string expected;
    };
    // A relative target starts in the folder of its source, a leading slash at the package root.
    // The fragment is cut first, so the dots in #a/../../b are never treated as folders. Percent
    // codes are decoded before dot segments are applied: %2e%2e/x.xml from ppt/slides gives
    // ppt/x.xml. In a//b/./c/../d.xml the empty and single-dot segments vanish and the double dot
    // removes c, leaving a/b/d.xml.
    const std::vector<Case> cases = {
        {"../media/image1.png", "ppt/slides/slide1.xml", "ppt/media/image1.png"},
        {"/ppt/media/image1.png", "ppt/slides/slide1.xml", "ppt/media/image1.png"},
        {"/ppt/media/image1.png", "", "ppt/media/image1.png"},
        {"../media/image1.png#fragment", "ppt/slides/slide1.xml", "ppt/media/image1.png"},
        {"media/a%20b.png", "ppt/slides/slide1.xml", "ppt/slides/media/a b.png"},
        {"%2e%2e/x.xml", "ppt/slides/slide1.xml", "ppt/x.xml"},
        {"./slide2.xml", "ppt/slides/slide1.xml", "ppt/slides/slide2.xml"},
        {"a//b/./c/../d.xml", "", "a/b/d.xml"},
        {"\xC3\xA9.xml", "", "\xC3\xA9.xml"},
        {"%C3%A9.xml", "", "\xC3\xA9.xml"},
        // A fragment alone names the source part itself, not its folder.
        {"#_ftn1", "ppt/slides/slide1.xml", "ppt/slides/slide1.xml"},
        {"#", "ppt/slides/slide1.xml", "ppt/slides/slide1.xml"},
        {"#a/../../b", "ppt/slides/slide1.xml", "ppt/slides/slide1.xml"},
        {"slide2.xml#_ftn1", "ppt/slides/slide1.xml", "ppt/slides/slide2.xml"},
        {"/ppt/x.xml#", "ppt/slides/slide1.xml", "ppt/x.xml"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.target);
        EXPECT_EQ(resolveRelationshipTarget(testCase.target, testCase.source), testCase.expected);
    }
}

TEST(OpcNamesTest, TargetResolutionFailures) {
    struct Case {
        std::string target;
        std::string source;
        std::string detail;
    };
    // From ppt/slides, two steps up reach the root and the third escapes. A fragment alone needs a
    // source part to name, so with the package as source it ends as an empty URI. A question mark
    // is refused even inside a fragment. Reserved characters have two errors: written plainly they
    // make the URI invalid, while encoded as %3A, %3F, %23 or %00 they make the encoding invalid.
    // The string with a null byte is given its length, since it would otherwise stop after a.
    const std::vector<Case> cases = {
        {"../x.xml", "", "target escapes package"},
        {"%2E%2E/x.xml", "a.xml", "target escapes package"},
        {"../../../x.xml", "ppt/slides/slide1.xml", "target escapes package"},
        {".", "", "empty part URI"},
        {"./", "", "empty part URI"},
        {"#only", "", "empty part URI"},
        {"#", "", "empty part URI"},
        {"#a?b", "ppt/slides/slide1.xml", "invalid internal URI"},
        {"http://example.com/a.png", "ppt/slides/slide1.xml", "invalid internal URI"},
        {"a\\b.xml", "", "invalid internal URI"},
        {std::string("a\0b", 3), "", "invalid internal URI"},
        {"a.xml?query", "", "invalid internal URI"},
        {"a%2.xml", "", "invalid URI encoding"},
        {"a%zz.xml", "", "invalid URI encoding"},
        {"a%", "", "invalid URI encoding"},
        {"%FF.xml", "", "invalid URI encoding"},
        {"a%3Ab.xml", "", "invalid URI encoding"},
        {"a%3Fb.xml", "", "invalid URI encoding"},
        {"a%23b.xml", "", "invalid URI encoding"},
        {"a%00b.xml", "", "invalid URI encoding"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.target);
        // The error names the source of the relationship, not the target, because the target is
        // what could not be resolved.
        EXPECT_EQ(failure([&] { resolveRelationshipTarget(testCase.target, testCase.source); }),
                  SlideError::invalidRelationship(testCase.source, testCase.detail));
    }
}

TEST(OpcNamesTest, PercentEncodedNamesResolveBack) {
    // Slashes and the marks - . _ ~ stay as they are. The space becomes %20, and é is encoded byte
    // by byte from its UTF-8 form as %C3%A9.
    EXPECT_EQ(percentEncodedPartName("ppt/media/a b\xC3\xA9-._~.png"), "ppt/media/a%20b%C3%A9-._~.png");
    // The name with a bare percent sign matters most: left unencoded, %.x would be refused as a
    // broken code when resolved.
    for (std::string name : {"ppt/slides/slide1.xml", "ppt/media/a b.png", "\xC3\xA9/%.xml", "x+y (1).png"})
        EXPECT_EQ(resolveRelationshipTarget(percentEncodedPartName(name), ""), name);
    // Encoding succeeds here, but the resolver refuses %3F and %23, so a part whose name holds a
    // question mark or a hash cannot be reached through a relationship.
    for (std::string name : {"a?b.xml", "a#b.xml"})
        EXPECT_EQ(failure([&] { resolveRelationshipTarget(percentEncodedPartName(name), ""); }),
                  SlideError::invalidRelationship("", "invalid URI encoding"));
}

// ---- Packages ------------------------------------------------------------------------------------

TEST(OpcPackageTest, OpensAPackageAndResolvesItsRelationships) {
    // The ids are deliberately out of order, and the five entries cover an encoded target, an
    // external one, an empty type, a type outside the known prefixes and a fragment.
    auto package = open(basicPackage(relationships(
        relationship("rId2", kTransitionalType + "image", "../media/image1.png") +
        relationship("rId1", kTransitionalType + "image", "media/a%20b.png") +
        relationship("rId3", kTransitionalType + "hyperlink", "http://example.com/a:b", " TargetMode=\"External\"") +
        relationship("rId4", "", "../x.xml", " TargetMode=\"Internal\"") +
        relationship("rId5", "urn:custom/type", "../x.xml#part"))));
    EXPECT_EQ(package.mainPart(), "ppt/presentation.xml");
    EXPECT_EQ(package.format(), PresentationFormat::pptx);

    auto slide = package.relationships("ppt/slides/slide1.xml");
    ASSERT_EQ(slide->size(), 5u);
    // Document order, whatever the ids.
    EXPECT_EQ(slide->all()[0].id, "rId2");
    EXPECT_EQ(slide->all()[1].id, "rId1");
    EXPECT_EQ(slide->find("rId1")->path, "ppt/slides/media/a b.png");
    EXPECT_EQ(slide->find("rId2")->type, "image");
    // First means first in the document: rId2 comes before rId1, although both are images.
    EXPECT_EQ(slide->firstOfType("image")->id, "rId2");
    const Relationship* external = slide->find("rId3");
    EXPECT_TRUE(external->isExternal());
    // An external target is kept as written. It is not resolved, so its scheme and colon, which an
    // internal target may not have, are accepted.
    EXPECT_EQ(external->target, "http://example.com/a:b");
    EXPECT_EQ(slide->find("rId4")->type, "");
    // Without a known prefix the whole type is kept; it is not cut at its last slash.
    EXPECT_EQ(slide->find("rId5")->type, "urn:custom/type");
    EXPECT_EQ(slide->find("rId5")->path, "ppt/x.xml");
    // Parsed once: the same map answers again, also for a copy of the package.
    OPCPackage copy = package;
    // Comparing the pointers, not the contents, proves that the copy shares the parsed map and
    // does not parse again.
    EXPECT_EQ(copy.relationships("ppt/slides/slide1.xml").get(), slide.get());
    // A part without relationships has none.
    EXPECT_TRUE(package.relationships("ppt/x.xml")->empty());
}

// Word processors and slide tools write notes and footnotes as internal targets of a fragment
// alone; they point into the slide itself and must not fail the slide's relationships.
TEST(OpcPackageTest, FragmentOnlyTargetsNameTheirOwnPart) {
    auto package = open(basicPackage(relationships(
        relationship("rId1", kTransitionalType + "image", "../media/image1.png") +
        relationship("rId2", kTransitionalType + "hyperlink", "#_ftn1") +
        relationship("rId3", kTransitionalType + "hyperlink", "#", " TargetMode=\"Internal\"") +
        relationship("rId4", kTransitionalType + "slide", "../x.xml#_ftn1"))));
    auto slide = package.relationships("ppt/slides/slide1.xml");
    ASSERT_EQ(slide->size(), 4u);
    EXPECT_EQ(slide->find("rId1")->path, "ppt/media/image1.png");
    EXPECT_EQ(slide->find("rId2")->path, "ppt/slides/slide1.xml");
    // The target stays as written next to the resolved path, so the fragment is still available to
    // a caller who needs it.
    EXPECT_EQ(slide->find("rId2")->target, "#_ftn1");
    EXPECT_FALSE(slide->find("rId2")->isExternal());
    EXPECT_EQ(slide->find("rId3")->path, "ppt/slides/slide1.xml");
    EXPECT_EQ(slide->find("rId4")->path, "ppt/x.xml");
}

TEST(OpcPackageTest, RelationshipFailures) {
    // Errors name one of two parts. Faults in the XML entries themselves are reported against this
    // relationships part; a target that cannot be resolved is reported against the slide that owns
    // it.
    const std::string relsPart = "ppt/slides/_rels/slide1.xml.rels";
    struct Case {
        const char* label;
        std::string rels;
        SlideError expected;
    };
    // Ids are compared as Unicode text, not as bytes: é as one code point (C3 A9) and as e with a
    // combining accent (CC 81) are the same id, so the second entry is a duplicate. TargetMode is
    // case-sensitive, so internal in lower case is refused.
    const std::vector<Case> cases = {
        {"duplicate ids",
         relationships(relationship("rId1", "t", "../x.xml") + relationship("rId1", "t", "../x.xml")),
         SlideError::invalidRelationship(relsPart, "malformed or duplicate relationship")},
        {"ids equal as Unicode text",
         relationships(relationship("caf\xC3\xA9", "t", "../x.xml") + relationship("cafe\xCC\x81", "t", "../x.xml")),
         SlideError::invalidRelationship(relsPart, "malformed or duplicate relationship")},
        {"missing id", relationships("<Relationship Type=\"t\" Target=\"../x.xml\"/>"),
         SlideError::invalidRelationship(relsPart, "malformed or duplicate relationship")},
        {"empty target", relationships(relationship("rId1", "t", "")),
         SlideError::invalidRelationship(relsPart, "malformed or duplicate relationship")},
        {"foreign element", relationships("<Other xmlns=\"urn:x\" Id=\"a\" Type=\"t\" Target=\"x\"/>"),
         SlideError::invalidRelationship(relsPart, "malformed or duplicate relationship")},
        {"wrong root", "<Relationships/>", SlideError::invalidRelationship(relsPart, "invalid root")},
        {"target mode", relationships(relationship("rId1", "t", "../x.xml", " TargetMode=\"internal\"")),
         SlideError::invalidRelationship(relsPart, "invalid TargetMode")},
        {"escaping target", relationships(relationship("rId1", "t", "../../../x.xml")),
         SlideError::invalidRelationship("ppt/slides/slide1.xml", "target escapes package")},
        {"absolute URI internal", relationships(relationship("rId1", "t", "http://example.com/")),
         SlideError::invalidRelationship("ppt/slides/slide1.xml", "invalid internal URI")},
        {"missing target part", relationships(relationship("rId1", "t", "../media/none.png")),
         SlideError::missingPart("ppt/media/none.png")},
        {"not XML", "<Relationships", SlideError::invalidXML(relsPart, "")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // Opening has to succeed although the slide's relationships are broken: this call is
        // outside failure(), and the slide's part is not parsed until it is asked for.
        auto package = open(basicPackage(testCase.rels));
        SlideError error = failure([&] { package.relationships("ppt/slides/slide1.xml"); });
        // The text of an XML error depends on the parser, so just the kind is compared. The
        // repeated call further down still has to return an equal error, text included.
        if (testCase.expected.kind() == SlideError::Kind::invalidXML)
            EXPECT_EQ(error.kind(), SlideError::Kind::invalidXML);
        else
            EXPECT_EQ(error, testCase.expected);
        // Remembered, and reported again.
        EXPECT_EQ(failure([&] { package.relationships("ppt/slides/slide1.xml"); }), error);
    }
}

// A picture whose part is missing costs that picture only: the image relationship is kept with
// its resolved name and marked missing; a missing target of any other type still refuses.
TEST(OpcPackageTest, AMissingImagePartIsKeptAsMissing) {
    auto package =
        open(basicPackage(relationships(relationship("rId1", kTransitionalType + "image", "../media/none.png") +
                                        relationship("rId2", "t", "../x.xml"))));
    // The call returns a map where a missing target of another type would throw, so the slide's
    // remaining relationships stay usable.
    auto map = package.relationships("ppt/slides/slide1.xml");
    const Relationship* image = map->find("rId1");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->type, "image");
    EXPECT_EQ(image->path, "ppt/media/none.png");
    EXPECT_TRUE(image->isMissing);
    EXPECT_FALSE(image->isExternal());
    EXPECT_FALSE(map->find("rId2")->isMissing);

    // The same situation with the type media: the lookup fails as a whole, and the error gives the
    // resolved part name and not the slide.
    auto other =
        open(basicPackage(relationships(relationship("rId1", kTransitionalType + "media", "../media/none.mp4"))));
    EXPECT_EQ(failure([&] { other.relationships("ppt/slides/slide1.xml"); }),
              SlideError::missingPart("ppt/media/none.mp4"));
}

TEST(OpcPackageTest, SameIdInTwoPartsIsFine) {
    ZIPEntries entries = basicPackage(relationships(relationship("rId1", "t", "../x.xml")));
    // Entry 1 is the package's own relationships part. It and the slide both use rId1 for
    // different targets, which works because ids are unique within one source part, not across the
    // package.
    entries[1].second = relationships(relationship("rId1", kTransitionalType + "officeDocument", "ppt/presentation.xml"));
    auto package = open(entries);
    EXPECT_EQ(package.relationships("")->find("rId1")->path, "ppt/presentation.xml");
    EXPECT_EQ(package.relationships("ppt/slides/slide1.xml")->find("rId1")->path, "ppt/x.xml");
}

TEST(OpcPackageTest, ContentTypesTable) {
    ZIPEntries entries = basicPackage();
    // The extension is in upper case and %31 is the digit 1, so both entries must be normalised
    // before they can match a part.
    entries[0].second = contentTypes(kStandardTypes + "<Default Extension=\"PNG\" ContentType=\"image/png\"/>" +
                                     "<Override PartName=\"/ppt/slides/slide%31.xml\" ContentType=\"slide+xml\"/>");
    auto package = open(entries);
    // The slide also matches the default for xml, application/xml; the override for its exact name
    // wins.
    EXPECT_EQ(package.contentType("ppt/slides/slide1.xml"), "slide+xml");
    EXPECT_EQ(package.contentType("ppt/media/image1.png"), "image/png");
    EXPECT_EQ(package.contentType("ppt/media/IMAGE.Png"), "image/png");
    EXPECT_EQ(package.contentType("_rels/.rels"), "application/vnd.openxmlformats-package.relationships+xml");
    // A name without an extension can match no default, and with no override either it has no
    // content type instead of a guessed one.
    EXPECT_FALSE(package.contentType("ppt/media/noextension"));
    // Extensions are stored in lower case, so PNG is found under png. Lookups lower the extension
    // too, which is why IMAGE.Png matched above.
    EXPECT_EQ(package.defaults().count("png"), 1u);

    auto parts = package.packageParts();
    ASSERT_EQ(parts.size(), 8u);  // the folder entry is left out
    EXPECT_EQ(parts[0].path, "[Content_Types].xml");
    // Parts come in archive order, so index 3 is the fourth entry of the basic package.
    EXPECT_EQ(parts[3].path, "ppt/slides/slide1.xml");
    EXPECT_EQ(parts[3].contentType, "slide+xml");
    // The text <s/> is 4 bytes long, and since it is stored uncompressed both sizes are 4.
    EXPECT_EQ(parts[3].expandedSize, 4);
    EXPECT_EQ(parts[3].compressedSize, 4);
}

TEST(OpcPackageTest, ContentTypesFailures) {
    struct Case {
        const char* label;
        std::string types;
        SlideError expected;
    };
    // Duplicates are found after normalising: PNG and png become one extension, and
    // /ppt/./presentation.xml becomes the name that the standard types already override. An
    // override that climbs out of the package gives the same error as a relationship target, with
    // an empty source. Cases that need a different main type leave out the standard types, since
    // adding a second override for the main part would be a duplicate.
    const std::vector<Case> cases = {
        {"PNG and png",
         contentTypes(kStandardTypes + "<Default Extension=\"PNG\" ContentType=\"a\"/><Default Extension=\"png\" ContentType=\"b\"/>"),
         SlideError::corruptedPackage("duplicate default content type")},
        {"override through a dot segment",
         contentTypes(kStandardTypes + "<Override PartName=\"/ppt/./presentation.xml\" ContentType=\"b\"/>"),
         SlideError::corruptedPackage("duplicate content type override")},
        {"override without slash",
         contentTypes(kStandardTypes + "<Override PartName=\"ppt/a.xml\" ContentType=\"b\"/>"),
         SlideError::corruptedPackage("invalid content type entry")},
        {"default without type", contentTypes(kStandardTypes + "<Default Extension=\"png\"/>"),
         SlideError::corruptedPackage("invalid content type entry")},
        {"unknown entry", contentTypes(kStandardTypes + "<Other/>"),
         SlideError::corruptedPackage("invalid content type entry")},
        {"foreign namespace", contentTypes(kStandardTypes + "<x:Default xmlns:x=\"urn:x\" Extension=\"a\" ContentType=\"b\"/>"),
         SlideError::corruptedPackage("invalid content type namespace")},
        {"wrong root", "<Types/>", SlideError::corruptedPackage("invalid content types root")},
        {"escaping override", contentTypes("<Override PartName=\"/../a.xml\" ContentType=\"b\"/>"),
         SlideError::invalidRelationship("", "target escapes package")},
        {"PPTM main", contentTypes("<Override PartName=\"/ppt/presentation.xml\" ContentType=\"" + kPPTMMain + "\"/>"),
         SlideError::stalePlan()},
        {"no main type", contentTypes(""), SlideError::unknownFormat()},
        {"other main type", contentTypes("<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/xml\"/>"),
         SlideError::unknownFormat()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        ZIPEntries entries = basicPackage();
        entries[0].second = testCase.types;
        // Here stalePlan marks the case that must succeed; it is not an error to wait for. The
        // package opens and reports pptm, although nothing but the content type of its main part
        // has changed.
        if (testCase.expected == SlideError::stalePlan()) {
            // The format comes from the main part's content type alone.
            EXPECT_EQ(open(entries).format(), PresentationFormat::pptm);
            continue;
        }
        // These errors come from opening the package, before any content type is asked for.
        EXPECT_EQ(failure([&] { open(entries); }), testCase.expected);
    }
}

TEST(OpcPackageTest, MainPartRules) {
    const std::string main = kTransitionalType + "officeDocument";
    struct Case {
        const char* label;
        std::string rels;
        SlideError expected;
    };
    // Exactly one internal officeDocument relationship is required. An external one does not
    // count, so it gives the same message as none at all. If the single target is absent, the
    // error is the missing part and not the rule about the number.
    const std::vector<Case> cases = {
        {"none", relationships(""), SlideError::corruptedPackage("expected one internal officeDocument relationship")},
        {"two",
         relationships(relationship("rId1", main, "ppt/presentation.xml") + relationship("rId2", main, "ppt/x.xml")),
         SlideError::corruptedPackage("expected one internal officeDocument relationship")},
        {"external", relationships(relationship("rId1", main, "http://x/", " TargetMode=\"External\"")),
         SlideError::corruptedPackage("expected one internal officeDocument relationship")},
        {"missing", relationships(relationship("rId1", main, "ppt/none.xml")), SlideError::missingPart("ppt/none.xml")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        ZIPEntries entries = basicPackage();
        entries[1].second = testCase.rels;
        EXPECT_EQ(failure([&] { open(entries); }), testCase.expected);
    }
    ZIPEntries withoutRels = basicPackage();
    // Removes entry 1, the package relationships. A part without relationships simply has an empty
    // map, but the package needs its own to find the main part, so here the absence is an error.
    withoutRels.erase(withoutRels.begin() + 1);
    EXPECT_EQ(failure([&] { open(withoutRels); }), SlideError::missingPart("_rels/.rels"));
    ZIPEntries withoutTypes = basicPackage();
    withoutTypes.erase(withoutTypes.begin());
    EXPECT_EQ(failure([&] { open(withoutTypes); }), SlideError::missingPart("[Content_Types].xml"));
}

TEST(OpcPackageTest, StrictPackageFindsItsMainPartAnywhere) {
    // Nothing lies under ppt here, so the main part can be found only through its relationship.
    // The name is written with %20 in both the override and the target, and each must decode to
    // the stored name with a space, or the part or its content type would not be found.
    ZIPEntries entries = {
        {"[Content_Types].xml",
         contentTypes("<Override PartName=\"/deck/main%20part.xml\" ContentType=\"" + kPPTMMain + "\"/>")},
        {"_rels/.rels",
         relationships(relationship("rId7", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                                    "docProps/core.xml") +
                       relationship("rId1", kStrictType + "officeDocument", "/deck/main%20part.xml"))},
        {"deck/main part.xml", "<p/>"},
        {"docProps/core.xml", "<c/>"},
    };
    auto package = open(entries);
    EXPECT_EQ(package.mainPart(), "deck/main part.xml");
    EXPECT_EQ(package.format(), PresentationFormat::pptm);
    // Package-level types have a prefix of their own, which here includes metadata/, and it is
    // removed as well, leaving the short name.
    EXPECT_EQ(package.relationships("")->find("rId7")->type, "core-properties");
}

TEST(OpcPackageTest, ArchiveErrorsPassThrough) {
    // The bytes begin with PK as a ZIP does but hold no archive. The archive's error reaches the
    // caller as a SlideError, and just its kind is compared.
    EXPECT_EQ(failure([] { OPCPackage(SharedBytes(toBytes("PK not really a zip"))); }).kind(),
              SlideError::Kind::corruptedPackage);
}

}  // namespace
}  // namespace quillary::slides
