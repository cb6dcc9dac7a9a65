// renderMarkdown beside a loading web view in one process: script contexts live on the script
// worker thread, so the view still loads. Needs a display (run under Xvfb); skips without one.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/document_import/publication/markdown_conversion.h"

namespace quillary::document_import {
namespace {

// Atomic because GLib calls the log writer on whichever thread logs the message.
std::atomic<int> gtkProblems{0};

// Counts every warning and critical message; the test fails on any.
GLogWriterOutput countingWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) ++gtkProblems;
    return g_log_writer_default(level, fields, count, nullptr);
}

TEST(MarkdownWebViewTest, RendersWhileAWebViewLoads) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(scriptResourceFolder() / "marked.js", error))
        GTEST_SKIP() << "marked is not installed";
    if (!gtk_init_check()) GTEST_SKIP() << "no display";
    // GLib accepts a writer function only once per process, so no other test in this program may
    // set one.
    g_log_set_writer_func(countingWriter, nullptr, nullptr);

    GtkWidget* window = gtk_window_new();
    GtkWidget* view = webkit_web_view_new();
    gtk_window_set_child(GTK_WINDOW(window), view);
    gtk_window_present(GTK_WINDOW(window));
    bool loaded = false;
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>loading beside a script</p>", "about:blank");

    std::atomic<bool> rendered{false};
    std::string page;
    // Rendering waits on its own thread so that the main thread stays free to run the loop the web
    // view needs to load.
    std::thread worker([&] {
        page = renderMarkdown("# Title\n\nText");
        rendered = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(loaded && rendered) && std::chrono::steady_clock::now() < deadline) {
        // Does not block: a blocking iteration would not wake when the worker sets rendered, nor
        // at the deadline.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // page is read only after the join, so it needs no lock.
    worker.join();
    EXPECT_TRUE(loaded) << "the web view did not finish loading";
    EXPECT_NE(page.find("<h1 id=\"title\">Title</h1>"), std::string::npos);
    gtk_window_destroy(GTK_WINDOW(window));
    // Handles what destroying the window left queued, so that its warnings are counted too.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(gtkProblems.load(), 0);
}

}  // namespace
}  // namespace quillary::document_import
