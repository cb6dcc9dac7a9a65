/*
 * Checks a PPTX save from three sides: what a whole save returns or refuses, the part store the
 * save is built on, and the naming rule for relationships parts. The save tests mostly go through
 * one helper that runs a fresh writer to the end, while the store tests drive a writer step by
 * step and read its state back. A presentation made with newPresentation has no kept package, one
 * made with keptPresentation stands on bytes built here, and that difference decides which branch
 * a save takes. Source parts have to be placed in a writer before it can load, replace or
 * redeclare them.
 */
#include "presentation/slide_pptx/writer/pptx_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "base/testing/zip_builder.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"
#include "presentation/slide_pptx/writer/reference_inventory.h"
#include "presentation/slide_pptx/writer/tests/writer_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;
using testing::PPTXBuilder;

// Expected in both directions between pptx and pptm, and also when the presentation no longer
// knows which format it was read as.
constexpr const char* kFormatChange =
    "既存PPTX/PPTMの形式を変更できません。マクロや関連パーツの削除は明示的な変換が必要です";
constexpr const char* kSigned = "署名付き文書は編集保存できません";
constexpr const char* kTheme = "既存テーマの書き換えは未対応です";

// Matches twoSlidePackage in slide IDs and texts. Both shapes carry ID 2, which validation accepts
// because the slides differ; a repeated slide ID is refused.
std::vector<Slide> twoSlides() {
    return {Slide("256", "One", {textShape("2", "Hello")}), Slide("257", "Two", {textShape("2", "World")})};
}

// The signed variant adds an empty Signature element and an origin part of zero bytes. Nothing in
// them could verify, so the tests rest on the presence of these parts and their relationship, not
// on a valid signature.
Bytes twoSlidePackage(bool signedPackage) {
    PPTXBuilder builder;
    builder.addSlide(testing::textShape(2, "Hello"));
    builder.addSlide(testing::textShape(2, "World"));
    if (signedPackage) {
        builder.setPart("_xmlsignatures/sig1.xml", "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/>",
                        "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml");
        // The empty source name stands for the package itself, the same convention by which
        // relationshipsSourcePart answers "" for "_rels/.rels".
        builder.addRelationship("",
                                "http://schemas.openxmlformats.org/package/2006/relationships/digital-signature/origin",
                                "_xmlsignatures/origin.sigs");
        builder.setPart("_xmlsignatures/origin.sigs", Bytes{},
                        "application/vnd.openxmlformats-package.digital-signature-origin");
    }
    return builder.build(true);
}

// Each call gets its own writer, since warnings, the name counter and stored parts all gather in
// the writer. Tests that record something before saving have to build the writer themselves.
WriteResult save(const Presentation& presentation, PresentationFormat format, WriteOptions options = {}) {
    PPTXWriter writer(presentation, format, options);
    return writer.writePackage();
}

// ---- The save tree -------------------------------------------------------------------------

TEST(PPTXWriterSave, UnchangedKeptPackageAnswersItsSourceBytes) {
    // A signed package may be saved as long as nothing changed, because its own bytes are handed
    // back. The refusal of signed documents applies to changed ones, as RefusalsOfTheSaveTree
    // shows.
    for (const bool signedPackage : {false, true}) {
        for (const PresentationFormat format : {PresentationFormat::pptx, PresentationFormat::pptm}) {
            SCOPED_TRACE(std::string(rawValue(format)) + (signedPackage ? " signed" : ""));
            const Bytes source = twoSlidePackage(signedPackage);
            const Presentation presentation = keptPresentation(source, twoSlides(), format);
            // strict on: an unchanged save records nothing that could refuse it
            const WriteResult result = save(presentation, format, WriteOptions{true, true});
            // Compares the archives byte for byte rather than part by part. Unpacking and zipping
            // again could alter compression or entry order while every part stayed equal, and this
            // would notice it.
            EXPECT_TRUE(std::ranges::equal(result.data.view(), source));
            EXPECT_TRUE(result.warnings.empty());
        }
    }
}

