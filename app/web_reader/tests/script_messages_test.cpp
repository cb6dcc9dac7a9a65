// The dispatch of the page scripts' messages, without a display: which bodies and senders count,
// and what each message turns into.

#include "app/web_reader/script_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace quillary::web_reader::script_messages_test {
namespace {

constexpr const char* bookURI = "quillary://book/Text/ch01.xhtml";

class RecordingTarget final : public ScriptMessageTarget {
public:
    RecordingTarget() {
        callbacks.contentTapped = [this] { calls.push_back("tapped"); };
        callbacks.contentTappedAt = [this](double x, double y) {
            calls.push_back("tappedAt " + std::to_string(x) + " " + std::to_string(y));
        };
        callbacks.selectionChanged = [this](bool value) {
            calls.push_back(std::string("selection ") + (value ? "1" : "0"));
        };
        callbacks.pressedOnText = [this](bool value) { calls.push_back(std::string("press ") + (value ? "1" : "0")); };
        callbacks.scrollChanged = [this](const std::string& path, std::int64_t offset) {
            calls.push_back("scroll " + path + " " + std::to_string(offset));
        };
        callbacks.layoutChanged = [this](const std::string& path, const document_import::ChapterMeasurement& m) {
            calls.push_back("layout " + path + " " + std::to_string(m.starts.size()) + " " +
                            std::to_string(m.headings.size()));
        };
    }
    const ReadingCallbacks& readingCallbacks() const override { return callbacks; }
    bool documentLoaded() const override { return loaded; }
    std::optional<std::string> lastPath() const override { return path; }
    void clearScrollAnchor() override { scrollAnchor.reset(); }

    ReadingCallbacks callbacks;
    bool loaded = true;
    std::optional<std::string> path = "Text/ch01.xhtml";
    std::optional<std::string> scrollAnchor = "note";
    std::vector<std::string> calls;
};

Json body(const char* text) { return json::parse(text); }

const char* measurement = R"({"starts":[0,120],"headings":[{"title":"One","level":1,"page":0,"anchor":"a"}],
                              "path":"Text/ch01.xhtml"})";

TEST(ScriptMessagesTest, PaginationCountsOnlyFromTheLastChapterOfALoadedBookView) {
    struct Case {
        const char* what;
        bool loaded;
        std::optional<std::string> lastPath;
        const char* uri;
        const char* body;
        bool counts;
    };
    const Case cases[] = {
        {"the chapter shown", true, "Text/ch01.xhtml", bookURI, measurement, true},
        {"the scheme in capitals", true, "Text/ch01.xhtml", "QUILLARY://book/Text/ch01.xhtml", measurement, true},
        {"a chapter left behind", true, "Text/ch02.xhtml", bookURI, measurement, false},
        {"before the document loaded", false, "Text/ch01.xhtml", bookURI, measurement, false},
        {"no chapter loaded yet", true, std::nullopt, bookURI, measurement, false},
        {"a web page", true, "Text/ch01.xhtml", "https://example.com/Text/ch01.xhtml", measurement, false},
        {"a view without a URI", true, "Text/ch01.xhtml", "", measurement, false},
        {"a scheme that only starts alike", true, "Text/ch01.xhtml", "quillaryx://book/Text/ch01.xhtml", measurement,
         false},
        {"no path", true, "Text/ch01.xhtml", bookURI, R"({"starts":[0],"headings":[]})", false},
        {"a path that is no string", true, "Text/ch01.xhtml", bookURI, R"({"starts":[0],"headings":[],"path":1})",
         false},
        {"empty starts", true, "Text/ch01.xhtml", bookURI, R"({"starts":[],"headings":[],"path":"Text/ch01.xhtml"})",
         false},
        {"a start that is no integer", true, "Text/ch01.xhtml", bookURI,
         R"({"starts":[0,1.5],"headings":[],"path":"Text/ch01.xhtml"})", false},
        {"no headings", true, "Text/ch01.xhtml", bookURI, R"({"starts":[0],"path":"Text/ch01.xhtml"})", false},
        {"not an object", true, "Text/ch01.xhtml", bookURI, R"([0])", false},
    };
    for (const Case& c : cases) {
        RecordingTarget target;
        target.loaded = c.loaded;
        target.path = c.lastPath;
        dispatchScriptMessage(target, "pagination", body(c.body), c.uri);
        EXPECT_EQ(target.calls.size(), c.counts ? 1u : 0u) << c.what;
        if (c.counts && !target.calls.empty()) {
            EXPECT_EQ(target.calls[0], "layout Text/ch01.xhtml 2 1") << c.what;
        }
    }
    // Headings of the wrong shape are left out, the measurement counts.
    RecordingTarget target;
    dispatchScriptMessage(
        target, "pagination",
        body(R"({"starts":[0],"headings":[{"title":"x","level":"1","page":0,"anchor":""}],"path":"Text/ch01.xhtml"})"),
        bookURI);
    EXPECT_EQ(target.calls, std::vector<std::string>{"layout Text/ch01.xhtml 1 0"});
}

