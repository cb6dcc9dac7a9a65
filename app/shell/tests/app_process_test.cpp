// The application as processes: started with temporary XDG folders under the test's own session
// bus and display, quit through its "quit" action (what Ctrl+Q activates) over D-Bus, and a second
// `quillary FILE…` handing its files to the running instance.

#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/support/process_bus.h"
#include "core/catalog_db/catalog_database.h"

namespace quillary::shell::app_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeProcessTestPDF(const fs::path& path, const char* title) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 300, 400);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title);
    cairo_t* context = cairo_create(surface);
    cairo_move_to(context, 40, 80);
    cairo_set_font_size(context, 24);
    cairo_show_text(context, title);
    cairo_show_page(context);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

class AppProcessTest : public testing::ProcessBusFixture {
protected:
    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return done();
    }

    fs::path libraryFile() const { return data_ / "Quillary" / "library.sqlite"; }
    std::vector<std::string> storedTitles() const {
        std::vector<std::string> titles;
        try {
            catalog::CatalogDatabase database(data_ / "Quillary");
            for (const catalog::Book& book : database.load().books) titles.push_back(book.title);
        } catch (const std::exception&) {
            return {"<unreadable>"};
        }
        std::sort(titles.begin(), titles.end());
        return titles;
    }
};

TEST_F(AppProcessTest, FirstStartSecondProcessFilesAndSecondStartShareOneLibrary) {
    writeProcessTestPDF(files_ / "a.pdf", "Alpha");
    writeProcessTestPDF(files_ / "b.pdf", "Beta");
    writeProcessTestPDF(files_ / "c.pdf", "Gamma");

    // A first start makes the library in the XDG data folder and loads it, empty.
    const Started first = quillary({});
    ASSERT_TRUE(first.process);
    ASSERT_TRUE(waitFor([&] { return fs::exists(libraryFile()); })) << outputs();
    EXPECT_TRUE(storedTitles().empty());

    // A second process hands its files (relative names) to the running one and exits.
    const Started opener = quillary({"a.pdf", "b.pdf"});
    ASSERT_TRUE(opener.process);
    EXPECT_EQ(finish(opener).status, 0) << outputs();
    ASSERT_TRUE(waitFor([&] { return storedTitles().size() == 2; })) << outputs();
    EXPECT_EQ(storedTitles(), (std::vector<std::string>{"Alpha", "Beta"}));

    // Quitting saves and ends the process.
    ASSERT_TRUE(quitInstance());
    EXPECT_EQ(finish(first).status, 0) << outputs();

    // A second start opens the same library: a file opened into it joins the two books.
    const Started second = quillary({});
    ASSERT_TRUE(second.process);
    // Only once it owns the application's name: a process started before would be the instance.
    ASSERT_TRUE(waitForInstance(&second)) << outputs();
    const Started more = quillary({"c.pdf"});
    ASSERT_TRUE(more.process);
    EXPECT_EQ(finish(more).status, 0) << outputs();
    ASSERT_TRUE(waitFor([&] { return storedTitles().size() == 3; })) << outputs();
    EXPECT_EQ(storedTitles(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    ASSERT_TRUE(quitInstance());
    EXPECT_EQ(finish(second).status, 0) << outputs();

    const std::string output = outputs();
    EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

TEST_F(AppProcessTest, ASecondLaunchPresentsTheRunningWindowAndNewWindowOpensAnother) {
    const Started first = quillary({});
    ASSERT_TRUE(first.process);
    ASSERT_TRUE(waitForInstance()) << outputs();
    // Its main thread answers once start-up, and with it the first window, is done.
    const std::vector<std::string> windows = testing::exportedWindows(connection_);
    ASSERT_EQ(windows.size(), 1u) << outputs();

    // `quillary` again, on the same session bus: it hands the launch over and ends, and the
    // running instance presents the window it has instead of opening a second.
    const Started again = quillary({});
    ASSERT_TRUE(again.process);
    EXPECT_EQ(finish(again).status, 0) << outputs();
    EXPECT_EQ(testing::exportedWindows(connection_), windows) << outputs();

    // "New Window" (Ctrl+N) opens another on purpose.
    ASSERT_TRUE(testing::activateAction(connection_, "new-window"));
    EXPECT_EQ(testing::exportedWindows(connection_).size(), 2u) << outputs();

    ASSERT_TRUE(quitInstance());
    EXPECT_EQ(finish(first).status, 0) << outputs();
    const std::string output = outputs();
    EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

// Whether another process could take the library folder's lock now; gives it back at once.
bool libraryLockFree(const fs::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return free;
}

TEST_F(AppProcessTest, AQuittingInstanceGivesUpTheLibraryBeforeItsName) {
    const Started first = quillary({});
    ASSERT_TRUE(first.process);
    ASSERT_TRUE(waitForInstance(&first)) << outputs();
    // A verb answered by the instance: its library is loaded, its folder locked.
    EXPECT_EQ(run({"list-tags"}).status, 0) << outputs();
    ASSERT_FALSE(libraryLockFree(data_ / "Quillary"));

    // Quit, and look at the lock the moment the name goes: a Quillary started then would be the
    // instance and must find the library free.
    struct Watch {
        GMainLoop* loop = nullptr;
        bool* finished = nullptr;
        fs::path folder;
        bool quitSent = false;
        bool lockFreeWhenNameWent = false;
    } watch;
    watch.folder = data_ / "Quillary";
    guint id = 0;
    const bool vanished = testing::runLoopUntil([&](GMainLoop* loop, bool& finished) {
        watch.loop = loop;
        watch.finished = &finished;
        id = g_bus_watch_name_on_connection(
            connection_, testing::applicationBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection* connection, const char*, const char*, gpointer data) {
                auto* seen = static_cast<Watch*>(data);
                if (seen->quitSent) return;
                seen->quitSent = true;
                testing::activateAction(connection, "quit");
            },
            +[](GDBusConnection*, const char*, gpointer data) {
                auto* seen = static_cast<Watch*>(data);
                if (!seen->quitSent || *seen->finished) return;
                seen->lockFreeWhenNameWent = libraryLockFree(seen->folder);
                *seen->finished = true;
                g_main_loop_quit(seen->loop);
            },
            &watch, nullptr);
    });
    g_bus_unwatch_name(id);
    ASSERT_TRUE(vanished) << outputs();
    EXPECT_TRUE(watch.lockFreeWhenNameWent) << outputs();
    // A verb sent now becomes the instance and loads the library.
    const Finished verb = run({"list-tags"});
    EXPECT_EQ(verb.status, 0) << verb.err;
    EXPECT_EQ(finish(first).status, 0) << outputs();
    const std::string output = outputs();
    EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

}  // namespace
}  // namespace quillary::shell::app_process_test
