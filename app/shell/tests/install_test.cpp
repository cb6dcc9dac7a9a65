// The installed program: `cmake --install` into a temporary prefix, the prefix moved elsewhere (so
// nothing can lean on the path it was installed at), and `quillary FILE…` started from there with
// a home, XDG folders and session bus of its own. The program finds its scripts beside its
// binary (Markdown becomes a chapter through the installed marked), and the installed Word reader
// reads the imported .doc from the prefix alone, so the library window draws its pages. The installed metadata passes the desktop's
// validators and the MIME database built from the prefix knows the types it adds.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/publication/web_publication.h"
#include "app/shell/tests/support/process_bus.h"
#include "base/testing/source_paths.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/zip_builder.h"
#include "base/uuid.h"
#include "core/catalog_db/catalog_database.h"

namespace quillary::shell::install_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeText(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Runs a command line through the shell; its exit status and output (both streams).
struct Ran {
    int status;
    std::string output;
};
Ran run(const std::string& command) {
    gchar* output = nullptr;
    gint status = -1;
    GError* error = nullptr;
    const std::string line = command + " 2>&1";
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &output, nullptr,
                      &status, &error)) {
        Ran failed{-1, error->message};
        g_error_free(error);
        return failed;
    }
    Ran ran{g_spawn_check_wait_status(status, nullptr) ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1),
            output ? output : ""};
    g_free(output);
    return ran;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A small EPUB of two chapters.
std::string twoChapterEPUB() {
    const std::string chapter = R"(<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>T</title></head><body><p>TEXT</p></body></html>)";
    auto page = [&](const char* text) {
        std::string html = chapter;
        html.replace(html.find("TEXT"), 4, text);
        return html;
    };
    const Bytes archive = test_support::zip::storedZIP({
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml", R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)"},
        {"OEBPS/content.opf", R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:uuid:7d0c6ab0-8f6e-4c55-9a55-3b1c2f6d1e01</dc:identifier>
<dc:title>Installed Voyage</dc:title><dc:language>en</dc:language><meta property="dcterms:modified">2026-01-01T00:00:00Z</meta></metadata>
<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="one" href="one.xhtml" media-type="application/xhtml+xml"/><item id="two" href="two.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="one"/><itemref idref="two"/></spine></package>)"},
        {"OEBPS/nav.xhtml", R"(<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="one.xhtml">Departure</a></li><li><a href="two.xhtml">Arrival</a></li></ol></nav></body></html>)"},
        {"OEBPS/one.xhtml", page("The ship left the harbour.")},
        {"OEBPS/two.xhtml", page("The ship came home.")},
    });
    return std::string(reinterpret_cast<const char*>(archive.data()), archive.size());
}

