/*
 * Pins down the JSON form of the slide model and checks that values survive it. Table-driven tests
 * compare encoded records with literal JSON, feed wrong input to the decoder and check the error
 * kind and path, and others confirm where null and unknown keys are tolerated. The remaining tests
 * compare near-equal values and send them through encode, text, parse and decode, relying on the
 * model's equality operators to spot a lost or altered field. The test cases share no state; the
 * large slide comes from the fixture and is edited by position.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "presentation/slide_core/model/capabilities.h"
#include "presentation/slide_core/model/layout_records.h"
#include "presentation/slide_core/model/model_slide.h"
#include "presentation/slide_core/model/slide_clone.h"
#include "presentation/slide_core/model/text_fields.h"
#include "presentation/slide_core/tests/model_fixtures.h"

namespace quillary::slides {
namespace {

// Encoded values and expected text both pass through this writer, so the line breaks and
// indentation inside the expected literals do not affect the result.
std::string canonical(const Json& value) { return json::writeCanonical(value); }
std::string canonicalText(std::string_view text) { return json::writeCanonical(json::parse(text)); }

// Goes through compact text, so the writer and the parser are checked along with encode and
// decode.
template <class T>
T roundTrip(const T& value) {
    return json::decode<T>(json::parse(json::writeCompact(json::encode(value))));
}

// Every "JSON of …" case of the model, with the exact JSON it must produce.
TEST(ModelJsonTest, ExactForms) {
    struct Row {
        std::string label;
        Json encoded;
        std::string expected;
    };
    // Required fields are written even when empty, zero or false: this element still yields a
    // name, a kind, three flags, a rotation and a children list, while unset optionals such as the
    // frame leave no key.
    Element bare("e1", "", ElementKind::shape);
    Slide withoutComments("s1", "", {});
    // Copied before the list is set, so the two slides differ in nothing but the comments: absent
    // leaves out the key, empty writes [].
    Slide withEmptyComments = withoutComments;
    withEmptyComments.comments = std::vector<SlideComment>{};
    TableCell cellWithoutBorders;
    SlideTransition onlyEffect;
    onlyEffect.effect = "fade";
    onlyEffect.effectNamespace = "urn:p";
    onlyEffect.rawXML = "<p:transition/>";
    SlideTransition timed = onlyEffect;
    timed.advanceAfterMilliseconds = 3000;
    // This is 2^32 - 1, the largest value a 32-bit unsigned field can hold. It has to be written
    // in full; the decode failure table refuses the next one, 4294967296.
    timed.durationMilliseconds = 4294967295u;
    TextListStyle levels;
    // Levels 0 and 8 become the object keys "0" and "8", and the levels between them are not
    // written. A default level still writes its paragraph and text objects, with an empty
    // supplementalFamilies inside the font.
    levels.levels[0] = TextStyleLevel{};
    levels.levels[8] = TextStyleLevel{};
    // Maps with enumeration keys are written as one flat array of alternating keys and values,
    // here read, supported, play, notApplicable. A map with n entries gives 2n items.
    CodecCapabilities capabilities{PresentationFormat::pptx,
                                   {{CapabilityOperation::read, CapabilityStatus::supported},
                                    {CapabilityOperation::play, CapabilityStatus::notApplicable}},
                                   "概要",
                                   {}};
    PreservationSummary summary;
    summary.warningCounts[SlideWarning::Code::unsupportedPart] = 4;
    summary.warningCounts[SlideWarning::Code::notesOmitted] = 1;

    // A union value is an object with the case name as its single key. An unlabelled payload goes
    // under "_0", labelled ones under their labels, and a case without payload holds an empty
    // object. Nested unions repeat this: a solid fill with theme colour accent1 becomes solid, _0,
    // theme, _0, "accent1". Plain enumerations are bare strings and may differ from the C++ name,
    // as justified is "just".
    const std::vector<Row> rows = {
        {"PartReference with an unknown relationship id", json::encode(PartReference{"rId9", std::nullopt, std::nullopt}),
         R"({"relationshipID":"rId9"})"},
        {"PartReference resolved", json::encode(PartReference{"rId1", "ppt/media/image1.png", std::nullopt}),
         R"({"relationshipID":"rId1","path":"ppt/media/image1.png"})"},
        {"all-optional record", json::encode(Metadata{}), "{}"},
        {"Fill none", json::encode(Fill::none()), R"({"none":{}})"},
        {"Fill solid theme", json::encode(Fill::solid(Color::theme("accent1"))),
         R"({"solid":{"_0":{"theme":{"_0":"accent1"}}}})"},
        {"Color rgb", json::encode(Color::rgb("FF0000")), R"({"rgb":{"_0":"FF0000"}})"},
        {"Color value sRGB", json::encode(Color::value(ColorValue{ColorBase::sRGB("FF0000"), {}})),
         R"({"value":{"_0":{"base":{"sRGB":{"_0":"FF0000"}},"transforms":[]}}})"},
        {"ColorBase system without fallback", json::encode(ColorBase::system("windowText")),
         R"({"system":{"name":"windowText"}})"},
        {"ColorBase system with fallback", json::encode(ColorBase::system("windowText", "000000")),
         R"({"system":{"name":"windowText","fallback":"000000"}})"},
        {"ColorBase scRGB", json::encode(ColorBase::scRGB(0.5, 0.25, 1)),
         R"({"scRGB":{"red":0.5,"green":0.25,"blue":1}})"},
        {"ColorBase hsl", json::encode(ColorBase::hsl(120, 0.5, 0.75)),
         R"({"hsl":{"hue":120,"saturation":0.5,"luminance":0.75}})"},
        {"ColorTransform", json::encode(ColorTransform{"alpha", "50000", "urn:a"}),
         R"({"name":"alpha","value":"50000","namespace":"urn:a"})"},
        {"GradientFill without options", json::encode(GradientFill{{}, {}, {}, {}, {}, {}, "<a:gradFill/>"}),
         R"({"stops":[],"rawXML":"<a:gradFill/>"})"},
        {"PathCommand arc", json::encode(PathCommand::arc("wd2", "hd2", "0", "5400000")),
         R"({"arc":{"widthRadius":"wd2","heightRadius":"hd2","startAngle":"0","sweepAngle":"5400000"}})"},
        {"PathCommand close", json::encode(PathCommand::close()), R"({"close":{}})"},
        {"PathCommand move", json::encode(PathCommand::move({"0", "h"})), R"({"move":{"_0":{"x":"0","y":"h"}}})"},
        {"PathCommand quadratic", json::encode(PathCommand::quadratic({"1", "2"}, {"3", "4"})),
         R"({"quadratic":{"control":{"x":"1","y":"2"},"end":{"x":"3","y":"4"}}})"},
        {"PathCommand unsupported", json::encode(PathCommand::unsupported("<a:x/>")), R"({"unsupported":{"_0":"<a:x/>"}})"},
        {"VisualEffect unsupported", json::encode(VisualEffect::unsupported("glow", "<a:glow/>")),
         R"({"unsupported":{"name":"glow","xml":"<a:glow/>"}})"},
        {"VisualEffect outerShadow", json::encode(VisualEffect::outerShadow(OuterShadow{})), R"({"outerShadow":{"_0":{}}})"},
        {"ImageCrop with no side", json::encode(ImageCrop{}), "{}"},
        {"Stroke", json::encode(Stroke{}),
         R"({"color":{"theme":{"_0":"tx1"}},"width":1,"dash":"solid","startArrow":"none","endArrow":"none"})"},
        {"Element without optionals", json::encode(bare),
         R"({"id":"e1","name":"","kind":"shape","isTextBox":false,"rotation":0,"flipHorizontal":false,
             "flipVertical":false,"children":[]})"},
        {"Slide without comments", json::encode(withoutComments), R"({"id":"s1","name":"","isHidden":false,"elements":[]})"},
        {"Slide with an empty comment list", json::encode(withEmptyComments),
         R"({"comments":[],"id":"s1","name":"","isHidden":false,"elements":[]})"},
        {"ShapeGeometry", json::encode(ShapeGeometry("rect")), R"({"preset":"rect"})"},
        {"Image with data", json::encode(Image::fromData(Bytes{'P', 'N', 'G'}, std::nullopt, "")),
         R"({"data":"UE5H","alternativeText":""})"},
        {"TableCell without borders", json::encode(cellWithoutBorders),
         R"({"text":{"paragraphs":[]},"rowSpan":1,"columnSpan":1,"isMergeContinuation":false})"},
        {"TableCellBorder explicitly none", json::encode(TableCellBorder{TableCellBorderEdge::left, std::nullopt, true, "<a:lnL/>"}),
         R"({"edge":"left","isExplicitlyNone":true,"rawXML":"<a:lnL/>"})"},
        {"ChartData.Source", json::encode(ChartDataSource::multiLevelStringReference), R"("multiLevelStringReference")"},
        {"SlideTransition with only an effect", json::encode(onlyEffect),
         R"({"effect":"fade","effectNamespace":"urn:p","rawXML":"<p:transition/>"})"},
        {"SlideTransition timed", json::encode(timed),
         R"({"effect":"fade","effectNamespace":"urn:p","advanceAfterMilliseconds":3000,
             "durationMilliseconds":4294967295,"rawXML":"<p:transition/>"})"},
        {"Bullet numbered", json::encode(Bullet::numbered("arabicPeriod", 3)), R"({"numbered":{"_0":"arabicPeriod","start":3}})"},
        {"Bullet none", json::encode(Bullet::none()), R"({"none":{}})"},
        {"TextSpacing", json::encode(TextSpacing::points(12)), R"({"points":{"_0":12}})"},
        {"Link to a slide", json::encode(Link::slide("257")), R"({"slide":{"_0":"257"}})"},
        {"TextAlignment", json::encode(TextAlignment::justified), R"("just")"},
        {"TextListStyle levels keyed by decimal text", json::encode(levels),
         R"({"levels":{"0":{"paragraph":{},"text":{"font":{"supplementalFamilies":{}}}},
                       "8":{"paragraph":{},"text":{"font":{"supplementalFamilies":{}}}}}})"},
        {"NativeFeatureDescriptor", json::encode(NativeFeatureDescriptor{"p.xml", "extLst", "urn:p", "<x/>", {}}),
         R"({"part":"p.xml","name":"extLst","namespace":"urn:p","xml":"<x/>","references":[]})"},
        {"CapabilityProfile", json::encode(CapabilityProfile::odf13), R"("odf13")"},
        {"CodecCapabilities operations as a flat list", json::encode(capabilities),
         R"({"format":"pptx","operations":["read","supported","play","notApplicable"],"notes":"概要","features":[]})"},
        {"PreservationSummary warning counts as a flat list", json::encode(summary),
         R"({"hasOriginal":false,"originalBytes":0,"retainedPartCount":0,"opaqueElementCount":0,
             "warningCounts":["unsupportedPart",4,"notesOmitted",1]})"},
        {"CloneSlideLink", json::encode(CloneSlideLink{"ppt/slides/slide9.xml", "rId2", "256", "#anchor"}),
         R"({"part":"ppt/slides/slide9.xml","relationshipID":"rId2","slideID":"256","fragment":"#anchor"})"},
        {"SourceIdentity of a slide", json::encode(SourceIdentity{"256", std::nullopt, "ppt/slides/slide1.xml", "256"}),
         R"({"slideID":"256","part":"ppt/slides/slide1.xml","sourceID":"256"})"},
        {"TextFieldContext", json::encode(TextFieldContext{7, Date(100.5), "ja_JP", "Asia/Tokyo"}),
         R"({"slideNumber":7,"date":100.5,"localeIdentifier":"ja_JP","timeZoneIdentifier":"Asia/Tokyo"})"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(canonical(row.encoded), canonicalText(row.expected)) << row.label;
    }
    // Millisecond fields are JSON integers, not doubles.
    Json timedJSON = json::encode(timed);
    // The rows compare written text, which need not show the number type a field was stored with,
    // so the type is asked for directly.
    EXPECT_TRUE(timedJSON["advanceAfterMilliseconds"].is_number_integer());
    EXPECT_TRUE(timedJSON["durationMilliseconds"].is_number_integer());
}

// The same six digits in two forms are two different values. The codec must not reduce the value
// form to the plain one even when its transform list is empty.
TEST(ModelJsonTest, PlainAndValueColoursDiffer) {
    Color plain = Color::rgb("4472C4");
    Color value = Color::value(ColorValue{ColorBase::sRGB("4472C4"), {}});
    EXPECT_NE(plain, value);
    EXPECT_NE(json::encode(plain), json::encode(value));
    EXPECT_EQ(roundTrip(plain), plain);
    EXPECT_EQ(roundTrip(value), value);
    EXPECT_NE(Color::theme("accent1"), Color::value(ColorValue{ColorBase::scheme("accent1"), {}}));
}

TEST(ModelJsonTest, TransformOrderCounts) {
    ColorTransform lumMod{"lumMod", "75000", "urn:a"};
    ColorTransform lumOff{"lumOff", "25000", "urn:a"};
    // Both lists hold two lumMod and one lumOff, so a comparison that ignored order would call
    // them equal. In DrawingML the order changes the colour: from luminance 0.4, modulating by 75%
    // and adding 25% in the first order gives 0.3, 0.55, 0.4125, and the second gives 0.65,
    // 0.4875, about 0.366.
    ColorValue ordered{ColorBase::scheme("accent1"), {lumMod, lumOff, lumMod}};
    ColorValue swapped{ColorBase::scheme("accent1"), {lumOff, lumMod, lumMod}};
    EXPECT_NE(ordered, swapped);
    EXPECT_EQ(roundTrip(ordered), ordered);
    // Three, not two: the repeated lumMod must not be merged or dropped.
    EXPECT_EQ(roundTrip(ordered).transforms.size(), 3u);
}

// Code that tests for emptiness in place of presence would merge the two states, so the pairs must
// compare unequal and the empty form must come back as empty.
TEST(ModelJsonTest, AbsentAndEmptyDiffer) {
    Slide without("s1", "", {});
    Slide empty = without;
    empty.comments = std::vector<SlideComment>{};
    EXPECT_NE(without, empty);
    EXPECT_EQ(roundTrip(empty), empty);
    EXPECT_EQ(roundTrip(without), without);

    // Both sides are wrapped so that presence itself is compared: a crop with no side set is still
    // a present value and encodes as {}.
    EXPECT_NE(std::optional<ImageCrop>(ImageCrop{}), std::optional<ImageCrop>());
    PictureFill withCrop{"p.xml", std::nullopt, ImageCrop{}, false, std::nullopt, ""};
    PictureFill withoutCrop{"p.xml", std::nullopt, std::nullopt, false, std::nullopt, ""};
    EXPECT_NE(withCrop, withoutCrop);
    EXPECT_EQ(roundTrip(withCrop), withCrop);

    ElementEffects none;
    ElementEffects emptyDirect{std::vector<VisualEffect>{}, std::nullopt};
    EXPECT_NE(none, emptyDirect);
    EXPECT_EQ(roundTrip(emptyDirect), emptyDirect);

    EXPECT_NE(StrokeDash::sysDashDotDot, StrokeDash::lgDashDotDot);
    EXPECT_NE(json::encode(StrokeDash::sysDashDotDot), json::encode(StrokeDash::lgDashDotDot));
}

TEST(ModelJsonTest, EnumerationsDecodeOnlyFromTheirNames) {
    struct Row {
        std::string type;
        std::vector<std::string> accepted;
        std::vector<std::string> refused;
        // Wrapping the decode call hides the enumeration type, so one table can cover them all.
        // The decoded value is dropped because what matters is whether the call throws.
        std::function<void(const Json&)> decode;
    };
    // The refused names are near misses: another case as in "Shape", an everyday word as in
    // "center" for "ctr", or a name of a related enumeration, as "known" belongs to
    // PackageReference.Knowledge and not to its Kind.
    const std::vector<Row> rows = {
        {"Element.Kind", {"shape", "connector", "image", "table", "group", "opaque"}, {"Shape", "text", ""},
         [](const Json& v) { json::decode<ElementKind>(v); }},
        {"TextAlignment", {"l", "ctr", "r", "just"}, {"left", "center", "justify", "L"},
         [](const Json& v) { json::decode<TextAlignment>(v); }},
        {"VerticalAlignment", {"t", "ctr", "b"}, {"top", "middle", "anchor"},
         [](const Json& v) { json::decode<VerticalAlignment>(v); }},
        {"Stroke.Dash",
         {"solid", "dot", "dash", "lgDash", "dashDot", "lgDashDot", "lgDashDotDot", "sysDash", "sysDot", "sysDashDot",
          "sysDashDotDot"},
         {"sysDashDotDotDot", "Solid", "dotted"},
         [](const Json& v) { json::decode<StrokeDash>(v); }},
        {"Arrowhead", {"none", "triangle", "stealth", "diamond", "oval", "arrow"}, {"arrowhead", "Triangle"},
         [](const Json& v) { json::decode<Arrowhead>(v); }},
        {"TableCellBorder.Edge",
         {"left", "right", "top", "bottom", "topLeftToBottomRight", "bottomLeftToTopRight"},
         {"lnL", "diagonal", "Left"},
         [](const Json& v) { json::decode<TableCellBorderEdge>(v); }},
        {"MediaReference.Kind", {"audio", "video", "media"}, {"sound", "movie", "Audio"},
         [](const Json& v) { json::decode<MediaReferenceKind>(v); }},
        {"ChartData.Source",
         {"stringCache", "numberCache", "stringLiteral", "numberLiteral", "multiLevelStringCache", "stringReference",
          "numberReference", "multiLevelStringReference"},
         {"cache", "multiLevelString"},
         [](const Json& v) { json::decode<ChartDataSource>(v); }},
        {"CapabilityOperation", {"inspect", "read", "create", "edit", "preserve", "convert", "render", "play"}, {"write"},
         [](const Json& v) { json::decode<CapabilityOperation>(v); }},
        {"CapabilityStatus", {"supported", "partial", "preserveOnly", "unsupported", "notApplicable", "unverified"},
         {"unknown"},
         [](const Json& v) { json::decode<CapabilityStatus>(v); }},
        {"PackageReference.Kind", {"relationship", "relationshipAttribute", "timing", "connector", "unknown"}, {"known"},
         [](const Json& v) { json::decode<PackageReferenceKind>(v); }},
        {"PackageReference.Knowledge", {"known", "unknown"}, {"relationship"},
         [](const Json& v) { json::decode<PackageReferenceKnowledge>(v); }},
    };
    for (const Row& row : rows) {
        for (const std::string& name : row.accepted) EXPECT_NO_THROW(row.decode(Json(name))) << row.type << " " << name;
        for (const std::string& name : row.refused) {
            // EXPECT_THROW would check the error type but not its kind. A string that matches no
            // enumerator has to be reported as dataCorrupted.
            try {
                row.decode(Json(name));
                ADD_FAILURE() << row.type << " decoded " << name;
            } catch (const json::Error& error) {
                EXPECT_EQ(error.kind(), json::ErrorKind::dataCorrupted) << row.type << " " << name;
            }
        }
        // A number is refused too, so an enumerator's position cannot be used in place of its
        // name.
        EXPECT_THROW(row.decode(Json(3)), json::Error) << row.type;
    }
}

TEST(ModelJsonTest, DecodeFailures) {
    struct Row {
        std::string label;
        std::function<void()> decode;
        json::ErrorKind kind;
        // Keys are joined with dots and array items use brackets. A missing key is reported at the
        // object that lacks it, so a missing id gives "" and a system colour without a name gives
        // "system"; a key that is present with null or a wrong value is reported at the key
        // itself, such as "id" or "rotation".
        std::string path;
    };
    // The text is parsed right away and the result is kept in the returned function, so the string
    // view need not outlive the call. Malformed test text therefore fails while the table is built
    // and cannot pass for a decode error.
    auto element = [](std::string_view text) { return [j = json::parse(text)] { json::decode<Element>(j); }; };
    // The fields that an element without optionals writes, except id, and without the braces. Rows
    // put extra keys in front with a trailing comma; a row that changes one of these fields spells
    // out the whole object, since the key would otherwise appear twice.
    const std::string minimal =
        R"("name":"","kind":"shape","isTextBox":false,"rotation":0,"flipHorizontal":false,"flipVertical":false,"children":[])";
    // The rows sit at the edges of the rules. -1 and 4294967296 lie just outside the 32-bit
    // unsigned range, and both are type mismatches. Level keys must be plain decimal, so "01" is
    // refused, which keeps one spelling per level. A union object needs exactly one known case,
    // and a flat map needs its items in pairs: ["read"] has a key with no value.
    const std::vector<Row> rows = {
        {"missing id", element("{" + minimal + "}"), json::ErrorKind::keyNotFound, ""},
        {"null id", element(R"({"id":null,)" + minimal + "}"), json::ErrorKind::valueNotFound, "id"},
        {"rotation as text", element(R"({"id":"1","name":"","kind":"shape","isTextBox":false,"rotation":"0",
            "flipHorizontal":false,"flipVertical":false,"children":[]})"),
         json::ErrorKind::typeMismatch, "rotation"},
        {"unknown kind", element(R"({"id":"1","name":"","kind":"text","isTextBox":false,"rotation":0,
            "flipHorizontal":false,"flipVertical":false,"children":[]})"),
         json::ErrorKind::dataCorrupted, "kind"},
        {"frame of the wrong type", element(R"({"id":"1","frame":[1,2,3,4],)" + minimal + "}"),
         json::ErrorKind::typeMismatch, "frame"},
        {"bad child", element(R"({"id":"1","name":"","kind":"group","isTextBox":false,"rotation":0,
            "flipHorizontal":false,"flipVertical":false,"children":[{"id":"2"}]})"),
         json::ErrorKind::keyNotFound, "children[0]"},
        {"record that is not an object", [] { json::decode<Rect>(Json::array()); }, json::ErrorKind::typeMismatch, ""},
        {"fill case without payload", [] { json::decode<Fill>(json::parse(R"({"solid":{}})")); },
         json::ErrorKind::keyNotFound, "solid"},
        {"fill with two cases", [] { json::decode<Fill>(json::parse(R"({"none":{},"solid":{"_0":{"rgb":{"_0":"FFFFFF"}}}})")); },
         json::ErrorKind::typeMismatch, ""},
        {"fill of an unknown case", [] { json::decode<Fill>(json::parse(R"({"empty":{}})")); },
         json::ErrorKind::typeMismatch, ""},
        {"colour case with a wrong payload", [] { json::decode<Color>(json::parse(R"({"rgb":{"_0":16711680}})")); },
         json::ErrorKind::typeMismatch, "rgb._0"},
        {"system colour without name", [] { json::decode<ColorBase>(json::parse(R"({"system":{"fallback":"000000"}})")); },
         json::ErrorKind::keyNotFound, "system"},
        {"level key that is not a number",
         [] { json::decode<TextListStyle>(json::parse(R"({"levels":{"one":{"paragraph":{},"text":{"font":{"supplementalFamilies":{}}}}}})")); },
         json::ErrorKind::dataCorrupted, "levels.one"},
        {"level key with a leading zero",
         [] { json::decode<TextListStyle>(json::parse(R"({"levels":{"01":{"paragraph":{},"text":{"font":{"supplementalFamilies":{}}}}}})")); },
         json::ErrorKind::dataCorrupted, "levels.01"},
        {"milliseconds below zero", [] { json::decode<SlideTransition>(json::parse(R"({"rawXML":"","advanceAfterMilliseconds":-1})")); },
         json::ErrorKind::typeMismatch, "advanceAfterMilliseconds"},
        {"milliseconds above 32 bits",
         [] { json::decode<SlideTransition>(json::parse(R"({"rawXML":"","durationMilliseconds":4294967296})")); },
         json::ErrorKind::typeMismatch, "durationMilliseconds"},
        {"image data that is not Base64",
         [] { json::decode<Image>(json::parse(R"({"data":"not base64!","alternativeText":""})")); },
         json::ErrorKind::dataCorrupted, "data"},
        {"flat map with a key and no value",
         [] { json::decode<CodecCapabilities>(json::parse(R"({"format":"pptx","operations":["read"],"notes":"","features":[]})")); },
         json::ErrorKind::dataCorrupted, "operations"},
        {"flat map with an unknown key",
         [] { json::decode<PreservationSummary>(json::parse(R"({"hasOriginal":false,"originalBytes":0,"retainedPartCount":0,
              "opaqueElementCount":0,"warningCounts":["lostContent",1]})")); },
         json::ErrorKind::dataCorrupted, "warningCounts[0]"},
        {"table cell without text", [] { json::decode<TableCell>(json::parse(R"({"rowSpan":1,"columnSpan":1,"isMergeContinuation":false})")); },
         json::ErrorKind::keyNotFound, ""},
    };
    for (const Row& row : rows) {
        try {
            row.decode();
            ADD_FAILURE() << row.label << ": decoded";
        } catch (const json::Error& error) {
            // Kind and path are checked apart and both print the decoder's message, so a change in
            // one does not hide the other.
            EXPECT_EQ(error.kind(), row.kind) << row.label << ": " << error.what();
            EXPECT_EQ(error.path(), row.path) << row.label << ": " << error.what();
        }
    }
}

// Null is accepted where the field is optional and reads the same as a missing key. A required
// field does not get this treatment: the failure table above expects a null id to give
// valueNotFound.
TEST(ModelJsonTest, NullReadsAsAbsent) {
    Element expected("e1", "", ElementKind::shape);
    Json withNulls = json::parse(R"({"media":null,"nativeFeatures":null,"id":"e1","name":"","kind":"shape",
        "isTextBox":false,"frame":null,"rotation":0,"flipHorizontal":false,"flipVertical":false,"geometry":null,
        "customGeometry":null,"effects":null,"chart":null,"diagram":null,"fill":null,"stroke":null,"text":null,
        "image":null,"table":null,"children":[],"childFrame":null,"placeholder":null,"rawXML":null})");
    EXPECT_EQ(json::decode<Element>(withNulls), expected);

    Slide slide = json::decode<Slide>(json::parse(
        R"({"comments":null,"transition":null,"id":"s","name":"","isHidden":false,"elements":[],"notes":null,
            "colorMapOverride":null})"));
    EXPECT_FALSE(slide.comments.has_value());
    // Comparing the whole slide also covers the transition, notes and colorMapOverride, which are
    // null in the text.
    EXPECT_EQ(slide, Slide("s", "", {}));

    ColorBase system = json::decode<ColorBase>(json::parse(R"({"system":{"name":"windowText","fallback":null}})"));
    EXPECT_EQ(system, ColorBase::system("windowText"));

    EXPECT_EQ(json::decode<PartReference>(json::parse(R"({"relationshipID":"rId9","path":null,"externalTarget":null})")),
              (PartReference{"rId9", std::nullopt, std::nullopt}));
}

TEST(ModelJsonTest, UnknownKeysAreIgnored) {
    Json element = json::encode(Element("e1", "n", ElementKind::image, Rect{1, 2, 3, 4}));
    // Extra keys go into an object encoded by the model, one at the top and one in the nested
    // frame, so ignoring them must work at both depths.
    element["futureField"] = Json::array({1, 2});
    element["frame"]["depth"] = 9;
    EXPECT_EQ(json::decode<Element>(element), Element("e1", "n", ElementKind::image, Rect{1, 2, 3, 4}));

    // Extra keys are ignored beside "_0", inside a case. One level up, a key is a case name, so a
    // second one there is refused, as the failure table shows for a fill with both none and solid.
    Json fill = json::parse(R"({"solid":{"_0":{"theme":{"_0":"accent1","alpha":1}},"extra":true}})");
    EXPECT_EQ(json::decode<Fill>(fill), Fill::solid(Color::theme("accent1")));

    Json none = json::parse(R"({"none":{"ignored":0}})");
    EXPECT_EQ(json::decode<Fill>(none), Fill::none());
}

TEST(ModelJsonTest, RichDeckSurvivesEncodeAndDecode) {
    // Two rich slides stand around a bare one. The third gets a new id and a changed text run, so
    // repeating the first slide would not pass for a correct decode.
    std::vector<Slide> deck = {fixture::richSlide(), Slide("257", "", {}), fixture::richSlide()};
    deck[2].id = "258";
    deck[2].elements[0].text->paragraphs[0].runs[0].text = "Changed";

    std::string text = json::writeCompact(json::encode(deck));
    auto decoded = json::decode<std::vector<Slide>>(json::parse(text));
    EXPECT_EQ(decoded, deck);
    // This comparison works on encoded text, so it would also show a written field that the
    // equality operator leaves out.
    EXPECT_EQ(json::writeCanonical(json::encode(decoded)), json::writeCanonical(json::encode(deck)));
    EXPECT_NE(decoded[0], decoded[2]);

    // Every element kind is in the deck.
    std::set<ElementKind> kinds;
    // A std::function gives the lambda a name it can call for nested children. Elements held by a
    // diagram record are not children and are not visited.
    std::function<void(const std::vector<Element>&)> collect = [&](const std::vector<Element>& elements) {
        for (const Element& element : elements) {
            kinds.insert(element.kind);
            collect(element.children);
        }
    };
    collect(deck[0].elements);
    // Shape, connector, image, table, group and opaque. The set drops repeats, so more elements of
    // a known kind keep this at 6, while a new kind in the fixture raises it.
    EXPECT_EQ(kinds.size(), 6u);

    // One changed leaf anywhere makes the values differ.
    Slide edited = deck[0];
    // The copy is renewed before each edit, so a difference comes from one field alone. The checks
    // also need deep copies: if the table were shared, deck[0] would change as well and the two
    // would stay equal.
    edited.elements[3].table->rows[1][0].value->currency = "USD";
    EXPECT_NE(edited, deck[0]);
    edited = deck[0];
    edited.elements[6].diagram->elements[0].rotation = 1;
    EXPECT_NE(edited, deck[0]);
    edited = deck[0];
    // From "-2e3" to "-2000": equal as numbers, different as text, and the model compares text.
    edited.elements[5].chart->groups[0].series[0].values->points[1].text = "-2000";
    EXPECT_NE(edited, deck[0]);

    // Records outside slides.
    ThemePart theme{"ppt/theme/theme1.xml", "Office", Font{"Calibri Light", std::nullopt, "", std::nullopt, {{"Jpan", "游ゴシック"}}},
                    Font{}, {{"accent1", Color::rgb("4472C4")}, {"dk1", Color::value(ColorValue{ColorBase::system("windowText", "000000"), {}})}},
                    std::vector<ElementEffects>{ElementEffects{}, deck[0].elements[0].effects.value()}, false};
    EXPECT_EQ(roundTrip(theme), theme);

    // The master reuses the title's list style and the slide's elements, so the fixture must keep
    // the title first with a list style set.
    SlideMasterPart master{"ppt/slideMasters/slideMaster1.xml", "Office Theme", "ppt/theme/theme1.xml", deck[0].elements,
                           Fill::none(), StyleReference{}, std::map<std::string, std::string>{{"bg1", "lt1"}},
                           {{"titleStyle", *deck[0].elements[0].text->listStyle}}, {"ppt/slideLayouts/slideLayout1.xml"}};
    EXPECT_EQ(roundTrip(master), master);
    SlideLayoutPart layout{"ppt/slideLayouts/slideLayout1.xml", "Title", "ppt/slideMasters/slideMaster1.xml",
                           std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, true, false, "title"};
    EXPECT_EQ(roundTrip(layout), layout);

    SlideClone clone;
    clone.baseline = deck[0];
    clone.slidePath = "ppt/slides/slide9.xml";
    // One part is text and one holds raw bytes including 0 and 255, so part content has to be
    // handled as bytes.
    clone.parts = {{"ppt/slides/slide9.xml", toBytes("<p:sld/>")}, {"ppt/media/image9.png", Bytes{0, 1, 2, 255}}};
    clone.contentTypes = {{"ppt/slides/slide9.xml", "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"}};
    clone.links = {CloneSlideLink{"ppt/slides/slide9.xml", "rId3", "256", ""}};
    clone.graph.references = {PackageReference{PackageReferenceKind::relationshipAttribute, PackageReferenceKnowledge::unknown,
                                               "ppt/slides/slide9.xml",
                                               ReferenceLocation{"ppt/slides/slide9.xml", "/{urn:p}sld[1]", "id", "256", "4"},
                                               "rId3", "image", "ppt/media/image9.png", std::nullopt, false}};
    clone.graph.unresolvedScopes = {ReferenceLocation{"ppt/slides/slide9.xml", "/{urn:x}y[1]", std::nullopt, std::nullopt, std::nullopt}};
    clone.origins = {{std::string(64, 'a') + ":ppt/slides/slide1.xml", "ppt/slides/slide9.xml"}};
    EXPECT_EQ(roundTrip(clone), clone);
    // Part bytes are written as padded Base64. 00 01 02 gives AAEC, and the last byte FF gives /w
    // followed by two = signs, so the standard alphabet with / is in use.
    EXPECT_EQ(json::encode(clone)["parts"]["ppt/media/image9.png"], Json("AAEC/w=="));

    // Goes deeper than the exact-form row: a feature with an evidence record inside it, and text
    // outside ASCII at both of those levels.
    CodecCapabilities capabilities{PresentationFormat::pptm,
                                   {{CapabilityOperation::read, CapabilityStatus::supported}},
                                   "",
                                   {FeatureCapability{"TXT-020", CapabilityProfile::ooxmlStrict, CapabilityOperation::render,
                                                      CapabilityStatus::partial,
                                                      {CapabilityEvidence{"E01", "a.pptx", std::string(64, '0'), "test", "範囲"}},
                                                      "注"}}};
    EXPECT_EQ(roundTrip(capabilities), capabilities);
}

}  // namespace
}  // namespace quillary::slides
