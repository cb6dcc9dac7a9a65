/*
 * Checks the PPTX and PPTM codecs from registration down to single slides, layouts and masters
 * read on demand. Reading runs on real packages made by the builder, while writing, slide import
 * and the reference inventory go through a PPTXWriterServices object that the tests replace with a
 * recorder. The recorder notes the arguments it gets and returns canned answers, so the tests can
 * tell what the codec decided itself, such as format and position. The on-demand tests then follow
 * where the bytes come from: the kept package, the parts of slide clones or a fresh write.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "presentation/slide_core/codec/codec_set.h"
#include "presentation/slide_pptx/reader/pptx_codec.h"
#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_codec_test {
namespace {

// Records what the codec hands over; writes answer `package` when set.
class RecordingWriterServices final : public PPTXWriterServices {
public:
    // Keeps the source's slide count instead of a copy of the presentation, which is enough to see
    // what was handed over.
    struct Import {
        std::string slideID;
        std::size_t sourceSlides = 0;
        std::optional<std::int64_t> position;
        std::map<std::string, std::string> slideLinks;
        bool sameDocument = false;
        PresentationFormat format = PresentationFormat::pptx;
    };

    WriteResult writePackage(const Presentation& presentation, PresentationFormat format,
                             const WriteOptions& options) const override {
        // Recorded before the check for a package, so a refused write is counted as well.
        writes.push_back({presentation.slides.size(), format, options});
        if (!package) throw SlideError::unsafeEdit("no package");
        return WriteResult{*package, {}};
    }
    std::string importSlides(const std::string& slideID, const Presentation& source, Presentation& target,
                             std::optional<std::int64_t> position, const std::map<std::string, std::string>& slideLinks,
                             bool sameDocument, PresentationFormat format) const override {
        // The record comes before the push, so sourceSlides is the count before the import even
        // when source and target are the same presentation.
        imports.push_back({slideID, source.slides.size(), position, slideLinks, sameDocument, format});
        target.slides.push_back(source.slides.front());
        return "NEW";
    }
    PackageGraph inventoryReferences(const Presentation& presentation) const override {
        ++inventories;
        PackageGraph graph;
        graph.parts = presentation.packageParts;
        return graph;
    }

    struct Write {
        std::size_t slides;
        PresentationFormat format;
        WriteOptions options;
    };
    // The interface methods are const, so the records must be mutable to be filled in from them.
    mutable std::vector<Write> writes;
    mutable std::vector<Import> imports;
    mutable int inventories = 0;
    std::optional<SharedBytes> package;
};

// Only the second slide has notes. Builder numbers start at 1 and slide source indexes at 0, so
// the notes belong to index 1.
SharedBytes threeSlides(Conformance conformance = Conformance::transitional) {
    PPTXBuilder builder(conformance);
    for (int slide = 1; slide <= 3; ++slide) builder.addSlide(textShape(2, "Slide " + std::to_string(slide)));
    builder.addNotes(2, "notes");
    return SharedBytes(builder.build());
}

// Eight threads ask for the codecs at once, odd indexes for PPTM and even ones for PPTX. Equal
// identities afterwards show that they all got the same registration.
TEST(PPTXCodec, RegistrationsAreMadeOnce) {
    std::vector<Codec> seen(8, pptxCodec());
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector does not grow, so no lock is needed.
    // The joins below must come before the elements are read.
    for (std::size_t index = 0; index < seen.size(); ++index)
        threads.emplace_back([&seen, index] { seen[index] = index % 2 ? pptmCodec() : pptxCodec(); });
    for (auto& thread : threads) thread.join();
    for (std::size_t index = 0; index < seen.size(); ++index)
        EXPECT_EQ(seen[index].identity(), (index % 2 ? pptmCodec() : pptxCodec()).identity());
    EXPECT_NE(pptxCodec().identity(), pptmCodec().identity());
    EXPECT_EQ(pptxCodec().format(), PresentationFormat::pptx);
    EXPECT_EQ(pptmCodec().format(), PresentationFormat::pptm);
    // The codec class accepts a format in its constructor but throws for one outside the PPTX
    // family, such as ODP.
    EXPECT_THROW(PPTXCodec{PresentationFormat::odp}, std::invalid_argument);
}

TEST(PPTXCodec, ReadsThroughTheCodecSet) {
    const CodecSet codecs({pptxCodec(), pptmCodec()});
    // No format is passed along with the bytes, and the package is a strict one, so the set has to
    // cope with both.
    const ReadResult result = codecs.read(threeSlides(Conformance::strict));
    EXPECT_EQ(result.presentation.slides.size(), 3u);
    EXPECT_EQ(codecs.inspect(threeSlides()).slideCount, 3);
    EXPECT_EQ(codecs.capabilities(PresentationFormat::pptm).features.size(), 4u);
}

TEST(PPTXCodec, WritingImportAndInventoryGoToTheWriterServices) {
    auto services = std::make_shared<RecordingWriterServices>();
    services->package = threeSlides();
    // The codec is PPTM while the presentation below is read as PPTX. The mismatch is deliberate:
    // it shows whose format each call uses.
    const PPTXCodec codec(PresentationFormat::pptm, services);
    Presentation presentation = PPTXReader::readDocument(threeSlides(), {}, PresentationFormat::pptx).presentation;

    WriteOptions options;
    options.compress = false;
    EXPECT_EQ(codec.write(presentation, options).data, *services->package);
    ASSERT_EQ(services->writes.size(), 1u);
    // Without an explicit format the codec writes its own, PPTM, and not the format the
    // presentation was read from.
    EXPECT_EQ(services->writes[0].format, PresentationFormat::pptm);
    EXPECT_EQ(services->writes[0].options, options);
    codec.write(presentation, options, PresentationFormat::pptx);
    EXPECT_EQ(services->writes[1].format, PresentationFormat::pptx);

    // Duplicating is an import in which source and target are one document: sameDocument is true,
    // there are no slide links, and the codec's own format is passed on.
    EXPECT_EQ(codec.duplicateSlide("257", presentation, 1), "NEW");
    ASSERT_EQ(services->imports.size(), 1u);
    EXPECT_EQ(services->imports[0].slideID, "257");
    EXPECT_EQ(services->imports[0].sourceSlides, 3u);
    EXPECT_EQ(services->imports[0].position, 1);
    EXPECT_TRUE(services->imports[0].slideLinks.empty());
    EXPECT_TRUE(services->imports[0].sameDocument);
    EXPECT_EQ(services->imports[0].format, PresentationFormat::pptm);
    EXPECT_EQ(presentation.slides.size(), 4u);

    // A copy, so source and target are separate objects. importSlide passes sameDocument as false
    // even though the contents are equal.
    const Presentation source = presentation;
    SlideImportOptions importOptions;
    importOptions.slideLinks = {{"256", "257"}};
    codec.importSlide("256", source, presentation, std::nullopt, importOptions, PresentationFormat::pptx);
    ASSERT_EQ(services->imports.size(), 2u);
    EXPECT_FALSE(services->imports[1].sameDocument);
    EXPECT_EQ(services->imports[1].slideLinks, importOptions.slideLinks);
    EXPECT_FALSE(services->imports[1].position.has_value());
    EXPECT_EQ(services->imports[1].format, PresentationFormat::pptx);

    // The inventory: nothing without a kept package, the format checked, then the writer's.
    EXPECT_EQ(codec.referenceInventory(Presentation()), PackageGraph{});
    // The kept package is PPTX and this codec is PPTM, so the call fails before it reaches the
    // services.
    EXPECT_EQ(failure([&] { codec.referenceInventory(presentation); }), SlideError::unknownFormat());
    const PPTXCodec pptx(PresentationFormat::pptx, services);
    EXPECT_EQ(pptx.referenceInventory(presentation).parts, presentation.packageParts);
    // Three inventories were asked for but one reached the services: the empty presentation and
    // the format mismatch were settled by the codec.
    EXPECT_EQ(services->inventories, 1);
}

// Reading works without a writer. Writing, duplicating and the inventory pass on the refusal of
// the default services.
TEST(PPTXCodec, WithoutTheWriterEveryWriteIsRefused) {
    const PPTXCodec codec(PresentationFormat::pptx, unavailablePPTXWriterServices());
    Presentation presentation = PPTXReader::readDocument(threeSlides(), {}, PresentationFormat::pptx).presentation;
    const SlideError refused = SlideError::unsafeEdit("PPTX書込みはまだ利用できません");
    EXPECT_EQ(failure([&] { codec.write(presentation, {}); }), refused);
    EXPECT_EQ(failure([&] { codec.duplicateSlide("256", presentation, std::nullopt); }), refused);
    EXPECT_EQ(failure([&] { codec.referenceInventory(presentation); }), refused);
    // The refused duplicate must leave the presentation as it was, with its three slides.
    EXPECT_EQ(presentation.slides.size(), 3u);
}

// ---- Slide source ------------------------------------------------------------------------------

TEST(PPTXSlideSource, DescriptorsAndSlides) {
    // Leaving out the notes makes the second slide, the one with notes, the source of a warning,
    // while the first stays without one.
    ReadOptions options;
    options.includeNotes = false;
    const auto source = pptxCodec().implementation();
    // Opening a slide source belongs to a separate interface, reached by a cast. As a reference
    // cast it throws std::bad_cast if the codec does not implement it.
    const auto& reading = dynamic_cast<const SlideReadingCodec&>(*source);
    const auto slides = reading.openSlideSource(threeSlides(), options);
    // Slide ids count up from 256 and are strings, while the last field is the zero-based index
    // that slide() takes.
    EXPECT_EQ(slides->descriptors(), (std::vector<SlideDescriptor>{{"256", "", 0}, {"257", "", 1}, {"258", "", 2}}));
    EXPECT_EQ(slides->summary().slideCount, 3);
    const SlideError outside = SlideError::invalidModel("reader index範囲外");
    // Valid indexes for three slides are 0 to 2, so -1 and 3 test both edges.
    EXPECT_EQ(failure([&] { slides->slide(-1); }), outside);
    EXPECT_EQ(failure([&] { slides->slide(3); }), outside);
    EXPECT_EQ(slides->slide(0).slide.plainText(), "Slide 1");
    EXPECT_TRUE(slides->slide(0).warnings.empty());
    // Each request has warnings of its own: the notes are left out once per request.
    const SlideReadResult first = slides->slide(1);
    const SlideReadResult again = slides->slide(1);
    EXPECT_EQ(first, again);
    ASSERT_EQ(first.warnings.size(), 1u);
    EXPECT_EQ(first.warnings[0].code, SlideWarning::Code::notesOmitted);
    // The count stays 1 although the slide was read twice, so warnings do not pile up between
    // requests.
    EXPECT_EQ(first.warnings[0].count, 1);
    EXPECT_FALSE(first.slide.notes.has_value());
    EXPECT_EQ(failure([&] { slides->partData("ppt/none.xml"); }), SlideError::missingPart("ppt/none.xml"));
    EXPECT_FALSE(slides->partData("ppt/presentation.xml").empty());
    // The bytes are a PPTX package, and asking for PPTM is refused on opening, before a slide is
    // requested.
    EXPECT_EQ(failure([&] { PPTXSlideSource(threeSlides(), {}, PresentationFormat::pptm); }),
              SlideError::unknownFormat());
}

TEST(PPTXSlideSource, TablesAndFirstSlideNumbersAreASlidesOwnBusiness) {
    const std::string row =
        "<a:tr h=\"1\"><a:tc><a:txBody><a:bodyPr/><a:p/></a:txBody></a:tc><a:tc><a:txBody>"
        "<a:bodyPr/><a:p/></a:txBody></a:tc></a:tr>";
    // Three rows of two cells make 6 cells per slide.
    const std::string table =
        "<a:tbl><a:tblGrid><a:gridCol w=\"1\"/><a:gridCol w=\"1\"/></a:tblGrid>" + row + row + row + "</a:tbl>";
    PPTXBuilder builder;
    builder.addSlide(tableFrame(2, table));
    builder.addSlide(tableFrame(2, table));
    ReadOptions options;
    // Two slides have 12 cells together, over this limit of 10, so reading the whole document
    // fails. The slide source counts each slide alone, and 6 is within the limit.
    options.limits.maxTableCells = 10;
    const SharedBytes data(builder.build());
    EXPECT_EQ(failure([&] { PPTXReader::readDocument(data, options, PresentationFormat::pptx); }),
              SlideError::limitExceeded("PPTX tableセル数"));
    const PPTXSlideSource slides(data, options, PresentationFormat::pptx);
    EXPECT_TRUE(slides.slide(0).slide.elements[0].table.has_value());
    EXPECT_TRUE(slides.slide(1).slide.elements[0].table.has_value());

    // A first slide number that is no integer stops the whole read, not the slide source.
    builder.presentationExtras("");
    PPTXBuilder numbered;
    numbered.addSlide(textShape(2, "x"));
    std::string presentation;
    {
        // The map must be held in a variable, because main refers to bytes inside it until they
        // are copied into the string.
        const auto parts = numbered.parts();
        const SharedBytes& main = parts.at("ppt/presentation.xml");
        presentation.assign(reinterpret_cast<const char*>(main.data()), main.size());
    }
    // A replace of length 0 is an insert before the found attribute. If the attribute were not
    // there, find would return npos and replace would throw std::out_of_range.
    presentation.replace(presentation.find(" saveSubsetFonts"), 0, " firstSlideNum=\"1.5\"");
    numbered.setPart("ppt/presentation.xml", presentation);
    const SharedBytes numberedData(numbered.build());
    EXPECT_EQ(failure([&] { PPTXReader::readDocument(numberedData, {}, PresentationFormat::pptx); }),
              SlideError::corruptedPackage("最初のスライド番号が不正です"));
    // The same package opens here because the bad number concerns the presentation, not the
    // content of a slide.
    EXPECT_EQ(PPTXSlideSource(numberedData, {}, PresentationFormat::pptx).slide(0).slide.plainText(), "x");
}

// ---- Layouts and masters on demand -------------------------------------------------------------

TEST(PPTXOnDemand, LayoutsAndMastersOfAReadPresentation) {
    PPTXBuilder builder;
    builder.addSlide();
    builder.masterShapes(textShape(2, "Master"));
    LayoutSpec spec;
    spec.name = "Second";
    // An element the reader does not know, which gives the layout exactly one warning to report.
    spec.shapes = "<p:bogus/>";
    const int second = builder.addLayout(spec);
    ReadOptions options;
    // A limit set just for this read, so the check further down can tell that on-demand reads take
    // their limits from the kept package.
    options.limits.maxXMLNodes = 5000;
    const Presentation presentation =
        PPTXReader::readDocument(SharedBytes(builder.build()), options, PresentationFormat::pptx).presentation;

    const SlideLayoutReadResult layout = readSlideLayout(presentation, builder.layoutPath(second));
    EXPECT_EQ(layout.layout.name, "Second");
    EXPECT_EQ(layout.layout.masterPath, PPTXBuilder::masterPath());
    ASSERT_EQ(layout.warnings.size(), 1u);  // the unknown shape-tree child
    const SlideMasterReadResult master = readSlideMaster(presentation, PPTXBuilder::masterPath());
    EXPECT_EQ(master.master.elements.size(), 1u);
    // The builder starts with one layout, and the added one makes two.
    EXPECT_EQ(master.master.layoutPaths.size(), 2u);
    // The warning about the unknown element belongs to the layout read and does not show up in the
    // master's result.
    EXPECT_TRUE(master.warnings.empty());
    // The kept package's own limits hold.
    EXPECT_EQ(PPTXReader::forSourcePackage(presentation).options().limits, options.limits);
    EXPECT_TRUE(PPTXReader::forSourcePackage(presentation).options().includeNotes);
    EXPECT_EQ(failure([&] { readSlideLayout(presentation, "ppt/slideLayouts/none.xml"); }),
              SlideError::missingPart("ppt/slideLayouts/none.xml"));

    // The executor runs work only when driven, so the async read finishes on this thread and its
    // result can be compared directly with the synchronous one.
    ManualExecutor executor;
    auto handle = spawn(executor, readSlideMasterAsync(presentation, PPTXBuilder::masterPath()));
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_EQ(handle.result().master, master.master);
}

// Other formats are refused as unsupported edits, while a presentation with neither a format nor a
// package reports a missing original.
TEST(PPTXOnDemand, RefusalsAndMissingSources) {
    Presentation odp;
    odp.sourceFormat = PresentationFormat::odp;
    EXPECT_EQ(failure([&] { readSlideLayout(odp, "ppt/slideLayouts/slideLayout1.xml"); }),
              SlideError::unsafeEdit("この形式のmaster/layout読取は未対応です"));
    Presentation keynote;
    keynote.sourceFormat = PresentationFormat::keynote;
    EXPECT_EQ(failure([&] { readSlideMaster(keynote, "ppt/slideMasters/slideMaster1.xml"); }),
              SlideError::unsafeEdit("この形式のmaster/layout読取は未対応です"));
    EXPECT_EQ(failure([&] { readSlideMaster(Presentation(), "ppt/slideMasters/slideMaster1.xml"); }),
              SlideError::missingPart("原本master/layout"));
}

TEST(PPTXOnDemand, ClonePartsOverlayTheKeptPackageFirstKeyFirst) {
    PPTXBuilder builder;
    builder.addSlide();
    Presentation presentation =
        PPTXReader::readDocument(SharedBytes(builder.build()), {}, PresentationFormat::pptx).presentation;
    // Makes layout bytes in a separate deck. The new layout is number 2, since the builder already
    // has one.
    auto layoutNamed = [&](const std::string& name) {
        PPTXBuilder other;
        LayoutSpec spec;
        spec.name = name;
        other.addLayout(spec);
        other.addSlide();
        const auto parts = other.parts();
        const SharedBytes& bytes = parts.at(other.layoutPath(2));
        // The bytes are copied out because the parts map dies with this call.
        return Bytes(bytes.data(), bytes.data() + bytes.size());
    };
    // The deck has a single layout, so this path can come only from the clones.
    const std::string path = "ppt/slideLayouts/slideLayout9.xml";
    // Keys in map order: "a" before "b", whatever order they were added in.
    presentation.slideClones["b"].parts[path] = layoutNamed("Later");
    presentation.slideClones["a"].parts[path] = layoutNamed("Earlier");
    EXPECT_EQ(readSlideLayout(presentation, path).layout.name, "Earlier");
    // partData and the layout reader must settle the tie in the same way, or a caller would see
    // one layout parsed and the bytes of another.
    EXPECT_EQ(presentation.partData(path), presentation.slideClones["a"].parts[path]);
}

// With no original package to read from, the layout is taken from the bytes the writer returns.
TEST(PPTXOnDemand, PresentationsBuiltInMemoryAreWrittenFirst) {
    auto services = std::make_shared<RecordingWriterServices>();
    PPTXBuilder written;
    written.addSlide();
    LayoutSpec spec;
    spec.name = "Written";
    written.addLayout(spec);
    services->package = SharedBytes(written.build());
    Presentation presentation(720, 540, {}, Metadata{}, PPTXReader::defaultTheme());
    // The plain Presentation() in the earlier test ends in missingPart; this one has a clone
    // entry, and asking for its layout goes through a write.
    presentation.slideClones["clone"] = SlideClone{};
    const SlideLayoutReadResult layout = readSlideLayout(presentation, written.layoutPath(2), *services);
    // The name exists only in the package the recorder returns, so the layout was read from the
    // written bytes.
    EXPECT_EQ(layout.layout.name, "Written");
    ASSERT_EQ(services->writes.size(), 1u);
    // No source format is set, so the write falls back to PPTX.
    EXPECT_EQ(services->writes[0].format, PresentationFormat::pptx);
    EXPECT_EQ(services->writes[0].options, (WriteOptions{false, true}));
    // A package written for this purpose is read under its own limits, since there are no read
    // options from a user to inherit. This call also causes a second write.
    EXPECT_EQ(PPTXReader::forSourcePackage(presentation, *services).options().limits, writtenPackageReadLimits());

    presentation.sourceFormat = PresentationFormat::pptm;
    readSlideLayout(presentation, written.layoutPath(2), *services);
    // Three calls led to three writes, so the written package is not kept between calls.
    ASSERT_EQ(services->writes.size(), 3u);  // forSourcePackage above wrote once more
    EXPECT_EQ(services->writes[2].format, PresentationFormat::pptm);
    // Until the writer is wired in, the default services refuse.
    presentation.sourceFormat.reset();
    // The writer's refusal reaches the caller unchanged instead of being turned into a missing
    // part error.
    EXPECT_EQ(failure([&] { readSlideLayout(presentation, written.layoutPath(2), *unavailablePPTXWriterServices()); }),
              SlideError::unsafeEdit("PPTX書込みはまだ利用できません"));
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_codec_test