// A wait on the library folder: `done` is checked again at each change.
struct Wait {
    GMainLoop* loop;
    const std::function<bool()>* done;
    bool held = false;
};
void checkWait(Wait* waiting) {
    if (!waiting->held && (*waiting->done)()) {
        waiting->held = true;
        g_main_loop_quit(waiting->loop);
    }
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test.sh or xvfb-run -a)";
        for (const fs::path& folder : {home_, data_, config_, cache_, state_, runtime_, files_})
            fs::create_directories(folder);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        if (app_) {
            g_subprocess_force_exit(app_);
            g_subprocess_wait(app_, nullptr, nullptr);
            g_object_unref(app_);
        }
    }

    // Installs the whole build into a staging prefix and moves the prefix to its final place.
    void install() {
        const fs::path staged = folder_.path() / "staged";
        const Ran installed =
            run(quoted(QUILLARY_CMAKE) + " --install " + quoted(QUILLARY_BUILD_FOLDER) + " --prefix " + quoted(staged));
        ASSERT_EQ(installed.status, 0) << installed.output;
        fs::rename(staged, prefix_);
    }

    void startInstalled(const std::vector<fs::path>& files) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE);
        // Nothing of the test's environment but the display and the paths to system programs.
        const char* empty[] = {nullptr};
        g_subprocess_launcher_set_environ(launcher, const_cast<char**>(empty));
        const std::vector<std::pair<const char*, std::string>> environment = {
            {"DISPLAY", g_getenv("DISPLAY")},
            // xvfb-run's display asks for its cookie; the test command's displays take none.
            {"XAUTHORITY", g_getenv("XAUTHORITY") ? g_getenv("XAUTHORITY") : ""},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"HOME", home_.string()},
            {"XDG_DATA_HOME", data_.string()},
            {"XDG_CONFIG_HOME", config_.string()},
            {"XDG_CACHE_HOME", cache_.string()},
            {"XDG_STATE_HOME", state_.string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"XDG_DATA_DIRS", (prefix_ / "share").string() + ":/usr/local/share:/usr/share"},
            {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
            // Software GL under a loaded virtual display makes the first frame slow; cairo draws the same.
            {"GSK_RENDERER", "cairo"},
            {"GTK_A11Y", "none"},
            {"LANG", "C.UTF-8"},
        };
        for (const auto& [name, value] : environment) g_subprocess_launcher_setenv(launcher, name, value.c_str(), TRUE);
        g_subprocess_launcher_set_cwd(launcher, files_.c_str());
        g_subprocess_launcher_set_stdout_file_path(launcher, log_.c_str());
        const std::string program = (prefix_ / "bin" / "quillary").string();
        std::vector<const char*> argv{program.c_str()};
        for (const fs::path& file : files) argv.push_back(file.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        app_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        ASSERT_TRUE(app_) << (error ? error->message : "");
    }

    // Runs a loop until `done` holds, checked at each change in the library folder (the database's
    // and the books' writes), or the program ends; the guard only stops a fault that never
    // finishes.
    bool waitForLibrary(const std::function<bool()>& done, std::chrono::seconds guard = 240s) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        Wait wait{loop, &done};
        std::vector<GFileMonitor*> monitors;
        const fs::path library = data_ / "Quillary";
        for (const fs::path& folder : {data_, library, library / "Books"}) {
            GFile* file = g_file_new_for_path(folder.c_str());
            GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
            g_object_unref(file);
            if (!monitor) continue;
            g_signal_connect(
                monitor, "changed",
                G_CALLBACK(+[](GFileMonitor*, GFile* changed, GFile*, GFileMonitorEvent event, gpointer data) {
                    // Our own reads touch only the database's shared-memory file.
                    char* name = g_file_get_basename(changed);
                    const bool ours = g_str_has_suffix(name, "-shm");
                    g_free(name);
                    if (!ours && event != G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) checkWait(static_cast<Wait*>(data));
                }),
                &wait);
            monitors.push_back(monitor);
        }
        g_subprocess_wait_async(
            app_, nullptr,
            +[](GObject*, GAsyncResult*, gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, loop);
        GSource* timeout = g_timeout_source_new_seconds(static_cast<guint>(guard.count()));
        g_source_set_callback(
            timeout,
            +[](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        g_source_attach(timeout, context);
        checkWait(&wait);
        if (!wait.held) g_main_loop_run(loop);
        g_source_destroy(timeout);
        g_source_unref(timeout);
        for (GFileMonitor* monitor : monitors) {
            g_file_monitor_cancel(monitor);
            g_object_unref(monitor);
        }
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return wait.held || done();
    }

    // Activates the running instance's "quit" action, as Ctrl+Q does, and waits for its end.
    int quit() {
        GDBusConnection* bus = bus_.connect();
        if (!bus) return -1;
        // A program started a moment ago may not own its name yet (a wait that found its work
        // already done returns at once).
        const bool asked = testing::waitForApplication(bus, app_) && testing::activateAction(bus, "quit");
        g_object_unref(bus);
        if (!asked) return -1;
        GError* error = nullptr;
        if (!g_subprocess_wait(app_, nullptr, &error)) return -1;
        const int status = g_subprocess_get_if_exited(app_) ? g_subprocess_get_exit_status(app_) : -2;
        g_object_unref(app_);
        app_ = nullptr;
        return status;
    }

    std::vector<catalog::Book> storedBooks() const {
        if (!fs::exists(data_ / "Quillary" / "library.sqlite")) return {};
        try {
            catalog::CatalogDatabase database(data_ / "Quillary");
            const catalog::Catalog catalog = database.load();
            return std::vector<catalog::Book>(catalog.books.begin(), catalog.books.end());
        } catch (const std::exception&) {
            return {};
        }
    }

    test_support::TemporaryFolder folder_{"quillary-installed"};
    const fs::path prefix_ = folder_.path() / "prefix";
    const fs::path home_ = folder_.path() / "home";
    const fs::path data_ = home_ / ".local" / "share";
    const fs::path config_ = home_ / ".config";
    const fs::path cache_ = home_ / ".cache";
    const fs::path state_ = home_ / ".local" / "state";
    const fs::path runtime_ = folder_.path() / "runtime";
    const fs::path files_ = folder_.path() / "files";
    const fs::path log_ = folder_.path() / "quillary.log";
    testing::SessionBus bus_;
    GSubprocess* app_ = nullptr;
};

const catalog::Book* bookOf(const std::vector<catalog::Book>& books, catalog::BookFormat format) {
    const auto found =
        std::find_if(books.begin(), books.end(), [&](const catalog::Book& book) { return book.format == format; });
    return found == books.end() ? nullptr : &*found;
}

TEST_F(InstallTest, TheInstalledProgramImportsWordMarkdownAndEPUBFromItsPrefixAlone) {
    ASSERT_NO_FATAL_FAILURE(install());
    for (const char* installed :
         {"bin/quillary", "libexec/quillary/quillary-word-reader", "share/quillary/marked.js",
          "share/quillary/markdown_renderer.js", "share/quillary/pagination.js",
          "share/applications/app.quillary.Quillary.desktop", "share/metainfo/app.quillary.Quillary.metainfo.xml",
          "share/mime/packages/app.quillary.Quillary.xml",
          "share/icons/hicolor/scalable/apps/app.quillary.Quillary.svg",
          "share/icons/hicolor/symbolic/apps/app.quillary.Quillary-symbolic.svg"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ / installed)) << installed;

    fs::copy_file(
        test_support::sourceDirectory() / "app" / "document_import" / "tests" / "fixtures" / "report-libreoffice.doc",
        files_ / "report.doc");
    writeText(files_ / "notes.md", "# Field Notes\n\nThe *installed* renderer wrote this.\n\n- one\n- two\n");
    writeText(files_ / "voyage.epub", twoChapterEPUB());

    ASSERT_NO_FATAL_FAILURE(bus_.start());
    ASSERT_NO_FATAL_FAILURE(startInstalled({"report.doc", "notes.md", "voyage.epub"}));
    const library_folder::LibraryFolder library(data_ / "Quillary");
    auto publicationOf = [&](const catalog::Book* book) -> std::optional<document_import::WebPublication> {
        if (!book || !fs::exists(library.publicationIndex(book->id))) return std::nullopt;
        try {
            return document_import::readPublicationIndex(library.publicationIndex(book->id));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const bool imported = waitForLibrary([&] {
        const std::vector<catalog::Book> books = storedBooks();
        const catalog::Book* word = bookOf(books, catalog::BookFormat::doc);
        return books.size() == 3 && word && fs::exists(library.storedFile(*word)) &&
               publicationOf(bookOf(books, catalog::BookFormat::markdown)) &&
               publicationOf(bookOf(books, catalog::BookFormat::epub));
    });
    ASSERT_TRUE(imported) << readText(log_);

    // The running program maps nothing from the build tree.
    const std::string maps = readText("/proc/" + std::string(g_subprocess_get_identifier(app_)) + "/maps");
    EXPECT_EQ(maps.find(QUILLARY_BUILD_FOLDER), std::string::npos);

    const std::vector<catalog::Book> books = storedBooks();
    // The .doc became a book holding the document; the installed Word reader reads it from the
    // prefix with nothing of the build around.
    const catalog::Book* word = bookOf(books, catalog::BookFormat::doc);
    ASSERT_TRUE(word);
    EXPECT_EQ(word->title, "report");
    EXPECT_EQ(readText(library.storedFile(*word)).substr(0, 4), "\xD0\xCF\x11\xE0");
    const fs::path records = folder_.path() / "records";
    const Ran read = run("env -i " + quoted(prefix_ / "libexec" / "quillary" / "quillary-word-reader") + " " +
                         quoted(library.storedFile(*word)) + " > " + quoted(records));
    EXPECT_EQ(read.status, 0) << read.output;
    const std::string text = readText(records);
    for (const char* line : {"Field report", "The survey began on a grey morning", "The closing line"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The Markdown, rendered by the installed marked, became a chapter with its heading and list.
    const catalog::Book* markdown = bookOf(books, catalog::BookFormat::markdown);
    ASSERT_TRUE(markdown);
    const std::optional<document_import::WebPublication> notes = publicationOf(markdown);
    ASSERT_TRUE(notes && !notes->chapters.empty());
    const std::string page =
        readText(document_import::chapterFile(library.bookFolder(markdown->id), notes->chapters.front().path));
    EXPECT_NE(page.find("<h1"), std::string::npos) << page;
    EXPECT_NE(page.find("<em>installed</em>"), std::string::npos) << page;
    EXPECT_NE(page.find("<li>one</li>"), std::string::npos) << page;
    // The EPUB kept its two chapters.
    const catalog::Book* epub = bookOf(books, catalog::BookFormat::epub);
    ASSERT_TRUE(epub);
    EXPECT_EQ(epub->title, "Installed Voyage");
    const std::optional<document_import::WebPublication> voyage = publicationOf(epub);
    ASSERT_TRUE(voyage);
    ASSERT_EQ(voyage->chapters.size(), 2u);
    for (const document_import::WebPublication::Chapter& chapter : voyage->chapters)
        EXPECT_TRUE(fs::exists(document_import::chapterFile(library.bookFolder(epub->id), chapter.path)))
            << chapter.path;

    EXPECT_EQ(quit(), 0) << readText(log_);
    std::string output = readText(log_);
    EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;

    // Started again, the library window measures the books in the background (the first run
    // opened the last book added, which holds the measuring back): the installed Word reader
    // reads the .doc and its pages are drawn into the book's folder.
    const UUID wordID = word->id;
    ASSERT_NO_FATAL_FAILURE(startInstalled({}));
    const fs::path pages = library.bookFolder(wordID) / "pages.pdf";
    const bool measured = waitForLibrary([&] {
        for (const catalog::Book& book : storedBooks())
            if (book.id == wordID) return book.measuredPageCount && fs::exists(pages);
        return false;
    });
    ASSERT_TRUE(measured) << readText(log_);
    EXPECT_EQ(readText(pages).substr(0, 5), "%PDF-");
    EXPECT_EQ(quit(), 0) << readText(log_);
    output = readText(log_);
    EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

TEST_F(InstallTest, TheInstalledDesktopEntryMetadataAndTypesPassTheDesktopsTools) {
    ASSERT_NO_FATAL_FAILURE(install());
    const fs::path share = prefix_ / "share";
    const Ran entry = run("desktop-file-validate " + quoted(share / "applications" / "app.quillary.Quillary.desktop"));
    EXPECT_EQ(entry.status, 0) << entry.output;
    const Ran metainfo =
        run("appstreamcli validate --no-net " + quoted(share / "metainfo" / "app.quillary.Quillary.metainfo.xml"));
    EXPECT_EQ(metainfo.status, 0) << metainfo.output;
    // The metadata lists every type the desktop entry opens.
    const std::string metadata = readText(share / "metainfo" / "app.quillary.Quillary.metainfo.xml");
    for (const char* type :
         {"application/pdf", "application/epub+zip", "application/msword", "text/markdown", "image/jxl"})
        EXPECT_NE(metadata.find(std::string("<mediatype>") + type + "</mediatype>"), std::string::npos) << type;

    // The shared MIME database built from the prefix alone knows an import package by its name and
    // a web archive by its name.
    const Ran database = run("update-mime-database " + quoted(share / "mime"));
    ASSERT_EQ(database.status, 0) << database.output;
    const std::string globs = readText(share / "mime" / "globs2");
    EXPECT_NE(globs.find("application/x-quillary-import:*.quillaryimport"), std::string::npos) << globs;
    EXPECT_NE(globs.find("application/x-webarchive:*.webarchive"), std::string::npos) << globs;
    EXPECT_TRUE(fs::is_regular_file(share / "mime" / "application" / "x-quillary-import.xml"));
}

}  // namespace
}  // namespace quillary::shell::install_test
