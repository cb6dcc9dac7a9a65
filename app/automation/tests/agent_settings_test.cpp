// The agent instructions against their fixture, the pane's model, and the pane under a virtual
// display: its labels before and after a copy, and the clipboard read back through a second
// connection to the display (QUILLARY_TEST_SCREENSHOTS names a folder for its two screenshots).

#include "app/automation/agent_settings.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "app/automation/agent_instructions.h"
#include "base/testing/source_paths.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::automation::agent_settings_test {
namespace {

// Splits at each line break and keeps empty pieces, so n breaks give n + 1 lines: "a\n\nb" gives
// "a", "" and "b". A text ending in a break would give an extra empty last line. Carriage returns
// are not stripped, and the test looks for them separately.
std::vector<std::string> agentLines() {
    std::vector<std::string> lines;
    std::string text(agentInstructions);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(AgentInstructions, TheTextIsTheFixtureByteForByteIn43Lines) {
    const std::filesystem::path fixture =
        test_support::sourceDirectory() / "app/automation/tests/golden/agent_instructions.md";
    // Binary mode keeps the bytes untranslated, which the comparison with the embedded text
    // depends on.
    std::ifstream file(fixture, std::ios::binary);
    ASSERT_TRUE(file) << fixture;
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str(), std::string(agentInstructions));

    const std::vector<std::string> lines = agentLines();
    // Fatal on a mismatch, because the checks below index up to lines[39] without looking at the
    // size again.
    ASSERT_EQ(lines.size(), 43u);
    EXPECT_NE(agentInstructions.back(), '\n');
    EXPECT_EQ(agentInstructions.find('\r'), std::string_view::npos);
    EXPECT_EQ(lines[0], "# Adding books to Quillary");
    // These numbers count lines from 1, hence the - 1: 2 checks lines[1], the line right after the
    // heading.
    for (int empty : {2, 5, 9, 13, 18, 22, 25, 28, 39}) EXPECT_TRUE(lines[empty - 1].empty()) << empty;
    // Line 24 names the four methods in typographic quotes.
    for (const char* method : {"“AddBooks”", "“ListTags”", "“ListCollections”", "“ContinueReading”"})
        EXPECT_NE(lines[23].find(method), std::string::npos) << method;
    EXPECT_EQ(lines[39],
              "Run `quillary /path/books.quillaryimport` and leave the folder in place while the app imports.");
    // The example paper is the same in the command and in the package entry.
    for (const char* example : {"Attention Is All You Need", "Ashish Vaswani, Noam Shazeer, Niki Parmar"}) {
        EXPECT_NE(lines[6].find(example), std::string::npos) << example;
        EXPECT_NE(lines[32].find(example), std::string::npos) << example;
    }
}

TEST(AgentSettingsModel, TheLabelTurnsToCopiedAndAnotherPressCopiesAgain) {
    AgentSettingsModel model;
    EXPECT_EQ(model.copyLabel(), (AgentSettingsModel::Label{"Copy Instructions for AI Agents", "edit-copy-symbolic"}));
    std::vector<std::string> copies;
    // Collects what would go to the clipboard, so the model is tested without a display.
    const auto put = [&copies](std::string_view text) { copies.emplace_back(text); };
    model.copyInstructions(put);
    EXPECT_EQ(model.copyLabel(), (AgentSettingsModel::Label{"Copied", "object-select-symbolic"}));
    model.copyInstructions(put);
    EXPECT_EQ(model.copyLabel().text, "Copied");
    // Two equal entries show that the second press copied again, which the label cannot tell
    // because it already said "Copied".
    EXPECT_EQ(copies, (std::vector<std::string>(2, std::string(agentInstructions))));
}

// The clipboard's text as another client of the display reads it.
std::optional<std::string> clipboardTextFromAnotherClient(GdkDisplay* other) {
    // A separate flag is needed because the text stays empty both while the read is pending and
    // after it has failed.
    struct Read {
        bool done = false;
        std::optional<std::string> text;
    } read;
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(other), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* into = static_cast<Read*>(data);
            // The finish call hands over a newly allocated string, or null when the read failed.
            // The string is copied into the result before it is freed, and g_free accepts null.
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            if (text) into->text = text;
            g_free(text);
            into->done = true;
        },
        &read);
    // The read is asynchronous, so its result arrives only while the main loop is being run.
    EXPECT_TRUE(ui::testing::runUntil([&] { return read.done; }));
    return read.text;
}