TEST(ScriptMessagesTest, AScrollPositionUsesTheAnchorUpAndNeedsABookView) {
    RecordingTarget target;
    dispatchScriptMessage(target, "readingScroll", body(R"({"path":"Text/ch02.xhtml","textOffset":77})"), bookURI);
    EXPECT_EQ(target.calls, std::vector<std::string>{"scroll Text/ch02.xhtml 77"});
    EXPECT_FALSE(target.scrollAnchor);

    for (const char* wrong : {R"({"path":"a","textOffset":1.5})", R"({"path":1,"textOffset":1})", R"({"path":"a"})",
                              R"({"textOffset":1})", R"("a")", "null"}) {
        RecordingTarget ignoring;
        dispatchScriptMessage(ignoring, "readingScroll", body(wrong), bookURI);
        EXPECT_TRUE(ignoring.calls.empty()) << wrong;
        EXPECT_TRUE(ignoring.scrollAnchor) << wrong;
    }
    RecordingTarget web;
    dispatchScriptMessage(web, "readingScroll", body(R"({"path":"a","textOffset":1})"), "https://example.com/");
    EXPECT_TRUE(web.calls.empty());
    EXPECT_TRUE(web.scrollAnchor);
}

TEST(ScriptMessagesTest, TapsPressesAndSelectionsTakeWhatTheirBodiesHold) {
    struct Case {
        const char* name;
        const char* body;
        const char* call;
    };
    const Case cases[] = {
        {"readingTap", R"({"x":0.25,"y":0.75})", "tappedAt 0.250000 0.750000"},
        {"readingTap", R"({"x":0.5})", "tapped"},
        {"readingTap", R"({"x":null,"y":0.5})", "tapped"},  // NaN and infinity arrive as null
        {"readingTap", R"({"x":"0.5","y":0.5})", "tapped"},
        {"readingTap", R"({"x":0.5,"y":0.5,"z":"no"})", "tapped"},
        {"readingTap", "[0.5,0.5]", "tapped"},
        {"readingTap", "null", "tapped"},
        {"readingSelection", "true", "selection 1"},
        {"readingSelection", "false", "selection 0"},
        {"readingSelection", "1", "selection 0"},
        {"readingSelection", R"({"selected":true})", "selection 0"},
        {"readingPress", "true", "press 1"},
        {"readingPress", R"("yes")", "press 0"},
    };
    for (const Case& c : cases) {
        RecordingTarget target;
        // None of these look at the sender.
        dispatchScriptMessage(target, c.name, body(c.body), "");
        EXPECT_EQ(target.calls, std::vector<std::string>{c.call}) << c.name << " " << c.body;
    }
    // Without a handler for the point, a tap with one is a plain tap.
    RecordingTarget target;
    target.callbacks.contentTappedAt = nullptr;
    dispatchScriptMessage(target, "readingTap", body(R"({"x":0.1,"y":0.2})"), bookURI);
    EXPECT_EQ(target.calls, std::vector<std::string>{"tapped"});
    // Unknown names and missing callbacks do nothing.
    RecordingTarget silent;
    silent.callbacks = {};
    for (std::string_view name : scriptMessageNames) dispatchScriptMessage(silent, name, body(measurement), bookURI);
    dispatchScriptMessage(target, "wordTap", body("true"), bookURI);
    EXPECT_EQ(target.calls.size(), 1u);
}

TEST(ScriptMessagesTest, BookURIsAreThoseOfTheBookScheme) {
    EXPECT_TRUE(isBookURI("quillary://book/a.xhtml"));
    EXPECT_TRUE(isBookURI("Quillary:x"));
    EXPECT_FALSE(isBookURI("quillary"));
    EXPECT_FALSE(isBookURI("about:blank"));
    EXPECT_FALSE(isBookURI("file:///quillary://book/"));
}

}  // namespace
}  // namespace quillary::web_reader::script_messages_test
