/*
 * Checks how a CodecSet picks a codec for a call and what remains when that call fails. Packages
 * are built in memory with the fakes and handed to a set, and the outcome is judged by the
 * returned value, the error and the call counters shared with the codecs. A format passed by the
 * caller decides the codec; otherwise reads detect it from the bytes, and writes use the source
 * format, then pptx. Some tests cancel from inside a codec call, so that a finished result must
 * still be dropped. Failed edits and file writes must leave their target as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "presentation/slide_core/codec/codec_set.h"
#include "presentation/slide_core/file_target.h"
#include "presentation/slide_core/package_format.h"
#include "presentation/slide_core/tests/codec_fakes.h"

namespace quillary::slides {
namespace {

using namespace fakes;

// The counters come before the set because members are initialised in declaration order and the
// set's initialiser passes them to the codecs. They stay shared with the codecs, so a test can
// read counts or install a hook after registration.
struct Registered {
    std::shared_ptr<Instruments> pptx = std::make_shared<Instruments>();
    std::shared_ptr<Instruments> odp = std::make_shared<Instruments>();
    CodecSet set{{makeCodec<FakePPTXCodec>(pptx), makeCodec<FakeODPCodec>(odp)}};
};

// Two pptx codecs surround an odp one. The second replaces the first but keeps its place in the
// order, so formats() gives pptx, odp and not odp, pptx.
TEST(CodecSetTest, LaterRegistrationWinsAndFormatsKeepFirstOrder) {
    auto first = std::make_shared<Instruments>();
    auto second = std::make_shared<Instruments>();
    Codec a = makeCodec<FakePPTXCodec>(first);
    Codec odp = makeCodec<FakeODPCodec>();
    Codec b = makeCodec<FakePPTXCodec>(second);
    CodecSet set({a, odp, b});

    EXPECT_EQ(set.formats(), (std::vector<PresentationFormat>{PresentationFormat::pptx, PresentationFormat::odp}));
    EXPECT_EQ(set.codec(PresentationFormat::pptx).identity(), b.identity());
    // Both handles wrap the same codec class for the same format, so identity has to tell
    // instances apart; without this the check above could pass for the wrong codec.
    EXPECT_NE(a.identity(), b.identity());
    EXPECT_TRUE(set.contains(PresentationFormat::odp));
    EXPECT_FALSE(set.contains(PresentationFormat::keynote));

    Bytes package = packageOf(deck({textSlide("s1", "hello")}), PresentationFormat::pptx, true);
    // No format is passed, so the set detects pptx from the bytes; separate counters then show
    // that the replaced codec got no call.
    set.read(SharedBytes(std::move(package)));
    EXPECT_EQ(first->reads, 0);
    EXPECT_EQ(second->reads, 1);

    // A codec without capabilities of its own states its format and nothing else.
    EXPECT_EQ(set.capabilities(PresentationFormat::odp), (CodecCapabilities{PresentationFormat::odp, {}, "", {}}));
}

TEST(CodecSetTest, MissingCodecsAndDetection) {
    Registered registered;
    const SharedBytes pptx(packageOf(deck({textSlide("s1", "a")}), PresentationFormat::pptx, false));
    const SharedBytes odp(odpPackage());

    // The bytes are a valid PPTX package, yet each call names keynote. The same noCodec error from
    // every entry point shows that an explicit format is looked up as given, with no fallback to
    // what the bytes contain.
    for (auto call : std::vector<std::function<void()>>{
             [&] { registered.set.codec(PresentationFormat::keynote); },
             [&] { registered.set.implementation(PresentationFormat::keynote); },
             [&] { registered.set.capabilities(PresentationFormat::keynote); },
             [&] { registered.set.read(pptx, PresentationFormat::keynote); },
             [&] { registered.set.inspect(pptx, PresentationFormat::keynote); },
             [&] { registered.set.write(deck({}), PresentationFormat::keynote); },
             [&] { registered.set.slideReader(pptx, PresentationFormat::keynote); },
         }) {
        EXPECT_EQ(slideErrorOf(call), SlideError::noCodec(PresentationFormat::keynote));
    }
    EXPECT_EQ(SlideError::noCodec(PresentationFormat::keynote).description(),
              "keynote のコーデックは登録されていません。");

    // pptm is detected from the content type, and no pptm codec is registered.
    const SharedBytes pptm(packageOf(deck({}), PresentationFormat::pptm, false));
    // A registered pptx codec does not stand in for pptm: the two formats are looked up
    // separately, although the fake packages differ only in the main part's content type.
    EXPECT_EQ(slideErrorOf([&] { registered.set.read(pptm); }), SlideError::noCodec(PresentationFormat::pptm));

    // Undetectable bytes: the detector's own error, and no codec is called.
    EXPECT_EQ(slideErrorOf([&] { registered.set.read(SharedBytes(toBytes("%PDF-1.7"))); }), SlideError::unknownFormat());

    // A given format is trusted: the ODP codec reads the PPTX bytes without detection.
    EXPECT_EQ(registered.set.read(pptx, PresentationFormat::odp).presentation.sourceFormat, PresentationFormat::odp);
    EXPECT_EQ(registered.set.inspect(odp).format, PresentationFormat::odp);
    // These totals cover the whole test. The failed lookups and the undetectable bytes reached no
    // codec, the read with an explicit odp format is the single odp read, and inspect counts as a
    // summary, not a read.
    EXPECT_EQ(registered.pptx->reads, 0);
    EXPECT_EQ(registered.odp->reads, 1);
    EXPECT_EQ(registered.odp->summaries, 1);
}

TEST(CodecSetTest, ReadsFilesByContentNotName) {
    Registered registered;
    TemporaryFolder folder;
    const fs::path file = folder.path() / "deck.odp";  // a PPTX package behind an ODP name
    // Two slides and a title give the later checks something that could only come from the PPTX
    // codec; the fake ODP codec would return an empty deck.
    files::writeFileAtomically(file, packageOf(deck({textSlide("s1", "x"), textSlide("s2", "y")}, "named"),
                                               PresentationFormat::pptx, true));
    ReadResult result = registered.set.readFile(file);
    EXPECT_EQ(result.presentation.sourceFormat, PresentationFormat::pptx);
    EXPECT_EQ(result.presentation.slides.size(), 2u);
    EXPECT_TRUE(result.warnings().empty());
    // The fake codec attaches the package it read to the presentation, which is what makes an
    // original available here.
    EXPECT_TRUE(result.preservationSummary().hasOriginal);

    PresentationSummary summary = registered.set.inspectFile(file);
    EXPECT_EQ(summary.slideCount, 2);
    EXPECT_EQ(summary.metadata.title, "named");
    // The size is not exact on purpose: it depends on the parts the fake writer emits, so the
    // check asks just for a non-empty part list with real sizes.
    EXPECT_GT(summary.totalExpandedSize(), 0);
    EXPECT_EQ(json::decode<PresentationSummary>(json::encode(summary)), summary);

    try {
        registered.set.readFile(folder.path() / "missing.pptx");
        // Without this line a readFile that returned normally would let the test pass, since the
        // check on the error code sits in the catch block.
        ADD_FAILURE() << "read a missing file";
    } catch (const std::system_error& error) {
        // A file system failure arrives as std::system_error, not as a SlideError, so callers have
        // to handle both kinds.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(CodecSetTest, WriteResolvesTheFormat) {
    Registered registered;
    // No format and no source format: pptx.
    WriteResult written = registered.set.write(deck({textSlide("s1", "a")}));
    // Detection is run on the output, so the format is proved by the package itself and not by
    // which codec was called.
    EXPECT_EQ(detectPackageFormat(written.data), PresentationFormat::pptx);
    // The source format when none is given: the ODP codec refuses.
    Presentation fromODP = registered.set.read(SharedBytes(odpPackage())).presentation;
    EXPECT_EQ(slideErrorOf([&] { registered.set.write(fromODP); }),
              SlideError::unsafeEdit("ODP codecは読取専用です。ODP保存・変換は未提供です"));
    // The fake counts a write before it throws, so one write shows that the refusal came from the
    // codec and not from the set's lookup.
    EXPECT_EQ(registered.odp->writes, 1);
}

// The extension is compared with the requested format before writing. One that belongs to another
// format is refused, while an unknown or absent one is accepted, and letter case does not matter
// for the match.
TEST(CodecSetTest, WriteFileChecksTheExtensionAsWritten) {
    Registered registered;
    TemporaryFolder folder;
    const Presentation presentation = deck({textSlide("s1", "a")});

    struct Case {
        std::string name;
        // Holds the extension the error must quote, spelled as in the file name: "deck.Key" has to
        // report "Key", not "key". Empty means the write is expected to succeed.
        std::optional<std::string> refusedExtension;
    };
    for (const Case& c : std::vector<Case>{{"upper.PPTX", std::nullopt},
                                           {"deck.Key", "Key"},
                                           {"deck.pptm", "pptm"},
                                           {"deck.odp", "odp"},
                                           {"notes.txt", std::nullopt},
                                           {"no-extension", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder.path() / c.name;
        if (c.refusedExtension) {
            EXPECT_EQ(slideErrorOf([&] { registered.set.writeFile(file, presentation, PresentationFormat::pptx); }),
                      SlideError::outputFormatMismatch(PresentationFormat::pptx, *c.refusedExtension));
            // A refused write must not leave even an empty file behind.
            EXPECT_FALSE(fs::exists(file));
        } else {
            WriteResult result = registered.set.writeFile(file, presentation, PresentationFormat::pptx);
            // The returned data and the file have to be the same bytes, so a caller can go on with
            // the result without reading the file again.
            EXPECT_EQ(files::readFile(file), result.data.toBytes());
        }
    }
    // The mismatch is found before any codec runs.
    EXPECT_EQ(registered.pptx->writes, 3);
}

TEST(CodecSetTest, CancellationAfterTheCodecReturnedDropsTheResult) {
    Registered registered;
    TemporaryFolder folder;
    const fs::path file = folder.path() / "deck.pptx";
    // The old content is there to show that a cancelled writeFile does not replace an existing
    // file.
    files::writeFileAtomically(file, toBytes("old"));
    const SharedBytes package(packageOf(deck({textSlide("s1", "a")}), PresentationFormat::pptx, false));

    CancellationSource source;
    // The hook holds a reference to the variable, not to one source. Assigning a new source in the
    // loop therefore makes the same hook cancel the current round.
    registered.pptx->beforeReturning = [&source] { source.cancel(); };
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"read", [&] { registered.set.read(package); }},
        {"inspect", [&] { registered.set.inspect(package); }},
        {"write", [&] { registered.set.write(deck({})); }},
        {"writeFile", [&] { registered.set.writeFile(file, deck({})); }},
        {"slideReader", [&] { registered.set.slideReader(package); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // A cancelled source stays cancelled, so each round needs a fresh one; otherwise the next
        // call would stop before reaching its codec and the counts below would be too low. The
        // assignment must precede the scope, which takes its token from it.
        source = CancellationSource();
        CancellationScope scope(source.token());
        EXPECT_THROW(call(), Cancelled);
    }
    EXPECT_EQ(registered.pptx->reads, 1);
    EXPECT_EQ(registered.pptx->summaries, 1);
    // Both write and writeFile reach the codec, hence two. The counts prove that the cancellations
    // came after the codec work and not ahead of it.
    EXPECT_EQ(registered.pptx->writes, 2);
    EXPECT_EQ(registered.pptx->opens, 1);
    EXPECT_EQ(files::readFile(file), toBytes("old"));
    // One directory entry means that no temporary file of the abandoned write is left beside the
    // old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(CodecSetTest, CancelledBeforeStartingCallsNoCodec) {
    Registered registered;
    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW(registered.set.read(SharedBytes(odpPackage())), Cancelled);
    EXPECT_THROW(registered.set.write(deck({})), Cancelled);
    // The path does not exist, so getting Cancelled and not a system error shows that cancellation
    // is checked before the file is opened.
    EXPECT_THROW(registered.set.readFile("/nonexistent/file.pptx"), Cancelled);
    EXPECT_EQ(registered.odp->reads + registered.pptx->writes, 0);
}

TEST(CodecSetTest, CodecsWithoutDuplicationImportOrInventoryAreRefused) {
    Registered registered;
    Presentation presentation = registered.set.read(SharedBytes(packageOf(
                                                        deck({textSlide("s1", "a")}), PresentationFormat::pptx, false)))
                                    .presentation;
    // Taken after the read, this copy serves both as the reference for the final comparison and as
    // the source deck for the imports.
    const Presentation before = presentation;
    EXPECT_EQ(slideErrorOf([&] { registered.set.duplicateSlides("s1", presentation); }),
              SlideError::unsafeEdit("このコーデックはスライドの複製を提供しません"));
    EXPECT_EQ(slideErrorOf([&] { registered.set.importSlides("s1", before, presentation); }),
              SlideError::unsafeEdit("このコーデックはスライドの取り込みを提供しません"));
    EXPECT_EQ(slideErrorOf([&] { registered.set.referenceInventory(presentation); }),
              SlideError::unsafeEdit("このコーデックは参照inventoryを提供しません"));
    // None of the refusals may have altered the deck that was passed by reference.
    EXPECT_EQ(presentation.slides, before.slides);

    // Into an ODP deck: the ODP codec only reads.
    Presentation odp = registered.set.read(SharedBytes(odpPackage())).presentation;
    EXPECT_EQ(slideErrorOf([&] { registered.set.importSlides("s1", before, odp); }),
              SlideError::unsafeEdit("このコーデックはスライドの取り込みを提供しません"));

    // A deck built in memory has an empty inventory, even with no codec registered at all.
    EXPECT_EQ(CodecSet().referenceInventory(deck({textSlide("s1", "a")})), PackageGraph{});
    // With a source format and no codec for it: noCodec.
    EXPECT_EQ(slideErrorOf([&] { CodecSet().referenceInventory(presentation); }),
              SlideError::noCodec(PresentationFormat::pptx));
}

TEST(CodecSetTest, DuplicationImportAndInventoryReachACapableCodec) {
    CodecSet set({makeCodec<FakeEditingCodec>()});
    Presentation presentation = set.read(SharedBytes(packageOf(deck({textSlide("s1", "a"), textSlide("s2", "b")}),
                                                               PresentationFormat::pptx, false)))
                                    .presentation;
    // Position 0 puts the copy in front; without a position the fake appends it, as the import
    // below shows.
    EXPECT_EQ(set.duplicateSlides("s1", presentation, 0), "s1-copy");
    EXPECT_EQ(presentation.slides.front().id, "s1-copy");
    Presentation target = deck({textSlide("t1", "c")});  // no source format: the pptx codec
    // The fake import ignores the source deck and duplicates the slide inside the target, so the
    // ID must be one the target already holds. Here "t1" gives "t1-copy" at the end of the target.
    EXPECT_EQ(set.importSlides("t1", presentation, target), "t1-copy");
    EXPECT_EQ(target.slides.back().id, "t1-copy");
    EXPECT_EQ(set.referenceInventory(presentation).parts, presentation.packageParts);
}

// The change runs on a copy, which is then written, and the caller's presentation is replaced once
// the write has succeeded. Each failing case below breaks a different step of that sequence.
TEST(CodecSetTest, EditCommitsOnlyAfterAWriteThatSucceeded) {
    Registered registered;
    Presentation presentation = deck({textSlide("s1", "a")});

    WriteResult result = registered.set.edit(presentation, WriteOptions{}, [](Presentation& copy) {
        copy.slides.push_back(textSlide("s2", "b"));
    });
    EXPECT_EQ(presentation.slides.size(), 2u);
    EXPECT_FALSE(result.data.empty());  // written as pptx: no source format

    const Presentation before = presentation;
    // The change fails, the copy breaks the id rules, the write is refused, the task is cancelled.
    EXPECT_THROW(registered.set.edit(presentation, {},
                                     [](Presentation& copy) {
                                         // The copy is emptied before the throw, so a version that
                                         // changed the original in place would be caught by the
                                         // last comparison.
                                         copy.slides.clear();
                                         throw std::runtime_error("change failed");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(slideErrorOf([&] {
                  // Index 1 exists because the first edit added "s2"; renaming it to "s1" creates
                  // the duplicate ID.
                  registered.set.edit(presentation, {}, [](Presentation& copy) { copy.slides[1].id = "s1"; });
              }),
              SlideError::invalidModel("空または重複したスライドID"));
    Presentation odp = registered.set.read(SharedBytes(odpPackage())).presentation;
    const Presentation odpBefore = odp;
    // The change itself is valid and the refusal comes from the codec's write, so the deck must
    // still lack the added slide.
    EXPECT_EQ(slideErrorOf([&] {
                  registered.set.edit(odp, {}, [](Presentation& copy) { copy.slides.push_back(textSlide("n", "")); });
              }).kind(),
              SlideError::Kind::unsafeEdit);
    EXPECT_EQ(odp.slides, odpBefore.slides);
    {
        CancellationSource source;
        CancellationScope scope(source.token());
        // The source cancels while the pptx codec is writing, so a complete package exists when
        // the edit is abandoned. The hook refers to a local of this block and has to be cleared
        // before the block ends.
        registered.pptx->beforeReturning = [&source] { source.cancel(); };
        EXPECT_THROW(registered.set.edit(presentation, {}, [](Presentation& copy) { copy.slides.pop_back(); }),
                     Cancelled);
        registered.pptx->beforeReturning = nullptr;
    }
    // One comparison covers the failed change, the duplicate ID and the cancellation, since all
    // three worked on this presentation.
    EXPECT_EQ(presentation.slides, before.slides);
}

}  // namespace
}  // namespace quillary::slides
