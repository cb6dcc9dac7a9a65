/*
 * Checks how a codec set plans a save and then carries it out. A deck is read from package bytes
 * or built in memory, planSave turns it into one action per package part plus the finished output,
 * and save or saveFile hands out that output while the deck, write options and codec registration
 * still match the plan. Fake codecs do the reading and writing, and one of them counts its work in
 * a shared Instruments object. The closing tests pin the canonical text and digests behind
 * fingerprints, and the JSON form of a part action.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/testing/zip_builder.h"
#include "presentation/slide_core/codec/codec_set.h"
#include "presentation/slide_core/codec/fingerprint.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/tests/codec_fakes.h"

namespace quillary::slides {
namespace {

using namespace fakes;
using Kind = SavePartAction::Kind;

// The fields are strict, then compress: not strict, but deflated. Under these options the
// untouched parts of readDeck() plan as copies; WriteOptions{false, false} would turn them into
// patches.
WriteOptions compressed() { return WriteOptions{false, true}; }

// Member order matters, because members are initialised in declaration order: pptx needs
// instruments, and set needs both codecs. The codecs stay reachable beside the set so that tests
// can compare a plan's codecIdentity with them.
struct Fixture {
    std::shared_ptr<Instruments> instruments = std::make_shared<Instruments>();
    Codec pptx = makeCodec<FakePPTXCodec>(instruments);
    Codec odp = makeCodec<FakeODPCodec>();
    CodecSet set{{pptx, odp}};

    // Read from a package that also holds a part the writer does not write.
    Presentation readDeck() const {
        // Two slides give six parts that the writer produces again; docProps/legacy.xml is the
        // seventh, which shows up as a removal in plans made from this deck.
        Bytes original = packageOf(deck({textSlide("s1", "one"), textSlide("s2", "two")}), PresentationFormat::pptx, true,
                                   false, {{"docProps/legacy.xml", "<legacy/>"}});
        // A presentation read this way carries its source archive in storage. One built by deck()
        // alone has no source parts to copy, patch or remove.
        return set.read(SharedBytes(std::move(original))).presentation;
    }
};

// Keeps the plan's own order, so comparing the result with a literal list checks the order of the
// actions as well as their kinds.
std::vector<std::pair<std::string, Kind>> kinds(const SavePlan& plan) {
    std::vector<std::pair<std::string, Kind>> list;
    for (const SavePartAction& action : plan.actions) list.emplace_back(action.part, action.kind);
    return list;
}

// The result refers into plan.actions, so the plan must outlive it; don't pass a temporary plan
// and keep the reference. A part without an action throws, which fails the test with the part's
// name instead of comparing a made-up action.
const SavePartAction& actionFor(const SavePlan& plan, const std::string& part) {
    for (const SavePartAction& action : plan.actions) {
        if (action.part == part) return action;
    }
    throw std::runtime_error("no action for " + part);
}

// The writer does run here, yet parts whose output equals the source are reported as copies. The
// removal stands at its place in path order, not at the end.
TEST(SavePlanTest, UnchangedDeckCopiesWhatItWroteIdenticallyAndRemovesTheRest) {
    Fixture fixture;
    const Presentation presentation = fixture.readDeck();
    const SavePlan plan = fixture.set.planSave(presentation, std::nullopt, compressed());

    EXPECT_EQ(kinds(plan), (std::vector<std::pair<std::string, Kind>>{
                               {"[Content_Types].xml", Kind::copy},
                               {"_rels/.rels", Kind::copy},
                               {"docProps/legacy.xml", Kind::remove},
                               {"ppt/deck.json", Kind::copy},
                               {"ppt/presentation.xml", Kind::copy},
                               {"ppt/slides/slide1.json", Kind::copy},
                               {"ppt/slides/slide2.json", Kind::copy},
                           }));
    // A removed part leaves nothing in the output, so its size is 0. A copied part still reports
    // its full uncompressed size, as the next check shows.
    EXPECT_EQ(actionFor(plan, "docProps/legacy.xml").expandedBytes, 0);
    EXPECT_EQ(actionFor(plan, "ppt/presentation.xml").expandedBytes,
              static_cast<std::int64_t>(presentation.storage->archive.readPart("ppt/presentation.xml").size()));
    // Copies don't count as changes but removals do: six copies and one removal give 1.
    EXPECT_EQ(plan.changedPartCount(), 1);
    // Copied parts are left out of this sum although their expandedBytes are set, so a plan
    // without patches or creations gives 0.
    EXPECT_EQ(plan.writtenBytes(), 0);
    EXPECT_EQ(plan.format, PresentationFormat::pptx);
    EXPECT_EQ(plan.profile, CapabilityProfile::ooxmlTransitional);
    EXPECT_EQ(plan.codecIdentity, fixture.pptx.identity());
    EXPECT_TRUE(plan.diagnostics.empty());
    EXPECT_TRUE(plan.canSave());
    // Saving returns the bytes that planning already produced. The write count of 1 below
    // therefore belongs to planSave.
    EXPECT_EQ(fixture.set.save(presentation, plan).data, plan.result->data);
    EXPECT_EQ(fixture.instruments->writes, 1);  // saving does not write again
}

TEST(SavePlanTest, EditsPatchAndCreateParts) {
    Fixture fixture;
    Presentation presentation = fixture.readDeck();
    // Index 1 is the slide stored as slide2.json, so slide1.json must remain a copy.
    presentation.slides[1].elements[0].text = TextBody::fromText("changed", TextStyle{});
    presentation.slides.push_back(textSlide("s3", "three"));
    const SavePlan plan = fixture.set.planSave(presentation, std::nullopt, compressed());
    EXPECT_EQ(actionFor(plan, "ppt/slides/slide1.json").kind, Kind::copy);
    EXPECT_EQ(actionFor(plan, "ppt/slides/slide2.json").kind, Kind::patch);
    EXPECT_EQ(actionFor(plan, "ppt/slides/slide3.json").kind, Kind::create);
    EXPECT_EQ(actionFor(plan, "ppt/deck.json").kind, Kind::patch);  // the slide count
    // Patched slide2.json, created slide3.json, patched deck.json and removed docProps/legacy.xml.
    EXPECT_EQ(plan.changedPartCount(), 4);
    // The sum takes uncompressed sizes of created and patched parts, even though this plan
    // deflates its output. The removal adds nothing.
    EXPECT_EQ(plan.writtenBytes(), actionFor(plan, "ppt/slides/slide2.json").expandedBytes +
                                       actionFor(plan, "ppt/slides/slide3.json").expandedBytes +
                                       actionFor(plan, "ppt/deck.json").expandedBytes);

    // Stored instead of deflated: every written part differs by method.
    const SavePlan stored = fixture.set.planSave(fixture.readDeck(), std::nullopt, WriteOptions{false, false});
    // The deck is read afresh and not edited, so the storage method alone causes these patches.
    // The removal is independent of the write options.
    for (const SavePartAction& action : stored.actions) {
        EXPECT_EQ(action.kind, action.part == "docProps/legacy.xml" ? Kind::remove : Kind::patch) << action.part;
    }
}

// Guards against a shortcut that calls two parts identical once their method, size and checksum
// agree. Such a shortcut would plan a copy for slide 1, although the bytes in the source differ
// from those the writer produced.
TEST(SavePlanTest, EqualSizeAndChecksumStillComparesTheStoredBytes) {
    Fixture fixture;
    const Bytes written = packageOf(deck({textSlide("s1", "one one one one one one")}), PresentationFormat::pptx, true);
    // The archive gets its own copy of the bytes and serves as the supplier of contents and
    // compressed payloads for the package rebuilt below.
    const PackageArchive source{SharedBytes(Bytes(written))};
    // The same package, but slide 1 deflated without compression: same method, size and CRC-32.
    test_support::zip::Archive original;
    for (const std::string& path : source.paths()) {
        test_support::zip::Entry entry;
        entry.name = path;
        entry.content = source.readPart(path);
        // Method 8 is deflate in the ZIP format. It is set for the altered slide too, so the
        // method field cannot give the difference away.
        entry.method = 8;
        // Level 0 wraps the content in uncompressed deflate blocks, which gives other payload
        // bytes for the same content. The other parts take over their payload unchanged, so they
        // must still plan as copies.
        entry.payload = path == "ppt/slides/slide1.json" ? test_support::zip::deflated(entry.content, 0)
                                                         : source.rawPayload(path).toBytes();
        original.entries.push_back(entry);
    }
    const Presentation presentation = fixture.set.read(SharedBytes(original.build())).presentation;
    const SavePlan plan = fixture.set.planSave(presentation, std::nullopt, compressed());
    EXPECT_EQ(actionFor(plan, "ppt/slides/slide1.json").kind, Kind::patch);
    EXPECT_EQ(actionFor(plan, "ppt/deck.json").kind, Kind::copy);
    // This package has no extra part to remove, so the count is the slide's patch alone.
    EXPECT_EQ(plan.changedPartCount(), 1);
}

// A deck that was never read from a package has nothing to compare with, so each part is new. The
// profile comes out as strict although planSave gets no options here; the codec was constructed
// with its last argument true.
TEST(SavePlanTest, InMemoryDeckCreatesEveryPartAndStrictPackagesAreNamed) {
    CodecSet set({makeCodec<FakePPTXCodec>(std::make_shared<Instruments>(), PresentationFormat::pptx, true)});
    const SavePlan plan = set.planSave(deck({textSlide("s1", "x")}));
    // Two package-level parts, deck.json, presentation.xml and one slide. ASSERT stops the test
    // here, because the loop below would pass on an empty list.
    ASSERT_EQ(plan.actions.size(), 5u);
    for (const SavePartAction& action : plan.actions) EXPECT_EQ(action.kind, Kind::create);
    EXPECT_EQ(plan.profile, CapabilityProfile::ooxmlStrict);
    std::int64_t expanded = 0;
    // Lists the parts of the finished package again, so writtenBytes() is checked against the
    // output and not against the actions it was summed from.
    for (const PackagePart& part : OPCPackage(plan.result->data).packageParts()) expanded += part.expandedSize;
    EXPECT_EQ(plan.writtenBytes(), expanded);
}

// A codec that refuses to write doesn't make planSave throw. The plan comes back without result,
// profile or actions, carries the refusal as a diagnostic, and the error surfaces once somebody
// tries to save.
TEST(SavePlanTest, RefusedWritesBecomeTheOneErrorDiagnostic) {
    Fixture fixture;
    Presentation odp = fixture.set.read(SharedBytes(odpPackage())).presentation;
    const SavePlan plan = fixture.set.planSave(odp);
    EXPECT_EQ(plan.format, PresentationFormat::odp);
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    const SlideDiagnostic& diagnostic = plan.diagnostics[0];
    EXPECT_EQ(diagnostic.code, DiagnosticCode("unsafeEdit"));
    EXPECT_EQ(diagnostic.severity, DiagnosticSeverity::error);
    EXPECT_EQ(diagnostic.stage, DiagnosticStage::write);
    EXPECT_EQ(diagnostic.action, DiagnosticAction::unresolved);
    EXPECT_FALSE(diagnostic.feature.has_value());
    EXPECT_EQ(diagnostic.location, DiagnosticLocation{});
    // The message is the complete description, prefix included. Saving puts that text into a new
    // unsafeEdit error, so the description of the thrown error holds the prefix twice.
    const std::string refusal = SlideError::unsafeEdit("ODP codecは読取専用です。ODP保存・変換は未提供です").description();
    EXPECT_EQ(diagnostic.message, refusal);
    EXPECT_FALSE(plan.result.has_value());
    EXPECT_FALSE(plan.profile.has_value());
    EXPECT_TRUE(plan.actions.empty());
    EXPECT_FALSE(plan.canSave());
    // The codec was found and merely refused, so its identity is recorded. The plan made without a
    // codec further down has none.
    EXPECT_EQ(plan.codecIdentity, fixture.odp.identity());
    // The diagnostics' messages, as they stand, are the refusal's text.
    EXPECT_EQ(slideErrorOf([&] { fixture.set.save(odp, plan); }), SlideError::unsafeEdit(refusal));

    // No codec for the format: a plan, not an error, and saving it fails while none is registered.
    CodecSet onlyODP({fixture.odp});
    // The in-memory deck is of format pptx, for which the set above has no codec.
    const Presentation memory = deck({textSlide("s1", "x")});
    const SavePlan orphan = onlyODP.planSave(memory);
    ASSERT_EQ(orphan.diagnostics.size(), 1u);
    EXPECT_EQ(orphan.diagnostics[0].code, DiagnosticCode("noCodec"));
    EXPECT_EQ(orphan.diagnostics[0].message, SlideError::noCodec(PresentationFormat::pptx).description());
    EXPECT_FALSE(orphan.codecIdentity.has_value());
    // Unlike a refused write, this case throws noCodec itself and doesn't wrap the diagnostic's
    // message in unsafeEdit.
    EXPECT_EQ(slideErrorOf([&] { onlyODP.save(memory, orphan); }),
              SlideError::noCodec(PresentationFormat::pptx));
    // Once a codec is registered, the plan made without one is stale.
    EXPECT_EQ(slideErrorOf([&] { fixture.set.save(memory, orphan); }), SlideError::stalePlan());
}

// Each block changes one input of the plan and expects save to refuse it, then shows which changes
// are tolerated. Copies of the presentation are edited, so the original stays valid for the final
// save.
TEST(SavePlanTest, StalePlans) {
    Fixture fixture;
    const Presentation presentation = fixture.readDeck();
    const SavePlan plan = fixture.set.planSave(presentation, std::nullopt, WriteOptions{false, false});

    Presentation edited = presentation;
    edited.slides[0].elements[0].text = TextBody::fromText("other", TextStyle{});
    EXPECT_EQ(slideErrorOf([&] { fixture.set.save(edited, plan); }), SlideError::stalePlan());
    // Options given to save are compared with those used for planning; they don't trigger a new
    // write with other settings.
    EXPECT_EQ(slideErrorOf([&] { fixture.set.save(presentation, plan, WriteOptions{false, true}); }),
              SlideError::stalePlan());
    // The same implementation registered anew has another identity.
    CodecSet again({Codec(fixture.pptx.implementation())});
    EXPECT_EQ(slideErrorOf([&] { again.save(presentation, plan); }), SlideError::stalePlan());
    // Clones belong to the source fingerprint.
    Presentation cloned = presentation;
    cloned.slideClones["x"] = SlideClone{};
    EXPECT_EQ(slideErrorOf([&] { fixture.set.save(cloned, plan); }), SlideError::stalePlan());

    // Read warnings and the part list do not count; the plan's own options may be given.
    Presentation noted = presentation;
    // Both fields describe what reading found, and changing them leaves the plan valid.
    noted.readWarnings.push_back(SlideWarning{});
    noted.packageParts.clear();
    EXPECT_EQ(fixture.set.save(noted, plan, WriteOptions{false, false}).data, plan.result->data);

    // The extension is checked before the plan.
    TemporaryFolder folder;
    // The edited deck is stale as well, so getting the extension error proves the order of the
    // checks. With a matching extension the same call reports the stale plan.
    EXPECT_EQ(slideErrorOf([&] { fixture.set.saveFile(folder.path() / "deck.pptm", edited, plan); }),
              SlideError::outputFormatMismatch(PresentationFormat::pptx, "pptm"));
    EXPECT_EQ(slideErrorOf([&] { fixture.set.saveFile(folder.path() / "deck.pptx", edited, plan); }),
              SlideError::stalePlan());
    // This has to be checked before the next save: on a file system that ignores case, deck.PPTX
    // would be found under this name too.
    EXPECT_FALSE(fs::exists(folder.path() / "deck.pptx"));
    // The extension matches whatever its case, and the file receives exactly the planned bytes.
    fixture.set.saveFile(folder.path() / "deck.PPTX", presentation, plan);
    EXPECT_EQ(files::readFile(folder.path() / "deck.PPTX"), plan.result->data.toBytes());
}

TEST(SavePlanTest, CancelledSaveWritesNothing) {
    Fixture fixture;
    const Presentation presentation = fixture.readDeck();
    // The plan has to be made before the scope below opens, because planning under a cancelled
    // token throws as well.
    const SavePlan plan = fixture.set.planSave(presentation);
    TemporaryFolder folder;
    CancellationSource source;
    source.cancel();
    // Puts the cancelled token in force for the rest of the test body.
    CancellationScope scope(source.token());
    EXPECT_THROW(fixture.set.saveFile(folder.path() / "deck.pptx", presentation, plan), Cancelled);
    EXPECT_THROW(fixture.set.planSave(presentation), Cancelled);
    EXPECT_FALSE(fs::exists(folder.path() / "deck.pptx"));
}

// The asynchronous calls must give the same bytes as the plan holds. Each task is spawned on the
// manual executor and driven with runUntil before its result is taken.
TEST(SavePlanTest, AsynchronousPlanAndSave) {
    Fixture fixture;
    const Presentation presentation = fixture.readDeck();
    TemporaryFolder folder;
    ManualExecutor main;
    auto planned = spawn(main, fixture.set.planSaveAsync(presentation));
    main.runUntil([&] { return planned.isDone(); });
    const SavePlan plan = planned.result();
    auto saved = spawn(main, fixture.set.saveFileAsync(folder.path() / "deck.pptx", presentation, plan));
    main.runUntil([&] { return saved.isDone(); });
    EXPECT_EQ(saved.result().data, plan.result->data);
    // Saving doesn't use the plan up: after saveFileAsync the same plan is accepted again.
    auto again = spawn(main, fixture.set.saveAsync(presentation, plan));
    main.runUntil([&] { return again.isDone(); });
    EXPECT_EQ(again.result().data, plan.result->data);
}

// Fixes the exact text that is hashed. A change in key order, escaping or number form would alter
// the digests of unchanged models. The two literals are the well-known SHA-256 values for these
// inputs; a default ByteView counts as empty input.
TEST(FingerprintTest, CanonicalTextNonFiniteNumbersAndDigests) {
    EXPECT_EQ(Fingerprint::hexDigest(asBytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Fingerprint::hexDigest(ByteView()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // "z" is inserted first but must come out after "a", so keys are sorted. Slashes are escaped,
    // and the three non-finite numbers become strings because JSON has no number form for them.
    Json value = Json::object();
    value["z"] = "ppt/slides/slide1.xml";
    value["a"] = Json::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 0.5});
    EXPECT_EQ(Fingerprint::canonicalText(value),
              R"({"a":["NaN","+Infinity","-Infinity",0.5],"z":"ppt\/slides\/slide1.xml"})");
    EXPECT_EQ(Fingerprint::of(value), Fingerprint::hexDigest(asBytes(Fingerprint::canonicalText(value))));
    // The sorted keys put compress before strict, while the ordinary JSON encoding of WriteOptions
    // has strict first.
    EXPECT_EQ(Fingerprint::of(WriteOptions{true, false}),
              Fingerprint::hexDigest(asBytes(R"({"compress":false,"strict":true})")));

    // A model with non-finite coordinates fingerprints, and the same model again gives the same
    // digest (NaN is not equal to itself, but its text is).
    Presentation presentation = deck({textSlide("s1", "x")});
    presentation.slides[0].elements[0].frame = Rect{std::numeric_limits<double>::quiet_NaN(),
                                                    std::numeric_limits<double>::infinity(), 1, 1};
    const std::string digest = modelFingerprint(presentation);
    EXPECT_EQ(digest.size(), 64u);
    // Hashes a separate copy, so the digest must depend on the values and not on the object.
    EXPECT_EQ(modelFingerprint(Presentation(presentation)), digest);
    // Replacing the NaN with 0 in a single coordinate must be enough to change the digest.
    presentation.slides[0].elements[0].frame->x = 0;
    EXPECT_NE(modelFingerprint(presentation), digest);

    CancellationSource source;
    source.cancel();
    // Opened last, since the digests above would throw under a cancelled token. Even three bytes
    // of input are refused.
    CancellationScope scope(source.token());
    EXPECT_THROW(Fingerprint::hexDigest(asBytes("abc")), Cancelled);
}

// The encoded fields keep the order part, kind, expandedBytes, and kind travels as its raw string.
TEST(FingerprintTest, ActionRecordsInJSON) {
    const SavePartAction action{"ppt/a.xml", Kind::patch, 12};
    EXPECT_EQ(json::writeCompact(json::encode(action)), R"({"part":"ppt/a.xml","kind":"patch","expandedBytes":12})");
    EXPECT_EQ(json::decode<SavePartAction>(json::encode(action)), action);
    EXPECT_EQ(savePartActionKindFromRawValue("remove"), Kind::remove);
    // The lookup answers an unknown word with no value; decoding a record with an unknown kind
    // turns that into a json::Error.
    EXPECT_EQ(savePartActionKindFromRawValue("delete"), std::nullopt);
    EXPECT_THROW(json::decode<SavePartAction>(json::parse(R"({"part":"a","kind":"move","expandedBytes":1})")),
                 json::Error);
}

}  // namespace
}  // namespace quillary::slides