TEST(PPTXWriterSave, UnchangedTestIgnoresClonesThatAreNotOnSlides) {
    Presentation presentation = keptPresentation(twoSlidePackage(false), twoSlides(), PresentationFormat::pptx);
    SlideClone clone;
    clone.slidePath = "ppt/slides/tvclone-300-1.xml";
    // The text is not well-formed XML and no slide has the ID 300. If the save parsed this part,
    // packed it or counted it as a change, the source bytes would not come back.
    clone.parts[clone.slidePath] = toBytes("<broken");
    presentation.slideClones["300"] = clone;
    const WriteResult result = save(presentation, PresentationFormat::pptx);
    EXPECT_EQ(result.data, presentation.storage->data);
}

TEST(PPTXWriterSave, RefusalsOfTheSaveTree) {
    struct Case {
        const char* name;
        // A factory instead of a finished presentation, so that each case builds and alters its
        // own and no change leaks into the next one.
        std::function<Presentation()> make;
        PresentationFormat format;
        const char* message;
    };
    const auto kept = [](bool signedPackage, PresentationFormat format) {
        return keptPresentation(twoSlidePackage(signedPackage), twoSlides(), format);
    };
    const std::vector<Case> cases = {
        {"new pptm", [] { return newPresentation(twoSlides()); }, PresentationFormat::pptm,
         "マクロ付き文書の新規作成は未対応です"},
        {"pptx saved as pptm", [&] { return kept(false, PresentationFormat::pptx); }, PresentationFormat::pptm,
         kFormatChange},
        {"pptm saved as pptx", [&] { return kept(false, PresentationFormat::pptm); }, PresentationFormat::pptx,
         kFormatChange},
        {"no source format",
         [&] {
             Presentation presentation = kept(false, PresentationFormat::pptx);
             // The kept package is still a pptx and pptx is requested, yet without a recorded
             // format there is nothing to match the request against, so the save is refused like a
             // change of format.
             presentation.sourceFormat.reset();
             return presentation;
         },
         PresentationFormat::pptx, kFormatChange},
        {"changed signed package",
         [&] {
             Presentation presentation = kept(true, PresentationFormat::pptx);
             // One changed title is enough to leave the unchanged branch, and from there a signed
             // package is refused.
             presentation.metadata.title = "Changed";
             return presentation;
         },
         PresentationFormat::pptx, kSigned},
        {"changed theme",
         [&] {
             Presentation presentation = kept(false, PresentationFormat::pptx);
             presentation.theme.colors["accent1"] = "FF0000";
             return presentation;
         },
         PresentationFormat::pptx, kTheme},
        {"changed theme of a signed package",
         [&] {
             Presentation presentation = kept(true, PresentationFormat::pptx);
             // Two refusals apply here, the signature and the changed theme. The expected message
             // is the one for the signature, which fixes their order.
             presentation.theme.name = "Other";
             return presentation;
         },
         PresentationFormat::pptx, kSigned},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const Presentation presentation = item.make();
        // Taken before the save so that slides and metadata can be compared after the refusal: a
        // failed save must leave the model as it was.
        const Presentation before = presentation;
        PPTXWriter writer(presentation, item.format, {});
        expectError([&] { writer.writePackage(); }, SlideError::unsafeEdit(item.message));
        EXPECT_EQ(presentation.slides, before.slides);
        EXPECT_EQ(presentation.metadata, before.metadata);
    }
}

TEST(PPTXWriterSave, ValidationAndCancellationComeFirst) {
    // The source model itself is invalid; validation runs before the unchanged test.
    std::vector<Slide> clashing = twoSlides();
    // Both slides now have the ID 256. The clashing list is also what the kept presentation is
    // made from, so a save that looked for changes first would find none and return the source
    // bytes instead of this error.
    clashing[1].id = "256";
    const Presentation presentation = keptPresentation(twoSlidePackage(false), clashing, PresentationFormat::pptx);
    expectError([&] { save(presentation, PresentationFormat::pptx); },
                SlideError::invalidModel("スライドIDが重複しています"));

    const Presentation fresh = newPresentation(twoSlides());
    CancellationSource source;
    source.cancel();
    // The scope stays in force until the end of the test, so the cancelled save has to come last;
    // any save after this line would be cancelled as well.
    CancellationScope scope(source.token());
    EXPECT_THROW(save(fresh, PresentationFormat::pptx), Cancelled);
}

