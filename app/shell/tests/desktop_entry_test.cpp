#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "platform/file_types/file_types.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::desktop_entry_test {
namespace {

std::map<std::string, std::string> readDesktopEntry() {
    std::ifstream file(QUILLARY_DESKTOP_ENTRY);
    std::map<std::string, std::string> keys;
    std::string line;
    while (std::getline(file, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST(DesktopEntry, OpensFilesOfEveryExtensionTheLibraryTakes) {
    std::map<std::string, std::string> keys = readDesktopEntry();
    EXPECT_EQ(keys["Exec"], "quillary %U");
    EXPECT_EQ(keys["Type"], "Application");
    std::vector<std::string_view> extensions;
    for (const ExtensionType& entry : extensionTypes()) extensions.push_back(entry.extension);
    EXPECT_EQ(extensions.size(), 38u);
    std::string expected;
    for (std::string_view type : contentTypesForExtensions(extensions)) expected += std::string(type) + ";";
    EXPECT_EQ(keys["MimeType"], expected);
}

TEST(DesktopEntry, NamesTheApplicationIconThatTheInstallPutsIntoTheIconTheme) {
    ui::testing::useDisplay();
    EXPECT_EQ(readDesktopEntry()["Icon"], "app.quillary.Quillary");

    // The install rules of the desktop component alone, into a prefix of the test's own.
    test_support::TemporaryFolder prefix("quillary-install");
    const std::string command = std::string("\"") + QUILLARY_CMAKE + "\" --install \"" + QUILLARY_BUILD_FOLDER +
                                "\" --component desktop --prefix \"" + prefix.path().string() + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::filesystem::path icons = prefix.path() / "share" / "icons";
    EXPECT_TRUE(std::filesystem::exists(prefix.path() / "share" / "applications" / "app.quillary.Quillary.desktop"));

    // Looked up as the desktop does: the hicolor theme's folders under every search path.
    GtkIconTheme* theme = gtk_icon_theme_new();
    const char* paths[] = {icons.c_str(), "/usr/share/icons", nullptr};
    gtk_icon_theme_set_search_path(theme, paths);
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "app.quillary.Quillary"));
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "app.quillary.Quillary-symbolic"));
    GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(theme, "app.quillary.Quillary", nullptr, 128, 1,
                                                        GTK_TEXT_DIR_LTR, GtkIconLookupFlags(0));
    ASSERT_TRUE(icon);
    GFile* file = gtk_icon_paintable_get_file(icon);
    ASSERT_TRUE(file);
    char* path = g_file_get_path(file);
    EXPECT_EQ(std::string(path), (icons / "hicolor" / "scalable" / "apps" / "app.quillary.Quillary.svg").string());
    // Drawn, for a look at it.
    if (const char* screens = std::getenv("QUILLARY_SCREENSHOTS")) {
        std::filesystem::create_directories(screens);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path, 128, 128, nullptr);
        ASSERT_TRUE(pixbuf);
        gdk_pixbuf_save(pixbuf, (std::filesystem::path(screens) / "application-icon.png").c_str(), "png", nullptr,
                        nullptr);
        g_object_unref(pixbuf);
    }
    g_free(path);
    g_object_unref(file);
    g_object_unref(icon);
    g_object_unref(theme);
}

}  // namespace
}  // namespace quillary::shell::desktop_entry_test
