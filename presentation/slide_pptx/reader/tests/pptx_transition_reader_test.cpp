/*
 * Checks how the reader handles transitions, timing trees, media references and slide comments.
 * Transitions, timing and media are read from small XML fragments passed straight to the reader,
 * while the comment tests build whole packages, because comment and author parts are reached
 * through relationships. Known values go to typed fields, the source is kept as raw XML for
 * transitions, media and comments, and what is only partly understood leaves a warning. Warnings
 * add up on a reader, so the number and order of reads before a warning check matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_transition_reader_test {
namespace {

// Handed to the reader with each transition and comment read, and expected back as the slide id in
// the warnings.
const std::string kSlideID = "256";
const std::string kP14 = "http://schemas.microsoft.com/office/powerpoint/2010/main";
const std::string kTransitionMessage = "遷移の記述を読みます。固有効果の再生は行いません";

// The parsed fragment is a temporary that lives until the full expression ends, so the raw pointer
// stays valid for the whole read.
std::optional<SlideTransition> readTransition(const PPTXReader& reader, const std::string& xml) {
    return reader.readTransition(fragment(xml).get(), kSlidePart, kSlideID);
}

// One reader serves the whole test on purpose: the warning check below counts the reads that came
// before it.
TEST(PPTXTransitionReader, EffectSpeedAndTimes) {
    const auto reader = oneSlideReader();
    // A slide without a transition passes null. That gives no value and adds no warning, so it is
    // not part of the count of 3 below.
    EXPECT_FALSE(reader.readTransition(nullptr, kSlidePart, kSlideID).has_value());
    {
        // p:sndAc comes first but is not the effect; the reader must go past it to p:fade. "off"
        // counts as false for advClick.
        const auto transition = readTransition(reader,
                                               "<p:transition spd=\"fast\" advClick=\"off\" advTm=\"3000\">"
                                               "<p:sndAc><p:stSnd/></p:sndAc><p:fade/></p:transition>");
        ASSERT_TRUE(transition.has_value());
        EXPECT_EQ(transition->effect, "fade");
        EXPECT_EQ(transition->effectNamespace, NS::presentationML);
        EXPECT_EQ(transition->speed, "fast");
        EXPECT_EQ(transition->advanceOnClick, false);
        EXPECT_EQ(transition->advanceAfterMilliseconds, 3000u);
        EXPECT_FALSE(transition->durationMilliseconds.has_value());
        EXPECT_TRUE(transition->rawXML.starts_with("<p:transition"));
    }
    {
        // With only p:sndAc and p:extLst there is no effect, yet a transition is still returned.
        // "no" is not taken as a false value, so advClick reads as true.
        const auto transition =
            readTransition(reader, "<p:transition advClick=\"no\"><p:sndAc/><p:extLst/></p:transition>");
        EXPECT_FALSE(transition->effect.has_value());
        EXPECT_FALSE(transition->effectNamespace.has_value());
        EXPECT_FALSE(transition->speed.has_value());
        EXPECT_EQ(transition->advanceOnClick, true);
        EXPECT_FALSE(transition->advanceAfterMilliseconds.has_value());
    }
    {
        // An effect from the p14 namespace is reported with its own namespace, and the duration
        // comes from the p14:dur attribute. "-0" is accepted as zero, although "-1" is refused
        // below.
        const auto transition = readTransition(reader, "<p:transition xmlns:p14=\"" + kP14 +
                                                           "\" spd=\"slow\" p14:dur=\"1250\" advTm=\"-0\"><p14:prism/>"
                                                           "</p:transition>");
        EXPECT_EQ(transition->effect, "prism");
        EXPECT_EQ(transition->effectNamespace, kP14);
        EXPECT_EQ(transition->durationMilliseconds, 1250u);
        EXPECT_EQ(transition->advanceAfterMilliseconds, 0u);
    }
    // The three transitions read so far merge into one warning with a count of 3. This check has
    // to stay ahead of the failing cases, which use the same reader.
    EXPECT_EQ(
        reader.warnings().warnings(),
        std::vector<SlideWarning>{warning(SlideWarning::Code::unsupportedContent, std::string(kSlidePart), "transition",
                                          kTransitionMessage, "ANI-001", kSlideID, std::nullopt, 3)});

    const SlideError badTime = SlideError::corruptedPackage("不正なtransition時刻: " + std::string(kSlidePart));
    // 4294967296 is 2^32, one more than a 32-bit unsigned value can hold. An empty value, a
    // leading space, a fraction and a non-numeric p14:dur are refused with the same error, so none
    // of them is trimmed, rounded or ignored.
    for (const std::string& attributes :
         std::vector<std::string>{"advTm=\"-1\"", "advTm=\"4294967296\"", "advTm=\"\"", "advTm=\" 1\"", "advTm=\"1.5\"",
                                  "xmlns:p14=\"" + kP14 + "\" p14:dur=\"x\""})
        EXPECT_EQ(failure([&] { readTransition(reader, "<p:transition " + attributes + "/>"); }), badTime)
            << attributes;
    // The largest accepted time, 2^32 - 1, is one below the value refused above.
    EXPECT_EQ(readTransition(reader, "<p:transition advTm=\"4294967295\"/>")->advanceAfterMilliseconds, 4294967295u);
}

TEST(PPTXTimingReader, TreeAndTargets) {
    const auto reader = oneSlideReader();
    // The tree has two p:spTgt elements for shape 4, one plain and one narrowed to a paragraph,
    // and one a:spTgt in the wrong namespace. The split p:attrName entries check that sibling
    // texts stay on their own nodes.
    const MarkupNodePtr timing = fragment(
        "<p:timing><p:tnLst><p:par><p:cTn id=\"1\" dur=\"indefinite\" nodeType=\"tmRoot\"><p:childTnLst>"
        "<p:set><p:cBhvr><p:tgtEl><p:spTgt spid=\"4\"/></p:tgtEl><p:attrNameLst><p:attrName>style.</p:attrName>"
        "<p:attrName>visibility</p:attrName></p:attrNameLst></p:cBhvr></p:set>"
        "<p:anim><p:cBhvr><p:tgtEl><p:spTgt spid=\"4\"><p:txEl><p:pRg st=\"0\" end=\"0\"/></p:txEl></p:spTgt>"
        "</p:tgtEl></p:cBhvr></p:anim><a:spTgt spid=\"9\"/></p:childTnLst></p:cTn></p:par></p:tnLst></p:timing>");
    // Filled by the reader in the course of the walk. Repeats are kept, so a shape animated twice
    // appears twice.
    std::vector<std::string> targets;
    const TimingNode root = reader.readTimingNode(*timing, targets);
    EXPECT_EQ(targets, (std::vector<std::string>{"4", "4"}));  // a DrawingML spTgt is no target
    EXPECT_EQ(root.name, "timing");
    EXPECT_EQ(root.namespaceURI, NS::presentationML);
    EXPECT_FALSE(root.text.has_value());
    // The path runs timing, tnLst, par, cTn.
    const TimingNode& timeNode = root.children[0].children[0].children[0];
    EXPECT_EQ(timeNode.attributes,
              (std::map<std::string, std::string>{{"id", "1"}, {"dur", "indefinite"}, {"nodeType", "tmRoot"}}));
    // Continues from cTn through childTnLst, set and cBhvr. The last index is 1 because p:tgtEl
    // comes before p:attrNameLst.
    const TimingNode& names = timeNode.children[0].children[0].children[0].children[1];
    EXPECT_EQ(names.name, "attrNameLst");
    EXPECT_EQ(names.children[1].text, "visibility");
    EXPECT_TRUE(reader.warnings().warnings().empty());

    // Text between children is joined; namespaced attributes keep their URI.
    const TimingNode mixed = reader.readTimingNode(
        *fragment("<p:cmd xmlns:x=\"urn:x\" x:a=\"1\" type=\"call\">play<p:cBhvr/>(1)</p:cmd>"), targets);
    // "play" stands before the child and "(1)" after it. The pieces are joined without a
    // separator, and the child's position between them is not kept in the text.
    EXPECT_EQ(mixed.text, "play(1)");
    // A namespaced attribute gets the key URI, bar, local name, so x:a becomes "urn:x|a" whatever
    // the prefix. Plain attributes keep their bare name, and the xmlns declaration is not listed.
    EXPECT_EQ(mixed.attributes, (std::map<std::string, std::string>{{"type", "call"}, {"urn:x|a", "1"}}));
}

// Gives each media test a slide with a video, an audio, an external video link and an image, so
// that right and wrong relationship types are at hand. The tests make their own reader from the
// builder after SetUp has run.
class PPTXMediaReader : public ::testing::Test {
protected:
    void SetUp() override {
        const int slide = builder.addSlide();
        video = builder.addMedia(slide, MediaKind::video);
        audio = builder.addMedia(slide, MediaKind::audio);
        web = builder.addRelationship(builder.slidePath(slide), "video", "https://example.com/v.mp4", true);
        image = builder.addImage(slide);
    }
    // Wraps the children in a p:nvPr that declares p14 and resolves their ids against the
    // relationships of kSlidePart. This only works as long as kSlidePart names the slide that
    // SetUp adds.
    std::optional<std::vector<MediaReference>> read(const PPTXReader& reader, const std::string& children) {
        return reader.readMedia(fragment("<p:nvPr xmlns:p14=\"" + kP14 + "\">" + children + "</p:nvPr>").get(),
                                *reader.relationships(kSlidePart), kSlidePart);
    }
    PPTXBuilder builder;
    // Holds two relationship ids for one file: legacy, which a:videoFile or a:audioFile uses, and
    // media, which p14:media uses.
    MediaRelationships video;
    MediaRelationships audio;
    std::string web;
    std::string image;
};

TEST_F(PPTXMediaReader, ReferencesWithTheirTypes) {
    const auto reader = readerFor(builder);
    // Null and an element without media both give no value and not an empty list. The p:ph and
    // p:custDataLst children add no finding either, as the check at the end of this test shows.
    EXPECT_FALSE(reader.readMedia(nullptr, RelationshipMap(), kSlidePart).has_value());
    EXPECT_FALSE(read(reader, "<p:ph/><p:custDataLst/>").has_value());

    // The four references come back in document order, although p14:media sits deeper, inside an
    // extension. The a:wavAudioFile uses the media relationship of the audio through r:embed, so
    // that type is accepted there too.
    const auto media =
        read(reader, "<a:audioFile r:link=\"" + audio.legacy + "\"/><a:videoFile r:link=\"" + web +
                         "\"/><p:extLst><p:ext uri=\"x\"><p14:media r:embed=\"" + video.media +
                         "\"><p14:trim st=\"1\"/></p14:media></p:ext></p:extLst><a:wavAudioFile r:embed=\"" +
                         audio.media + "\" name=\"click\"/>");
    ASSERT_TRUE(media.has_value());
    ASSERT_EQ(media->size(), 4u);
    EXPECT_EQ((*media)[0].kind, MediaReferenceKind::audio);
    // An internal target fills the part path and leaves the external address empty. For the web
    // link below it is the other way round.
    EXPECT_EQ((*media)[0].reference, (PartReference{audio.legacy, audio.path, std::nullopt}));
    EXPECT_EQ((*media)[0].contentType, "audio/mp4");
    EXPECT_EQ((*media)[1].kind, MediaReferenceKind::video);
    EXPECT_EQ((*media)[1].reference, (PartReference{web, std::nullopt, "https://example.com/v.mp4"}));
    // An external target has no part in the package, so there is no content type to report.
    EXPECT_FALSE((*media)[1].contentType.has_value());
    EXPECT_EQ((*media)[2].kind, MediaReferenceKind::media);
    EXPECT_EQ((*media)[2].contentType, "video/mp4");
    // The raw XML starts at the media element itself and leaves out the extension wrapper around
    // it.
    EXPECT_TRUE((*media)[2].rawXML.starts_with("<p14:media"));
    EXPECT_EQ((*media)[3].kind, MediaReferenceKind::audio);
    EXPECT_EQ(findings(reader),
              (std::vector<Finding>{content("audioFile", "メディア参照を読みます。デコード・再生は行いません"),
                                    content("videoFile", "メディア参照を読みます。デコード・再生は行いません"),
                                    content("media", "メディア参照を読みます。デコード・再生は行いません"),
                                    content("wavAudioFile", "メディア参照を読みます。デコード・再生は行いません")}));
}

TEST_F(PPTXMediaReader, BadReferencesFail) {
    const auto reader = readerFor(builder);
    const std::string part(kSlidePart);
    // The id exists and leads to a media file, but its relationship type is audio under
    // a:videoFile. The next check swaps the roles, and the one after puts an image under
    // p14:media.
    EXPECT_EQ(failure([&] { read(reader, "<a:videoFile r:link=\"" + audio.legacy + "\"/>"); }),
              SlideError::invalidRelationship(part, "メディア参照型が不正です"));
    EXPECT_EQ(failure([&] { read(reader, "<a:audioFile r:link=\"" + video.legacy + "\"/>"); }),
              SlideError::invalidRelationship(part, "メディア参照型が不正です"));
    EXPECT_EQ(failure([&] { read(reader, "<p14:media r:embed=\"" + image + "\"/>"); }),
              SlideError::invalidRelationship(part, "メディア参照型が不正です"));
    // An element with neither r:link nor r:embed gets its own message, separate from that of a
    // wrong type.
    EXPECT_EQ(failure([&] { read(reader, "<a:quickTimeFile/>"); }),
              SlideError::invalidRelationship(part, "メディア参照がありません"));
    // An id missing from the relationships fails while it is being resolved, so the message quotes
    // the id.
    EXPECT_EQ(failure([&] { read(reader, "<a:videoFile r:link=\"rId99\"/>"); }),
              SlideError::invalidRelationship(part, "型または参照先が不正: rId99"));
}

// ---- Comments ----------------------------------------------------------------------------------

const std::string kCommentType = "comments";
// A full URI, where the other comment type is a short name; the builder is given either form
// through the same parameter.
const std::string kModernCommentType = "http://schemas.microsoft.com/office/2018/10/relationships/comments";

// Declares the a prefix as well, because some comments hold DrawingML elements to check that
// namespaces are told apart.
std::string commentList(const std::string& comments) {
    return "<p:cmLst xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           comments + "</p:cmLst>";
}

// The values go into the attributes unchanged, so an empty or non-numeric string yields a
// deliberately bad comment. An empty inner string leaves out the p:text element.
std::string comment(std::string_view author, std::string_view index, std::string_view inner = "<p:text>note</p:text>") {
    return "<p:cm authorId=\"" + std::string(author) + "\" dt=\"2024-05-01T10:00:00.000\" idx=\"" + std::string(index) +
           "\">" + std::string(inner) + "</p:cm>";
}

std::string authorList(const std::string& authors) {
    return "<p:cmAuthorLst xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">" + authors +
           "</p:cmAuthorLst>";
}

// Ben has no initials, which covers the missing optional attribute. Ids 0 and 1 are known; a test
// that needs an unknown author uses another number, such as 7.
const std::string kAuthors = authorList(
    "<p:cmAuthor id=\"0\" name=\"Aiko\" initials=\"A\" lastIdx=\"2\" clrIdx=\"0\"/><p:cmAuthor id=\"1\" "
    "name=\"Ben\"/>");

// A deck of one slide with comment parts added by hand: `parts` maps a relationship id wanted for
// the slide to the part's content. Relationship ids are taken in the order given.
struct CommentDeck {
    PPTXBuilder builder;
    // An empty author string adds neither the author part nor its relationship. The wanted ids
    // must be given in rising order from rId2 on, because relationships can only be added after
    // the existing ones.
    CommentDeck(const std::string& authors, const std::vector<std::pair<std::string, std::string>>& parts,
                const std::string& type = kCommentType) {
        const int slide = builder.addSlide();
        if (!authors.empty()) {
            builder.setPart("ppt/commentAuthors.xml", authors);
            builder.addRelationship(PPTXBuilder::presentationPath(), "commentAuthors", "commentAuthors.xml");
        }
        // Skips the three letters of "rId", so "rId10" gives 10.
        auto numberOf = [](const std::string& id) { return std::stoi(id.substr(3)); };
        int last = 1;  // rId1 is the slide's layout
        int number = 0;
        for (const auto& [wantedID, content] : parts) {
            // File numbers follow the order of the list and not the ids: with rId2 and rId10 the
            // second part is comment2.xml.
            const std::string path = "ppt/comments/comment" + std::to_string(++number) + ".xml";
            // For rId2 followed by rId10, last is 2 after the first part. The loop then adds seven
            // fillers, rId3 to rId9, and stops when last + 1 is 10, so the comment gets rId10.
            builder.setPart(path, content);
            // Unrelated relationships in between give the comment the id wanted.
            while (last + 1 < numberOf(wantedID))
                last = numberOf(builder.addRelationship(builder.slidePath(slide), "https://example.com/other",
                                                        "https://example.com/", true));
            const std::string id = builder.addRelationship(builder.slidePath(slide), type,
                                                           "../comments/comment" + std::to_string(number) + ".xml");
            // Guards the assumption about how the builder numbers ids. If that changes, the
            // failure shows up here and not as a puzzling order in a test.
            EXPECT_EQ(id, wantedID);
            last = numberOf(id);
        }
    }
};

// Expects kSlidePart to name the deck's only slide, whose relationships must exist since the
// result is dereferenced.
PPTXReader::SlideComments readComments(const PPTXReader& reader) {
    return reader.readComments(*reader.relationships(kSlidePart), kSlidePart, kSlideID);
}

TEST(PPTXCommentReader, CommentsInRelationshipIdOrderWithTheirAuthors) {
    CommentDeck deck(kAuthors,
                     {{"rId2", commentList(comment("1", "1", "<p:pos x=\"80\" y=\"-8\"/><p:text>two</p:text>"))},
                      {"rId10", commentList(comment("0", "5", "<p:text>t<a:x>e</a:x>n</p:text><p:extLst/>"))}});
    const auto reader = readerFor(deck.builder);
    const auto comments = readComments(reader);
    ASSERT_EQ(comments.comments.size(), 2u);
    // Ids are compared as text, character by character: "1" is less than "2", so rId10 wins
    // despite its higher number.
    const SlideComment& first = comments.comments[0];  // rId10 sorts before rId2
    EXPECT_EQ(first.part, "ppt/comments/comment2.xml");
    EXPECT_EQ(first.id, "5");
    EXPECT_EQ(first.authorID, "0");
    EXPECT_EQ(first.authorName, "Aiko");
    EXPECT_EQ(first.authorInitials, "A");
    // The text is gathered through nested elements, even from another namespace: "t", "e" and "n"
    // make "ten".
    EXPECT_EQ(first.text, "ten");
    // This comment has no p:pos, so its position stays unset and does not become zero.
    EXPECT_FALSE(first.x.has_value());
    EXPECT_TRUE(first.rawXML.starts_with("<p:cm "));
    const SlideComment& second = comments.comments[1];
    EXPECT_EQ(second.authorName, "Ben");
    EXPECT_FALSE(second.authorInitials.has_value());
    EXPECT_EQ(second.dateTime, "2024-05-01T10:00:00.000");
    // Stored positions are divided by 8: 80 gives 10, and -8 gives -1 for y. Negative values are
    // allowed.
    EXPECT_EQ(second.x, 10);
    EXPECT_EQ(second.y, -1);
    // One descriptor per comment part, in the same order.
    ASSERT_EQ(comments.descriptors.size(), 2u);
    // The author part was understood and gets no descriptor, so the two entries are the two
    // comment parts.
    EXPECT_EQ(comments.descriptors[0].part, "ppt/comments/comment2.xml");
    EXPECT_EQ(comments.descriptors[0].name, "cmLst");
    // The p:extLst of the first comment is the sole source of a warning. Known children such as
    // p:pos and p:text cause none.
    EXPECT_EQ(
        reader.warnings().warnings(),
        std::vector<SlideWarning>{warning(SlideWarning::Code::unsupportedContent, "ppt/comments/comment2.xml", "extLst",
                                          "コメントの追加属性はXMLで保持します", std::nullopt, kSlideID)});
}

TEST(PPTXCommentReader, AuthorPartsAreReadOnlyForSlidesWithComments) {
    // A broken author part is never looked at when the slide has no comments.
    CommentDeck deck("<p:cmAuthorLst", {});
    EXPECT_TRUE(readComments(readerFor(deck.builder)).comments.empty());

    // The same broken author list now fails, because a single comment part is enough to make the
    // reader open it.
    CommentDeck broken("<p:cmAuthorLst", {{"rId2", commentList(comment("0", "1"))}});
    EXPECT_EQ(failure([&] { readComments(readerFor(broken.builder)); }).kind(), SlideError::Kind::invalidXML);

    // A repeated id, a negative id and a missing id are refused alike, since comments find their
    // author by this id.
    for (const std::string& authors :
         std::vector<std::string>{authorList("<p:cmAuthor id=\"0\"/><p:cmAuthor id=\"0\"/>"),
                                  authorList("<p:cmAuthor id=\"-1\"/>"), authorList("<p:cmAuthor name=\"x\"/>")}) {
        CommentDeck duplicate(authors, {{"rId2", commentList(comment("0", "1"))}});
        EXPECT_EQ(failure([&] { readComments(readerFor(duplicate.builder)); }),
                  SlideError::corruptedPackage("comment作者ID不正または重複"));
    }

    // An author list of another kind is kept, not read.
    CommentDeck other("<x:authors xmlns:x=\"urn:x\"/>", {{"rId2", commentList(comment("0", "1"))}});
    const auto reader = readerFor(other.builder);
    const auto comments = readComments(reader);
    ASSERT_EQ(comments.descriptors.size(), 2u);
    EXPECT_EQ(comments.descriptors[0].part, "ppt/commentAuthors.xml");
    EXPECT_EQ(comments.descriptors[0].name, "authors");
    EXPECT_FALSE(comments.comments[0].authorName.has_value());
    EXPECT_EQ(countOf(reader, "cm", "コメント作者の参照が未解決です"), 1);
}

TEST(PPTXCommentReader, CommentIdentityAndValues) {
    const SlideError identity = SlideError::corruptedPackage("commentの必須値・identityが不正");
    // In order: the same author and idx twice, a non-numeric idx, an empty author id, no text
    // element, a text element in the drawing namespace, and no authorId. They share one error, so
    // the streamed XML shows which case broke.
    for (const std::string& comments : std::vector<std::string>{
             comment("0", "1") + comment("0", "1"), comment("0", "x"), comment("", "1"), comment("0", "1", ""),
             comment("0", "1", "<a:text>drawing text</a:text>"), "<p:cm idx=\"1\"><p:text/></p:cm>"}) {
        CommentDeck deck(kAuthors, {{"rId2", commentList(comments)}});
        EXPECT_EQ(failure([&] { readComments(readerFor(deck.builder)); }), identity) << comments;
    }
    // The same idx of another author is another comment.
    CommentDeck twoAuthors(kAuthors, {{"rId2", commentList(comment("0", "1") + comment("1", "1"))}});
    EXPECT_EQ(readComments(readerFor(twoAuthors.builder)).comments.size(), 2u);

    // An author the list lacks: the comment is kept without a name.
    CommentDeck unknownAuthor(kAuthors, {{"rId2", commentList(comment("7", "1"))}});
    // Kept in a variable because its warnings are counted after the read.
    const auto unknownReader = readerFor(unknownAuthor.builder);
    const auto unknown = readComments(unknownReader);
    ASSERT_EQ(unknown.comments.size(), 1u);
    EXPECT_EQ(unknown.comments[0].authorID, "7");
    EXPECT_FALSE(unknown.comments[0].authorName.has_value());
    EXPECT_EQ(unknown.comments[0].text, "note");
    EXPECT_EQ(countOf(unknownReader, "cm", "コメント作者の参照が未解決です"), 1);

    // The valid x does not save the comment: "nan" is refused as a number, and the message names
    // both the field and the comment part.
    CommentDeck badPosition(kAuthors,
                            {{"rId2", commentList(comment("0", "1", "<p:pos x=\"1\" y=\"nan\"/><p:text/>"))}});
    EXPECT_EQ(failure([&] { readComments(readerFor(badPosition.builder)); }),
              SlideError::corruptedPackage("不正な数値 comment y: ppt/comments/comment1.xml"));
}

TEST(PPTXCommentReader, ModernCommentsAreKeptNotRead) {
    const std::string modern =
        "<p188:cmLst xmlns:p188=\"http://schemas.microsoft.com/office/powerpoint/2018/8/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><p188:cm id=\"{1}\" "
        "authorId=\"{2}\"><p188:txBody/></p188:cm></p188:cmLst>";
    CommentDeck deck("<p:cmAuthorLst", {{"rId2", modern}}, kModernCommentType);
    // A broken legacy author part fails even here: every author part is read before any comment part.
    EXPECT_EQ(failure([&] { readComments(readerFor(deck.builder)); }).kind(), SlideError::Kind::invalidXML);

    // With a readable author list the modern part yields no comments, only a descriptor and a
    // warning that its meaning is not interpreted.
    CommentDeck readable(kAuthors, {{"rId2", modern}}, kModernCommentType);
    const auto reader = readerFor(readable.builder);
    const auto comments = readComments(reader);
    EXPECT_TRUE(comments.comments.empty());
    ASSERT_EQ(comments.descriptors.size(), 1u);
    EXPECT_EQ(comments.descriptors[0].name, "cmLst");
    // The root's local name is cmLst, the same as in the legacy format, so only the namespace
    // tells the two apart.
    EXPECT_EQ(comments.descriptors[0].namespaceURI, "http://schemas.microsoft.com/office/powerpoint/2018/8/main");
    EXPECT_EQ(reader.warnings().warnings(),
              std::vector<SlideWarning>{warning(SlideWarning::Code::unsupportedContent, "ppt/comments/comment1.xml",
                                                "cmLst", "このコメント形式の意味は未解釈です。XMLと参照を保持します",
                                                std::nullopt, kSlideID)});
}

TEST(PPTXCommentReader, ExternalPartsFail) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    // The last argument marks the target as external. Comments have to be parts of the package, so
    // the read fails instead of skipping the link.
    builder.addRelationship(builder.slidePath(slide), "comments", "https://example.com/c.xml", true);
    EXPECT_EQ(failure([&] { readComments(readerFor(builder)); }),
              SlideError::invalidRelationship(std::string(kSlidePart), "外部comments"));
    // The external comments link is still in place, yet the error is now about the authors, which
    // shows that they are checked first. The error names the slide part even though the
    // relationship belongs to the presentation.
    builder.addRelationship(PPTXBuilder::presentationPath(), "commentAuthors", "https://example.com/a.xml", true);
    EXPECT_EQ(failure([&] { readComments(readerFor(builder)); }),
              SlideError::invalidRelationship(std::string(kSlidePart), "外部commentAuthors"));
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_transition_reader_test