TEST(PPTXWriterSave, StrictRefusesASaveThatRecordedWarnings) {
    const Presentation presentation = newPresentation(twoSlides());
    const auto record = [](PPTXWriter& writer) {
        writer.recordRewrite("ppt/slides/slide1.xml", "sp", "一つ目");
        writer.recordRewrite("ppt/slides/slide2.xml", "sp", "二つ目");
        // Same part and same element name as the first record, so it is merged: the first entry
        // keeps its message and its count rises to 2. Three calls therefore leave two warnings,
        // and "merged" appears nowhere.
        writer.recordRewrite("ppt/slides/slide1.xml", "sp", "merged");
    };
    PPTXWriter strict(presentation, PresentationFormat::pptx, WriteOptions{true, true});
    record(strict);
    // The refusal lists each distinct warning once, in the order of first recording, joined by ";
    // ".
    expectError([&] { strict.writePackage(); }, SlideError::unsafeEdit("strict保存: 一つ目; 二つ目"));

    PPTXWriter lenient(presentation, PresentationFormat::pptx, WriteOptions{false, false});
    record(lenient);
    // Without strict the same records do not stop the save; they are returned beside the package.
    const WriteResult result = lenient.writePackage();
    ASSERT_EQ(result.warnings.size(), 2U);
    EXPECT_EQ(result.warnings[0].message, "一つ目");
    EXPECT_EQ(result.warnings[0].count, 2);
    // Without compression every entry is stored as it is.
    const Reopened package = reopen(result.data);
    // Method 0 is ZIP's "stored", the entry's bytes without compression.
    for (const auto& [name, entry] : package.package.archive().entries()) EXPECT_EQ(entry.method, 0) << name;
}

// ---- The part store ------------------------------------------------------------------------

TEST(PPTXWriterStore, UniquePartNameUsesOneCounterPerSave) {
    const Presentation presentation = newPresentation({});
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    // Occupies the first name the counter would give. Storing does not move the counter, so the
    // first request raises it to 1, finds tavrel1.png taken and goes on to 2. The next request
    // gets 3 although its folder is empty, because all folders share the counter.
    writer.storePartBytes("ppt/media/tavrel1.png", SharedBytes(Bytes{1, 2}));
    EXPECT_EQ(writer.counter(), 0);
    EXPECT_EQ(writer.uniquePartName("ppt/media", "png"), "ppt/media/tavrel2.png");
    EXPECT_EQ(writer.uniquePartName("ppt/slides", "xml"), "ppt/slides/tavrel3.xml");
    EXPECT_EQ(writer.counter(), 3);
}

TEST(PPTXWriterStore, StoringKeepsOverridesAndLeavesTheUnchangedSet) {
    const Presentation presentation = keptPresentation(twoSlidePackage(false), twoSlides(), PresentationFormat::pptx);
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    writer.placeSourceParts(*presentation.storage);
    ASSERT_TRUE(writer.unchanged().contains("ppt/slides/slide1.xml"));
    // A placed part is only an empty placeholder; its name in unchanged() says that the content is
    // still the source's. Code that needs the content must go through loadPart, not parts().
    EXPECT_TRUE(writer.parts().at("ppt/slides/slide1.xml").empty());
    EXPECT_EQ(writer.slidePaths(), presentation.storage->slidePaths);

    writer.storePart("ppt/slides/slide1.xml", "<a/>", PPTXContentType::slide);
    // Stored without a content type, so the override from the first call has to survive. Storing
    // also takes the name out of unchanged(), otherwise the source's slide would still stand for
    // the edited one.
    writer.storePart("ppt/slides/slide1.xml", "<b/>");
    EXPECT_FALSE(writer.unchanged().contains("ppt/slides/slide1.xml"));
    EXPECT_EQ(writer.overrides().at("ppt/slides/slide1.xml"), PPTXContentType::slide);
    EXPECT_EQ(asText(writer.parts().at("ppt/slides/slide1.xml")), "<b/>");
    EXPECT_EQ(writer.loadPart("ppt/slides/slide1.xml")->name(), "b");
}

