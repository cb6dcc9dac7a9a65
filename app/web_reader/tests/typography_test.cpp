// The typography's style sheet and script, byte for byte, and the model of the "Text Appearance"
// sheet. No display.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/web_reader/typography_controls.h"
#include "app/web_reader/typography_style.h"

namespace quillary::web_reader::typography_test {
namespace {

using catalog::ReadingTypography;

// Checks the exact CSS and JavaScript written for a typography, then the model behind the sheet's
// controls. The style tests put the expected text together from familyRule, a size and
// sizeRulesAfterNumber, so a change to one rule in the production code has to be repeated here.
// The control tests work on a TypographyBinding, whose closures keep the value in a plain member.
// Both halves share one idea, the effective size: a stored size limited to 8 to 96, or 18 when it
// is missing or not finite.
const std::string familyRule = "body,body *:not(code):not(pre):not(pre *) {font-family:\"";
// Begins right after the number, so an expected sheet reads "body{font-size:" + "18.0" + this
// text.
const std::string sizeRulesAfterNumber =
    "px!important;}body :is(p,li,div,span,a,td,th,blockquote,article,section){font-size:inherit!important;}"
    "h1{font-size:1.8em!important;}h2{font-size:1.35em!important;}h3{font-size:1.12em!important;}"
    "h4,h5,h6{font-size:1em!important;}";

// Sets the fields one by one, which lets a test hold 200, 3 or NaN in the value just as it would
// come from storage.
ReadingTypography typography(std::optional<std::string> family, std::optional<double> size) {
    ReadingTypography value;
    value.fontFamily = std::move(family);
    value.fontSize = size;  // as decoded: not limited
    return value;
}

TEST(TypographyStyleSheetTest, UnsetFamilyOnlySizeOnlyAndBothGiveTheirRules) {
    // With nothing set the sheet is an empty string, not a body rule without contents.
    EXPECT_EQ(typographyStyleSheet(ReadingTypography()), "");
    EXPECT_EQ(typographyStyleSheet(typography("Georgia", std::nullopt)), familyRule + "Georgia\"!important;}");
    // A whole number keeps one decimal in the CSS, 18.0, unlike the sheet's field, which shows 18.
    EXPECT_EQ(typographyStyleSheet(typography(std::nullopt, 18)), "body{font-size:18.0" + sizeRulesAfterNumber);
    EXPECT_EQ(typographyStyleSheet(typography("DejaVu Serif", 12.5)),
              familyRule + "DejaVu Serif\"!important;}body{font-size:12.5" + sizeRulesAfterNumber);
    // The sheet writes the effective size: limited, and 18 for a size that is not finite.
    const struct {
        double stored;
        std::string written;
    } sizes[] = {{18, "18.0"},
                 {12.5, "12.5"},
                 {8, "8.0"},
                 {96, "96.0"},
                 {200, "96.0"},
                 {3, "8.0"},
                 {-0.0, "8.0"},
                 {17.25, "17.25"},
                 {10.1, "10.1"},
                 {std::nan(""), "18.0"},
                 {std::numeric_limits<double>::infinity(), "18.0"}};
    for (const auto& size : sizes) {
        EXPECT_EQ(typographyStyleSheet(typography(std::nullopt, size.stored)),
                  "body{font-size:" + size.written + sizeRulesAfterNumber)
            << size.stored;
    }
}

TEST(TypographyStyleSheetTest, NoFamilyNameCanEndItsCSSString) {
    // Quotes and backslashes get a backslash in front. Each line break character becomes one
    // space, so "\r\n" leaves two. The byte 0xff is not valid UTF-8 and turns into the replacement
    // character, ef bf bd. Braces stay as they are, since inside a quoted CSS string they end no
    // rule.
    const struct {
        std::string family;
        std::string written;
    } cases[] = {
        {"Say \"Hi\"", "Say \\\"Hi\\\""},
        {"Back\\slash", "Back\\\\slash"},
        // Doubled first, so the quote's own backslash is not doubled again.
        {"\\\"", "\\\\\\\""},
        {"Line\nfeed", "Line feed"},
        {"Carriage\rreturn", "Carriage return"},
        {"Form\ffeed}body{display:none", "Form feed}body{display:none"},
        {"Both\r\n", "Both  "},
        {"Broken \xff", "Broken \xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typographyStyleSheet(typography(c.family, std::nullopt)), familyRule + c.written + "\"!important;}")
            << c.family;
    }
}

TEST(TypographyStyleSheetTest, TheScriptCarriesTheSheetAsAJSONStringWithEscapedSlashes) {
    PageScripts scripts;
    scripts.typography = "// f\n((styleSheet) => {})\n";
    // The source ends in a line break that is gone from the result, so the argument list follows
    // the function directly. An unset typography still makes the call, with an empty string.
    EXPECT_EQ(typographyUserScript(ReadingTypography(), scripts), "// f\n((styleSheet) => {})(\"\");");
    // The name passes through two layers. For the CSS, the quotes around C become \" and the line
    // feed a space; for the JSON string, each of those backslashes and quotes is escaped again,
    // giving \\\". The slash in A/B becomes \/, so the sequence </ cannot occur in the text.
    const std::string script = typographyUserScript(typography("A/B \"C\"\n", 20), scripts);
    EXPECT_EQ(script, "// f\n((styleSheet) => {})(\"" + std::string("body,body *:not(code):not(pre):not(pre *) ") +
                          "{font-family:\\\"A\\/B \\\\\\\"C\\\\\\\" \\\"!important;}body{font-size:20.0px!important;}"
                          "body :is(p,li,div,span,a,td,th,blockquote,article,section){font-size:inherit!important;}"
                          "h1{font-size:1.8em!important;}h2{font-size:1.35em!important;}h3{font-size:1.12em!important;}"
                          "h4,h5,h6{font-size:1em!important;}\");");
    EXPECT_NE(script.find("\\/"), std::string::npos);
    // The built resource is the function the script calls.
    const std::string& built = PageScripts::shared().typography;
    EXPECT_NE(built.find("quillary-typography"), std::string::npos);
    // The text searched for is five characters long, so finding it at size - 5 means that the
    // script ends with it.
    EXPECT_EQ(typographyUserScript(ReadingTypography()).rfind("(\"\");"),
              typographyUserScript(ReadingTypography()).size() - 5);
}

// The sheet's binding: a stored value read and written as the reader's binding does.
struct TypographyBinding {
    ReadingTypography stored;
    // Tells a write of an equal value from no write at all, which comparing stored cannot do.
    int writes = 0;
    // Both closures hold this, so a binding has to stay where it was made; the controls of a copy
    // would still read and write the first one.
    TypographyControls controls{[this] { return stored; },
                                [this](ReadingTypography value) {
                                    stored = std::move(value);
                                    ++writes;
                                }};
};

TEST(TypographyControlsTest, TheButtonsStepByTwoWithinTheRangeAndStopAtItsEnds) {
    TypographyBinding binding;
    EXPECT_EQ(binding.controls.effectiveSize(), 18);  // no size shows 18
    EXPECT_TRUE(binding.controls.canDecrease());
    EXPECT_TRUE(binding.controls.canIncrease());

    // A step starts from the effective size and its result is limited again. 9 - 2 = 7 becomes 8;
    // 200 counts as 96 and goes down to 94; NaN counts as 18 and goes up to 20.
    const struct {
        double from;
        bool increase;
        double to;
    } steps[] = {{9, false, 8},  {10, false, 8},  {95, true, 96},   {94, true, 96},
                 {18, true, 20}, {18, false, 16}, {200, false, 94}, {std::nan(""), true, 20}};
    for (const auto& step : steps) {
        binding.stored = typography("Serif", step.from);
        if (step.increase) {
            binding.controls.increase();
        } else {
            binding.controls.decrease();
        }
        EXPECT_EQ(binding.stored, typography("Serif", step.to)) << step.from;
    }
    // The ends belong to the range: 8 and 96 are allowed sizes, and just the step beyond them is
    // refused.
    binding.stored = typography(std::nullopt, 8);
    EXPECT_FALSE(binding.controls.canDecrease());
    EXPECT_TRUE(binding.controls.canIncrease());
    binding.stored = typography(std::nullopt, 96);
    EXPECT_TRUE(binding.controls.canDecrease());
    EXPECT_FALSE(binding.controls.canIncrease());
    binding.stored = typography(std::nullopt, 3);  // a decoded size outside the range counts as 8
    EXPECT_FALSE(binding.controls.canDecrease());
}

TEST(TypographyControlsTest, TypedSizesAreLimitedAndWhatIsNoNumberStoresNothing) {
    TypographyBinding binding;
    binding.stored = typography("Serif", 20);
    // A number out of range is accepted and limited, and spaces around it are ignored. "NaN" is
    // read as a number too, so it returns true and stores 18.
    const struct {
        const char* typed;
        double stored;
    } typed[] = {{"200", 96}, {"3", 8}, {"12.5", 12.5}, {" 14 ", 14}, {"NaN", 18}, {"96", 96}};
    for (const auto& entry : typed) {
        EXPECT_TRUE(binding.controls.commitSizeText(entry.typed, "en_US")) << entry.typed;
        EXPECT_EQ(binding.stored, typography("Serif", entry.stored)) << entry.typed;
    }
    binding.controls.commitSize(std::nan(""));
    EXPECT_EQ(binding.stored, typography("Serif", 18));
    // Minus infinity is stored as 18, not limited to 8, because a size that is not finite has no
    // nearest end.
    binding.controls.commitSize(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(binding.stored, typography("Serif", 18));

    // Text that is no number changes nothing.
    binding.stored = typography("Serif", 30);
    // The count shows that a refused text does not even write the old value back. "12pt" and "1 2"
    // begin with a number, yet the whole text has to be one.
    const int writes = binding.writes;
    for (const char* text : {"", "abc", "12pt", "1 2"}) EXPECT_FALSE(binding.controls.commitSizeText(text, "en_US"));
    EXPECT_EQ(binding.writes, writes);
    EXPECT_EQ(binding.stored, typography("Serif", 30));

    // The locale's own number format, both ways.
    EXPECT_TRUE(binding.controls.commitSizeText("12,5", "de_DE"));
    EXPECT_EQ(binding.stored, typography("Serif", 12.5));
    EXPECT_EQ(TypographyControls::formattedSize(12.5, "de_DE"), "12,5");
    EXPECT_EQ(TypographyControls::formattedSize(12.5, "en_US"), "12.5");
    // No decimals for a whole number here, while the style sheet writes 18.0 whatever the locale.
    EXPECT_EQ(TypographyControls::formattedSize(18, "en_US"), "18");

    // The slider's whole numbers go in as they are.
    binding.controls.slide(41);
    EXPECT_EQ(binding.stored, typography("Serif", 41));
}

TEST(TypographyControlsTest, OriginalFontKeepsTheSizeAndRestoreClearsBoth) {
    TypographyBinding binding;
    binding.stored = typography("Serif", 24);
    EXPECT_EQ(binding.controls.selectedFamily(), "Serif");
    // The controls use an empty string for the original font where the stored value has no family;
    // the mapping is checked in both directions.
    binding.controls.chooseFamily("");
    EXPECT_EQ(binding.stored, typography(std::nullopt, 24));
    EXPECT_EQ(binding.controls.selectedFamily(), "");
    binding.controls.chooseFamily("DejaVu Sans");
    EXPECT_EQ(binding.stored, typography("DejaVu Sans", 24));
    binding.controls.restore();
    // Restoring stores a missing size, not 18. The 18 below is worked out when it is asked for.
    EXPECT_EQ(binding.stored, ReadingTypography());
    EXPECT_EQ(binding.controls.effectiveSize(), 18);
}

TEST(TypographyControlsTest, FontChoicesStartWithTheOriginalFontThenSortCaselessWithNumbers) {
    // Upper and lower case sort together, so "serif" comes before "Zapf", which plain byte order
    // would put first. Digits compare as numbers, 9 before 10. The empty name and the second
    // "Arial" are dropped, but "arial" counts as a name of its own.
    EXPECT_EQ(TypographyControls::fontChoices({"serif", "Font 10", "Arial", "Font 9", "", "arial", "Zapf", "Arial"}),
              (std::vector<std::string>{"Original Font", "Arial", "arial", "Font 9", "Font 10", "serif", "Zapf"}));
}

}  // namespace
}  // namespace quillary::web_reader::typography_test
