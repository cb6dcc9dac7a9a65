// The texts generated for the native calls into the page scripts, byte for byte, and the order and
// way the scripts are installed. No display.

#include "app/web_reader/page_scripts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillary::web_reader::page_scripts_test {
namespace {

using catalog::FixedPageLayout;
using catalog::PagePlacement;

TEST(PageScriptTextsTest, TheInitialPageScriptCarriesTheOffsetAndTheFixedLayoutOrNull) {
    EXPECT_EQ(initialPageScript(0, std::nullopt),
              "globalThis.quillaryInitialPage=0;globalThis.quillaryFixedLayout=null;");
    EXPECT_EQ(initialPageScript(12, FixedPageLayout{1200, 1600.5, PagePlacement::automatic}),
              "globalThis.quillaryInitialPage=12;globalThis.quillaryFixedLayout="
              "{\"width\":1200,\"height\":1600.5,\"placement\":\"automatic\"};");
    // A box JSON cannot hold is no box.
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(initialPageScript(3, FixedPageLayout{infinity, 10, PagePlacement::automatic}),
              "globalThis.quillaryInitialPage=3;globalThis.quillaryFixedLayout=null;");
    EXPECT_EQ(initialPageScript(3, FixedPageLayout{10, std::nan(""), PagePlacement::automatic}),
              "globalThis.quillaryInitialPage=3;globalThis.quillaryFixedLayout=null;");
}

TEST(PageScriptTextsTest, AnchorsAndPathsGoInAsJSONStrings) {
    EXPECT_EQ(anchorLookupScript("note-1"), "globalThis.quillaryPagination?.pageForAnchor(\"note-1\")");
    // Quotes, backslashes and line ends cannot end the string; broken UTF-8 is repaired, not thrown.
    EXPECT_EQ(anchorLookupScript("a\"b\\c\n</script>"),
              "globalThis.quillaryPagination?.pageForAnchor(\"a\\\"b\\\\c\\n</script>\")");
    EXPECT_EQ(anchorLookupScript("x\xff"), "globalThis.quillaryPagination?.pageForAnchor(\"x\xef\xbf\xbd\")");
    EXPECT_EQ(scrollCallScript("Text/ch 1.xhtml", 42, std::nullopt),
              "document.fonts.ready.then(()=>globalThis.quillaryScroll?.show(\"Text/ch 1.xhtml\",42,null)); "
              "undefined");
    EXPECT_EQ(scrollCallScript("Text/日本.xhtml", 0, std::string("sec\"2")),
              "document.fonts.ready.then(()=>globalThis.quillaryScroll?.show(\"Text/日本.xhtml\",0,\"sec\\\"2\")); "
              "undefined");
}

TEST(PageScriptInstallationTest, ScriptsGoInTheOrderAndWorldsOfTheirViews) {
    PageScripts scripts;
    scripts.pagination = "P";
    scripts.fixedLayout = "F";
    scripts.tap = "T";
    scripts.webRTCRemoval = "W";
    using Time = UserScript::Time;
    using Frames = UserScript::Frames;
    using World = UserScript::World;
    const UserScript tap{"T", Time::documentEnd, Frames::mainFrame, World::client};
    const UserScript fixed{"F", Time::documentEnd, Frames::mainFrame, World::client};
    const UserScript removal{"W", Time::documentStart, Frames::allFrames, World::page};

    PageScriptSetup paginated;
    paginated.paginated = true;
    paginated.pageOffset = 4;
    paginated.typographyScript = "Y";
    EXPECT_EQ(pageUserScripts(scripts, paginated),
              (std::vector<UserScript>{
                  tap,
                  {"Y", Time::documentEnd, Frames::mainFrame, World::client},
                  {initialPageScript(4, std::nullopt), Time::documentStart, Frames::mainFrame, World::client},
                  fixed,
                  {"P", Time::documentEnd, Frames::mainFrame, World::client},
                  removal,
              }));

    PageScriptSetup fixedPage;
    fixedPage.fixedLayout = FixedPageLayout{100, 200, PagePlacement::automatic};
    fixedPage.external = true;
    EXPECT_EQ(pageUserScripts(scripts, fixedPage),
              (std::vector<UserScript>{
                  tap,
                  {initialPageScript(0, fixedPage.fixedLayout), Time::documentStart, Frames::mainFrame, World::client},
                  fixed,
              }));

    PageScriptSetup scrolled;
    scrolled.chapters = {{"a.xhtml", "<p>a</p>"}, {"b.xhtml", "<p>b</p>"}};
    const std::vector<UserScript> list = pageUserScripts(scripts, scrolled);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], tap);
    EXPECT_EQ(list[1], fixed);
    EXPECT_EQ(list[2], (UserScript{document_import::ScrollChapter::script(scrolled.chapters), Time::documentEnd,
                                   Frames::mainFrame, World::client}));
    EXPECT_EQ(list[3], removal);
}

TEST(PageScriptInstallationTest, TheBuiltScriptsShareOneTextWalk) {
    const PageScripts& scripts = PageScripts::shared();
    const std::string scroll = document_import::ScrollChapter::script({});
    // The piece, not the line that asks for it, is in each script that counts offsets.
    for (const std::string* text : {&scripts.pagination, &scroll}) {
        EXPECT_EQ(text->find("// @include"), std::string::npos);
        const std::size_t walk = text->find("const textNodes = (root) => {");
        ASSERT_NE(walk, std::string::npos);
        EXPECT_EQ(text->find("const textNodes", walk + 1), std::string::npos);
    }
    for (const std::string* text :
         {&scripts.fixedLayout, &scripts.tap, &scripts.presentationRequest, &scripts.settle, &scripts.webRTCRemoval})
        EXPECT_FALSE(text->empty());
}

}  // namespace
}  // namespace quillary::web_reader::page_scripts_test