TEST(PPTXWriterStore, LoadPartReadsUnchangedPartsFromTheSourceAndRefusesAbsentNames) {
    const Presentation presentation = keptPresentation(twoSlidePackage(false), twoSlides(), PresentationFormat::pptx);
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    // The kept package does hold this part, but the writer looks it up among its own parts, which
    // are empty until placeSourceParts has run.
    expectError([&] { writer.loadPart("ppt/presentation.xml"); }, SlideError::missingPart("ppt/presentation.xml"));
    writer.placeSourceParts(*presentation.storage);
    const MarkupNodePtr root = writer.loadPart("ppt/presentation.xml");
    EXPECT_EQ(root->name(), "presentation");
    EXPECT_TRUE(root->childNamed("sldIdLst"));
    expectError([&] { writer.loadPart("ppt/slides/slide9.xml"); }, SlideError::missingPart("ppt/slides/slide9.xml"));

    // The limits of the read hold for parts read back.
    Presentation limited = presentation;
    // The storage is shared and const, so the tighter limit goes into a copy with its own pointer,
    // and the first presentation keeps its limits.
    Preservation tight = *presentation.storage;
    // The root, the slide list and its two entries already make four nodes, one more than allowed.
    tight.limits.maxXMLNodes = 3;
    limited.storage = std::make_shared<const Preservation>(tight);
    PPTXWriter limitedWriter(limited, PresentationFormat::pptx, {});
    limitedWriter.placeSourceParts(*limited.storage);
    EXPECT_THROW(limitedWriter.loadPart("ppt/presentation.xml"), SlideError);
}

// Names ending in "/" are ZIP folder entries without content. Of the four entries here only the
// two real parts may be placed; a folder taken along would count as an empty part.
TEST(PPTXWriterStore, FolderEntriesOfTheSourceAreDropped) {
    const Bytes archive = test_support::zip::storedZIP({
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"ppt/", ""},
        {"ppt/slides/", ""},
        {"ppt/presentation.xml",
         "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"/>"},
    });
    Preservation kept;
    kept.data = SharedBytes(Bytes(archive));
    kept.archive = PackageArchive(kept.data);
    const Presentation presentation = newPresentation({});
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    writer.placeSourceParts(kept);
    EXPECT_EQ(writer.unchanged(), (std::set<std::string>{"[Content_Types].xml", "ppt/presentation.xml"}));
    EXPECT_EQ(writer.parts().size(), 2U);
}

TEST(PPTXWriterStore, RelationshipsNodeLoadsOrStartsEmpty) {
    const Presentation presentation = newPresentation({});
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    // The argument names the part that owns the relationships, not the relationships part. When
    // none is stored, the answer is an empty root in the right namespace, to which entries can be
    // added directly; "" further down leads to "_rels/.rels".
    const MarkupNodePtr empty = writer.relationshipsNode("ppt/slides/slide1.xml");
    EXPECT_EQ(empty->name(), "Relationships");
    EXPECT_EQ(empty->namespaceURI(), NS::packageRelationships);
    EXPECT_TRUE(empty->childElements().empty());

    writer.storePart("_rels/.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"t\" Target=\"x.xml\"/></Relationships>");
    EXPECT_EQ(writer.relationshipsNode("")->childElements().size(), 1U);
}

