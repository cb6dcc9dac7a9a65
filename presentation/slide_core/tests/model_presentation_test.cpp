/*
 * Checks a presentation model that may carry the package it was read from: part lookups, copying,
 * plain text, the preservation summary and the diagnostics made from warnings. The fixtures turn a
 * map of paths and literal text into a ZIP, open it as an archive and attach it as storage. A
 * lookup asks the slide clones first and the kept archive second; without storage, the clones
 * alone answer. The storage also holds a baseline list of the slides, against which edited slides
 * can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_core/model/layout_records.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/tests/model_fixtures.h"
#include "presentation/slide_core/zip/package_writer.h"

namespace quillary::slides {
namespace {

Element textShape(std::string id, std::string text) { return fixture::textShape(std::move(id), std::move(text)); }

// Builds the archive in memory from literal text, with the parts ordered by path because the map
// is. The corruption test passes false for compress so that it can find its text unchanged in the
// archive bytes; the other tests pass true and so also cover expansion on read.
SharedBytes zip(const std::map<std::string, std::string>& parts, bool compress) {
    std::map<std::string, SharedBytes> shared;
    for (const auto& [path, text] : parts) shared.emplace(path, SharedBytes(toBytes(text)));
    return SharedBytes(ZIPWriter::archive(shared, compress));
}

// Attaches data as the kept package without going through a reader. The slides go in twice, once
// as the live list and once as the storage's baseline, so a test can edit one and compare it with
// the other. That is why they are copied, not moved, into the constructor below.
Presentation keptPresentation(SharedBytes data, std::vector<Slide> slides, std::vector<SlideWarning> warnings = {}) {
    Presentation presentation(720, 540, slides, Metadata{}, Theme{});
    PackageArchive archive(data);
    std::vector<PackagePart> parts;
    for (const std::string& path : archive.paths()) {
        const auto* entry = archive.entry(path);
        // The path comes from the archive's own list, so the lookup has an entry to return. The
        // second field stays empty because no content types table is consulted here.
        parts.push_back(PackagePart{path, std::nullopt, entry->compressedSize, entry->expandedSize});
    }
    Preservation storage{data,         archive,  "ppt/presentation.xml", PackageLimits::standard(), Size{720, 540},
                         slides,       Metadata{}, Theme{},                std::nullopt,              {},
                         {},           false};
    presentation.attachSource(std::move(storage), PresentationFormat::pptx, std::move(warnings), std::move(parts), {});
    return presentation;
}

// Tests vary the code, count and part; element and message stay fixed. One warning can stand for
// several occurrences through count, which the summary adds up.
SlideWarning warning(SlideWarning::Code code, std::int64_t count, std::string part = "ppt/slides/slide1.xml") {
    SlideWarning result;
    result.code = code;
    result.part = std::move(part);
    result.element = "extLst";
    result.message = "未対応";
    result.count = count;
    return result;
}

TEST(ModelPresentationTest, BuiltInMemoryHasNoParts) {
    Presentation presentation(960, 540, {Slide("1", "", {})}, Metadata{}, Theme{});
    EXPECT_EQ(presentation.size, (Size{960, 540}));
    EXPECT_TRUE(presentation.slideClones.empty());
    EXPECT_FALSE(presentation.storage);
    EXPECT_FALSE(presentation.sourceFormat.has_value());
    EXPECT_FALSE(presentation.firstSlideNumber.has_value());
    EXPECT_TRUE(presentation.packageParts.empty());
    // EXPECT_THROW would check the type alone. Catching the error by hand lets the test compare
    // the whole value, path included, and FAIL ends the test if nothing is thrown.
    try {
        presentation.partData("ppt/media/image1.png");
        FAIL() << "read a part of a presentation without a package";
    } catch (const SlideError& error) {
        EXPECT_EQ(error, SlideError::missingPart("ppt/media/image1.png"));
    }
}

TEST(ModelPresentationTest, PartDataFromClonesAndTheKeptPackage) {
    SharedBytes data = zip({{"ppt/presentation.xml", "<p:presentation/>"},
                            {"ppt/media/image1.png", "kept image"},
                            {"ppt/slides/slide1.xml", "<p:sld/>"}},
                           true);
    Presentation presentation = keptPresentation(data, {Slide("256", "", {})});
    // The archive is compressed, so equal bytes show that partData returns the expanded content
    // and not the stored payload.
    EXPECT_EQ(presentation.partData("ppt/media/image1.png"), toBytes("kept image"));
    EXPECT_EQ(presentation.partData("ppt/slides/slide1.xml"), toBytes("<p:sld/>"));

    // A clone's part shadows the kept part of the same path; a clone-only part is found too.
    SlideClone clone;
    // Slide 900 is not in the presentation's slide list. The clone's parts are found through
    // slideClones all the same.
    clone.baseline = Slide("900", "", {});
    clone.slidePath = "ppt/slides/slide9.xml";
    clone.parts = {{"ppt/media/image1.png", toBytes("clone image")}, {"ppt/slides/slide9.xml", toBytes("<p:sld id='9'/>")}};
    presentation.slideClones.emplace("CLONE-1", clone);
    EXPECT_EQ(presentation.partData("ppt/media/image1.png"), toBytes("clone image"));
    EXPECT_EQ(presentation.partData("ppt/slides/slide9.xml"), toBytes("<p:sld id='9'/>"));
    // The clone has no part of this path, so the lookup falls through to the kept package even
    // though a clone exists.
    EXPECT_EQ(presentation.partData("ppt/slides/slide1.xml"), toBytes("<p:sld/>"));

    try {
        presentation.partData("ppt/media/missing.png");
        FAIL() << "read a missing part";
    } catch (const SlideError& error) {
        EXPECT_EQ(error, SlideError::missingPart("ppt/media/missing.png"));
    }

    // Without a kept package, only the clones' parts exist.
    Presentation inMemory(720, 540, {}, Metadata{}, Theme{});
    // The earlier emplace copied clone, so the same value serves again. The clone lacks slide1.xml
    // and there is no storage to fall back on, so that lookup throws.
    inMemory.slideClones.emplace("CLONE-1", clone);
    EXPECT_EQ(inMemory.partData("ppt/slides/slide9.xml"), toBytes("<p:sld id='9'/>"));
    EXPECT_THROW(inMemory.partData("ppt/slides/slide1.xml"), SlideError);
}

TEST(ModelPresentationTest, PartReaderErrorsPassThrough) {
    // Stored uncompressed, PNGDATA appears byte for byte in the archive and can be altered in
    // place without changing a size or a header.
    SharedBytes good = zip({{"ppt/presentation.xml", "<p/>"}, {"ppt/media/image1.png", "PNGDATA"}}, false);
    Bytes broken = good.toBytes();
    auto at = std::search(broken.begin(), broken.end(), std::begin("PNGDATA"), std::end("PNGDATA") - 1);
    ASSERT_NE(at, broken.end());
    *at = 'X';  // the stored payload no longer matches its CRC-32
    // Opening the archive happens outside the try and has to succeed: the mismatch surfaces when
    // the part's bytes are read, not when the package is opened.
    Presentation presentation = keptPresentation(SharedBytes(std::move(broken)), {});
    try {
        presentation.partData("ppt/media/image1.png");
        FAIL() << "read a corrupted part";
    } catch (const SlideError& error) {
        EXPECT_EQ(error.kind(), SlideError::Kind::corruptedPackage);
    }
}

TEST(ModelPresentationTest, PartDataStopsWhenCancelled) {
    // The package is built before the scope begins, so opening it is not cancelled. partData takes
    // no token; it sees the cancelled one through the scope, which lasts until the end of the
    // test.
    Presentation presentation = keptPresentation(zip({{"a.xml", "<a/>"}}, true), {});
    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW(presentation.partData("a.xml"), Cancelled);
}

TEST(ModelPresentationTest, CopiesShareTheKeptPackage) {
    SharedBytes data = zip({{"ppt/presentation.xml", "<p/>"}}, true);
    Presentation original = keptPresentation(data, {Slide("256", "", {textShape("2", "A")})});
    Presentation copy = original;
    // A copy shares the storage by pointer. The next two checks go further: the storage and the
    // archive inside it both point at the caller's buffer, so the package bytes exist once.
    EXPECT_EQ(copy.storage.get(), original.storage.get());
    EXPECT_EQ(copy.storage->data.data(), data.data());
    EXPECT_EQ(copy.storage->archive.data().data(), data.data());

    // Slides belong to each copy, unlike the storage, so this edit must reach neither the original
    // nor the shared baseline.
    copy.slides[0].elements[0].text = TextBody::fromText("B", TextStyle{});
    EXPECT_EQ(original.slides[0].plainText(), "A");
    EXPECT_EQ(copy.storage->originalSlides[0].plainText(), "A");  // the baseline stays as read
    EXPECT_NE(copy.slides[0], copy.storage->originalSlides[0]);
}

TEST(ModelPresentationTest, PlainText) {
    Slide first("1", "", {textShape("a", "Title"), textShape("b", ""), textShape("c", "Body")});
    first.notes = TextBody::fromText("not included", TextStyle{});
    Slide empty("2", "", {});
    Slide third("3", "", {textShape("d", "End")});
    Presentation presentation(720, 540, {first, empty, third}, Metadata{}, Theme{});
    // Non-empty texts within a slide are joined by one newline, so the empty shape b leaves no
    // blank line. Slides are joined by two, and an empty slide keeps its place: two newlines
    // before it and two after it put four between Body and End.
    EXPECT_EQ(presentation.plainText(), "Title\nBody\n\n\n\nEnd");
    EXPECT_EQ(Presentation(720, 540, {}, Metadata{}, Theme{}).plainText(), "");
}

TEST(ModelPresentationTest, PreservationSummary) {
    Presentation inMemory(720, 540, {}, Metadata{}, Theme{});
    PreservationSummary empty = inMemory.preservationSummary();
    EXPECT_FALSE(empty.hasOriginal);
    EXPECT_EQ(empty.originalBytes, 0);
    EXPECT_EQ(empty.retainedPartCount, 0);
    EXPECT_EQ(empty.opaqueElementCount, 0);
    EXPECT_TRUE(empty.warningCounts.empty());
    EXPECT_FALSE(empty.sourceFormat.has_value());

    // A group holding two opaque elements inside another group counts 2; an opaque element with
    // one opaque child counts 2.
    Element inner("g2", "", ElementKind::group);
    inner.children = {Element("o1", "", ElementKind::opaque), Element("o2", "", ElementKind::opaque), textShape("t", "x")};
    Element outer("g1", "", ElementKind::group);
    outer.children = {inner};
    Element parent("o3", "", ElementKind::opaque);
    parent.children = {Element("o4", "", ElementKind::opaque)};

    SharedBytes data = zip({{"ppt/presentation.xml", "<p/>"}, {"ppt/slides/slide1.xml", "<s/>"}, {"docProps/core.xml", "<c/>"}},
                           true);
    std::vector<SlideWarning> warnings = {warning(SlideWarning::Code::unsupportedContent, 3),
                                          warning(SlideWarning::Code::unsupportedPart, 1),
                                          warning(SlideWarning::Code::unsupportedContent, 1, "ppt/slides/slide2.xml")};
    Presentation kept = keptPresentation(data, {Slide("1", "", {outer}), Slide("2", "", {parent})}, warnings);
    PreservationSummary summary = kept.preservationSummary();
    EXPECT_EQ(summary.sourceFormat, PresentationFormat::pptx);
    EXPECT_TRUE(summary.hasOriginal);
    // The size of the ZIP itself, not the sum of its expanded parts.
    EXPECT_EQ(summary.originalBytes, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(summary.retainedPartCount, 3);
    // Slide 1 gives 2 and slide 2 gives 2; the groups and the text shape add nothing.
    EXPECT_EQ(summary.opaqueElementCount, 4);
    // Counts are summed by code across parts: 3 on slide1.xml and 1 on slide2.xml make 4.
    EXPECT_EQ(summary.warningCounts,
              (std::map<SlideWarning::Code, std::int64_t>{{SlideWarning::Code::unsupportedContent, 4},
                                                          {SlideWarning::Code::unsupportedPart, 1}}));
}

TEST(ModelPresentationTest, Diagnostics) {
    SlideWarning signature = warning(SlideWarning::Code::unsupportedPart, 2, "_xmlsignatures/sig1.xml");
    signature.feature = FeatureID("SEC-006");
    std::vector<SlideWarning> warnings = {warning(SlideWarning::Code::notesOmitted, 1), signature};
    Presentation presentation(720, 540, {}, Metadata{}, Theme{});
    presentation.readWarnings = warnings;
    std::vector<SlideDiagnostic> diagnostics = presentation.readDiagnostics();
    // There is one diagnostic per warning, in the same order, not one per occurrence: counts of 1
    // and 2 still give two entries, and the 2 is carried over as count.
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].code, DiagnosticCode("notesOmitted"));
    EXPECT_EQ(diagnostics[1].action, DiagnosticAction::unverified);
    EXPECT_EQ(diagnostics[1].count, 2);
    for (const SlideDiagnostic& diagnostic : diagnostics) EXPECT_EQ(diagnostic.stage, DiagnosticStage::read);

    // A layout result holding the same warnings must give an equal list, stage included, so the
    // two conversions have to change together.
    SlideLayoutReadResult layout{SlideLayoutPart{}, warnings};
    EXPECT_EQ(layout.diagnostics(), diagnostics);
    SlideMasterReadResult master{SlideMasterPart{}, {}};
    EXPECT_TRUE(master.diagnostics().empty());
}

}  // namespace
}  // namespace quillary::slides
