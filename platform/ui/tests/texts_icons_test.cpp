#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/label.h>

#include <filesystem>

#include "platform/ui/icons.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/texts.h"

namespace quillary::ui {
namespace {

class UITextsIcons : public ::testing::Test {
protected:
    void SetUp() override { testing::useDisplay(); }
};

TEST_F(UITextsIcons, EverySymbolMapsToAnInstalledIconThatLoads) {
    auto theme = Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
    ASSERT_FALSE(symbolIcons().empty());
    for (const SymbolIcon& entry : symbolIcons()) {
        const Glib::ustring name(entry.iconName.data(), entry.iconName.size());
        EXPECT_TRUE(theme->has_icon(name)) << entry.symbol << " → " << entry.iconName;
        auto paintable = theme->lookup_icon(name, 16);
        ASSERT_TRUE(paintable) << entry.symbol;
        auto file = paintable->get_file();
        ASSERT_TRUE(file) << entry.symbol;
        EXPECT_TRUE(std::filesystem::exists(file->get_path())) << entry.symbol;
        // SVG icons load through librsvg's pixbuf loader.
        GError* error = nullptr;
        GdkTexture* texture = gdk_texture_new_from_filename(file->get_path().c_str(), &error);
        EXPECT_TRUE(texture) << entry.symbol << ": " << (error ? error->message : "");
        if (texture) g_object_unref(texture);
        if (error) g_error_free(error);
    }
    EXPECT_EQ(iconName("tag.fill"), "bookmark-new-symbolic");
    EXPECT_FALSE(iconName("no.such.symbol"));
}

TEST_F(UITextsIcons, TitlesShowAsTyped) {
    // An argument is never scanned again: a title holding placeholders or markup stays as typed.
    const std::string title = "%@ <b>Bold</b> %lld 100%";
    EXPECT_EQ(format("Delete “%@”?", {title}), "Delete “%@ <b>Bold</b> %lld 100%”?");
    Gtk::Label label;
    setPlainText(label, title);
    EXPECT_EQ(std::string(label.get_text()), title);
    EXPECT_FALSE(label.get_use_markup());
    // The layout holds the characters as typed: no markup was parsed away.
    EXPECT_EQ(std::string(pango_layout_get_text(label.get_layout()->gobj())), title);
    // Titles in other scripts keep every byte: 24 bytes are 8 characters, none read beyond them.
    const std::string japanese = "右から左へ読む本";
    const std::string buffer = japanese + "<garbage after the title>";
    setPlainText(label, std::string_view(buffer).substr(0, japanese.size()));
    EXPECT_EQ(std::string(label.get_text()), japanese);
    setPlainText(label, "Ünïcödé «title»");
    EXPECT_EQ(std::string(label.get_text()), "Ünïcödé «title»");
}

TEST_F(UITextsIcons, AWarningLoggedOnPurposeFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(g_log("Gtk", G_LOG_LEVEL_WARNING, "deliberate warning"), "deliberate warning");
    EXPECT_NONFATAL_FAILURE(g_log("Adwaita", G_LOG_LEVEL_CRITICAL, "deliberate critical"), "deliberate critical");
    // GTK's own precondition checks count too.
    EXPECT_NONFATAL_FAILURE(gtk_widget_set_name(nullptr, "nothing"), "logged by Gtk");
    // Messages below warnings do not.
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "a debug line");
}

}  // namespace
}  // namespace quillary::ui