TEST(PPTXWriterStore, RecordRewriteFindsTheSlideOfThePart) {
    const Presentation presentation = keptPresentation(twoSlidePackage(false), twoSlides(), PresentationFormat::pptx);
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    writer.placeSourceParts(*presentation.storage);
    writer.recordRewrite("ppt/slides/slide2.xml", "sp", "書き換えました", FeatureID("TXT-002"));
    writer.recordRewrite("ppt/slides/slide2.xml", "sp", "again", FeatureID("TXT-002"));
    // A notes part is not among the slide paths, so the warning carries no slide ID, while the
    // element ID passed in is kept. The two records above resolve slide2.xml to slide 257 and
    // merge into one.
    writer.recordRewrite("ppt/notesSlides/notesSlide1.xml", "sp", "書き換えました", std::nullopt, std::nullopt, "7");
    ASSERT_EQ(writer.warnings().size(), 2U);
    EXPECT_EQ(writer.warnings()[0].code, SlideWarning::Code::rewrittenContent);
    EXPECT_EQ(writer.warnings()[0].slideID, "257");
    EXPECT_EQ(writer.warnings()[0].count, 2);
    EXPECT_EQ(writer.warnings()[1].slideID, std::nullopt);
    EXPECT_EQ(writer.warnings()[1].elementID, "7");
}

TEST(PPTXWriterStore, UpdateContentTypesChangesMatchingOverridesAndAppendsOthers) {
    PPTXBuilder builder;
    builder.addSlide();
    builder.setPart("ppt/odd.xml", "<x/>");
    Bytes package = builder.build();
    const Presentation presentation = keptPresentation(package, {Slide("256", "", {})}, PresentationFormat::pptx);
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    writer.placeSourceParts(*presentation.storage);

    // The builder declares slide1 as "/ppt/slides/slide1.xml"; a percent-encoded name matches too.
    writer.storePart("ppt/slides/slide1.xml", "<x/>", "application/test-slide");
    // The name holds a space and an "é" as the UTF-8 bytes C3 A9. A PartName is a URI path, so the
    // declaration must read "a%20b%C3%A9.png" while the store keeps the raw name.
    writer.storePartBytes("ppt/media/a b\xC3\xA9.png", SharedBytes(Bytes{1}), "image/png");
    writer.updateContentTypes();

    const MarkupNodePtr types = writer.loadPart("[Content_Types].xml");
    std::map<std::string, std::string> declared;
    std::size_t defaults = 0;
    for (const MarkupNodePtr& child : types->childElements()) {
        if (child->name() == "Default") ++defaults;
        // Default entries carry an extension and no PartName, so they are only counted; the map
        // holds overrides alone.
        if (const auto part = child->attribute("PartName"))
            declared[std::string(*part)] = std::string(child->attribute("ContentType").value_or(""));
    }
    EXPECT_GE(defaults, 2U);
    EXPECT_EQ(declared.at("/ppt/slides/slide1.xml"), "application/test-slide");
    EXPECT_EQ(declared.at("/ppt/media/a%20b%C3%A9.png"), "image/png");
    // Nothing was stored for the presentation part, so its declaration has to come through the
    // update untouched.
    EXPECT_EQ(declared.at("/ppt/presentation.xml"), PPTXContentType::presentation);
    EXPECT_FALSE(writer.unchanged().contains("[Content_Types].xml"));
}

// ---- relationshipsSourcePart ---------------------------------------------------------------

TEST(RelationshipsSourcePart, NamesThePartOfARelationshipsPart) {
    // An empty answer and no answer differ: "" is the package, nullopt means the name is no
    // relationships part. "_rels" must be the folder directly above the file and the file must end
    // in ".rels", so "ppt/_rels/slides/slide1.xml.rels" answers nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"_rels/.rels", ""},
        {"ppt/slides/_rels/slide1.xml.rels", "ppt/slides/slide1.xml"},
        {"ppt/_rels/presentation.xml.rels", "ppt/presentation.xml"},
        {"ppt//slides/_rels//slide1.xml.rels", "ppt/slides/slide1.xml"},
        {"_rels/x.rels", "x"},
        {"ppt/slides/slide1.xml", std::nullopt},
        {"ppt/slides/_rels/slide1.xml", std::nullopt},
        {"ppt/_rels/slides/slide1.xml.rels", std::nullopt},
        {"x.rels", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(relationshipsSourcePart(name), expected) << name;
}

}  // namespace
}  // namespace quillary::slides
