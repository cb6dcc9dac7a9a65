#pragma once

// The fixture of the web view tests: a display (Xvfb; the tests skip without one), the GLib main
// executor, and a log writer that fails the running test on any warning or critical this process
// logs (installed once for the whole program, as GLib allows).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/json.h"
#include "platform/web_view/web_view.h"

namespace quillary::web_view_testing {

inline std::atomic<int> webViewLogProblems{0};

inline GLogWriterOutput webViewFailingLogWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        ++webViewLogProblems;
        const char* message = nullptr;
        for (gsize i = 0; i < count; ++i)
            if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
        ADD_FAILURE() << "logged: " << (message ? message : "");
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

class WebViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // GTK answers true to a second call even when the first found no display.
        static const bool display = gtk_init_check();
        if (!display) GTEST_SKIP() << "no display";
        static const bool writerInstalled = [] {
            g_log_set_writer_func(webViewFailingLogWriter, nullptr, nullptr);
            return true;
        }();
        (void)writerInstalled;
        main_ = std::make_unique<GLibMainExecutor>();
    }
    void TearDown() override {
        if (main_)
            while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(webViewLogProblems.load(), 0);
    }

    // Runs the main loop until `done` holds; the limit only keeps a broken WebKit from hanging the
    // program, no answer is expected to take that long.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    }
    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(*main_, std::move(task));
        if (!runUntil([&] { return handle.isDone(); })) throw std::runtime_error("the task did not end");
        return handle.result();
    }
    Json evaluate(WebView& view, std::string script, UserScript::World world = UserScript::World::client) {
        return run(view.evaluate(std::move(script), world));
    }
    // Loads `uri` and waits for the load to end either way.
    void loadAndWait(WebView& view, const std::string& uri) {
        view.load(uri);
        ASSERT_TRUE(runUntil([&] { return view.loadFinished() || view.loadFailed(); })) << uri;
    }

    std::unique_ptr<GLibMainExecutor> main_;
};

}  // namespace quillary::web_view_testing