// The label belongs to the AdwButtonContent inside the button, not to the button itself, so the
// button's child has to be of that type for this cast to hold.
std::string buttonLabel(Gtk::Button& button) {
    return adw_button_content_get_label(ADW_BUTTON_CONTENT(gtk_button_get_child(button.gobj())));
}
std::string buttonIcon(Gtk::Button& button) {
    return adw_button_content_get_icon_name(ADW_BUTTON_CONTENT(gtk_button_get_child(button.gobj())));
}

TEST(AgentSettingsPane, ACopyPutsExactlyTheTextOnTheClipboardAndTheLabelSaysCopied) {
    ui::testing::useDisplay();
    // A second connection to the same display has a clipboard object of its own, so a read through
    // it shows what other programs would get and not merely what this connection stored locally.
    GdkDisplay* other = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
    ASSERT_TRUE(other);
    // Earlier contents, set by another client, are replaced.
    gdk_clipboard_set_text(gdk_display_get_clipboard(other), "earlier contents");

    Gtk::Window window;
    window.set_default_size(480, 220);
    Gtk::Widget* pane = makeAgentSettings();
    ASSERT_TRUE(pane);
    ASSERT_TRUE(ADW_IS_PREFERENCES_GROUP(pane->gobj()));
    EXPECT_STREQ(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(pane->gobj())), "AI Agents");
    // The pane is only a preferences group, so the test puts it into a page before it goes into
    // the window.
    GtkWidget* page = adw_preferences_page_new();
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(pane->gobj()));
    window.set_child(*Glib::wrap(page));
    window.present();
    // The lookup relies on the widget names the pane sets. The cast gives null for a widget of the
    // wrong type just as for a missing one, so the one assertion below covers both.
    auto* button = dynamic_cast<Gtk::Button*>(ui::testing::findByName(window, "agentCopyInstructions"));
    auto* footer = dynamic_cast<Gtk::Label*>(ui::testing::findByName(window, "agentFooter"));
    ASSERT_TRUE(button && footer);
    EXPECT_EQ(footer->get_text(),
              "AI agents can add books with a title, collections and tags. Paste these instructions into your agent. "
              "The same commands are also available over D-Bus.");
    EXPECT_EQ(buttonLabel(*button), "Copy Instructions for AI Agents");
    EXPECT_EQ(buttonIcon(*button), "edit-copy-symbolic");
    // A screenshot needs a window that is mapped and laid out; a width above 0 shows that the
    // button has been given its size.
    ASSERT_TRUE(ui::testing::runUntil([&] { return window.get_mapped() && button->get_width() > 0; }));
    const char* shots = std::getenv("QUILLARY_TEST_SCREENSHOTS");
    if (shots) {
        EXPECT_TRUE(ui::testing::renderToPNG(window, std::filesystem::path(shots) / "agent-pane-copy.png"));
    }

    // Makes sure the other client's text has arrived before the click, so that finding the
    // instructions afterwards proves they replaced it. Each poll starts a fresh read.
    ASSERT_TRUE(ui::testing::runUntil(
        [&] { return clipboardTextFromAnotherClient(other) == std::optional<std::string>("earlier contents"); }));
    // Emitting the signal runs the click handlers before the call returns, so the new label can be
    // checked at once, without a wait.
    g_signal_emit_by_name(button->gobj(), "clicked");
    EXPECT_EQ(buttonLabel(*button), "Copied");
    EXPECT_EQ(buttonIcon(*button), "object-select-symbolic");
    // The other client learns of the new owner through the display: read until it has.
    EXPECT_TRUE(ui::testing::runUntil([&] {
        return clipboardTextFromAnotherClient(other) == std::optional<std::string>(std::string(agentInstructions));
    }));
    if (shots) {
        EXPECT_TRUE(ui::testing::renderToPNG(window, std::filesystem::path(shots) / "agent-pane-copied.png"));
    }

    // Again: copied again, the label stays.
    gdk_clipboard_set_text(gdk_display_get_clipboard(other), "something else");
    // Without different contents in between, the clipboard would still hold the instructions from
    // the first press, and the check after the second press would pass even if it copied nothing.
    ASSERT_TRUE(ui::testing::runUntil(
        [&] { return clipboardTextFromAnotherClient(other) == std::optional<std::string>("something else"); }));
    g_signal_emit_by_name(button->gobj(), "clicked");
    EXPECT_EQ(buttonLabel(*button), "Copied");
    // The other client learns of the new owner through the display: read until it has.
    EXPECT_TRUE(ui::testing::runUntil([&] {
        return clipboardTextFromAnotherClient(other) == std::optional<std::string>(std::string(agentInstructions));
    }));

    // The problem count is read last, after the window and the second connection are closed, so
    // that warnings logged during the teardown count as well.
    window.close();
    gdk_display_close(other);
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::automation::agent_settings_test
