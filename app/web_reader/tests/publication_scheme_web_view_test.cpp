// The book folder server in real WebKit views under Xvfb, with WebKit's web process: folders of
// two views kept apart, standards mode, the content-security policy, and the offline rule list
// against a loopback HTTP server that the test starts. Fails on any warning or critical.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/web_reader/publication_scheme.h"
#include "base/async/glib_main_executor.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::web_reader::publication_scheme_web_view_test {
namespace {

namespace fs = std::filesystem;

// A PNG of 2 × 3 red pixels.
constexpr const char* smallPNGBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEElEQVR4nGP4z8AARAwoFABE0AX7pM/egAAAAABJRU5ErkJggg==";

// The server of one view, recording the URLs that reach it.
class RecordingScheme final : public SchemeHandler {
public:
    // The folder and the main executor go straight to a real PublicationScheme, so the tests
    // exercise the production handler and this class only listens in.
    RecordingScheme(fs::path folder, bool external, Executor& main)
        : inner_(std::make_shared<PublicationScheme>(std::move(folder), external, main)) {}

    // The URL has to be noted before the task is moved on, because the pointer is empty
    // afterwards. It is recorded whatever the inner scheme then answers, so refused and missing
    // files appear in the list too.
    void start(std::shared_ptr<SchemeTask> task) override {
        started.push_back(task->uri());
        inner_->start(std::move(task));
    }
    void stop(const SchemeTask& task) override { inner_->stop(task); }

    bool reached(const std::string& path) const {
        const std::string uri = std::string(PublicationScheme::bookURLPrefix) + path;
        return std::find(started.begin(), started.end(), uri) != started.end();
    }

    // Kept in order of arrival with repeats, so a test can compare the whole list and notice a
    // request too many.
    std::vector<std::string> started;

private:
    std::shared_ptr<PublicationScheme> inner_;
};

// An HTTP server on the loopback address that counts the connections made to it and the requests
// sent over them, and answers each request with an empty 404. (WebKit may open a connection ahead of
// a navigation it then never makes; only a request reaches the server.)
class LoopbackServer {
public:
    LoopbackServer() : service_(g_socket_service_new()) {
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The port
        // actually chosen is read from the bound address below.
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        GSocketAddress* bound = nullptr;
        GError* error = nullptr;
        const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                             G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
        g_object_unref(address);
        g_object_unref(loopback);
        if (!added) {
            const std::string message = error ? error->message : "no address";
            if (error) g_error_free(error);
            throw std::runtime_error("the loopback server could not listen: " + message);
        }
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
        // The signal holds a plain pointer to this object, which the destructor has to disconnect
        // before the memory goes.
        g_signal_connect(service_, "incoming", G_CALLBACK(onIncoming), this);
        g_socket_service_start(service_);
    }
    // Cancelling makes a read still under way end with an error, but its callback arrives later,
    // from the main loop, when this object no longer exists. The connections are therefore only
    // told that their server is gone, and onRead frees each of them once the loop runs, as it does
    // in the fixture's TearDown.
    ~LoopbackServer() {
        g_cancellable_cancel(cancellable_);
        g_signal_handlers_disconnect_by_data(service_, this);
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
        // They can't be deleted here: the pending read still refers to the connection and its
        // buffer.
        for (Connection* connection : connections_) connection->server = nullptr;
        g_object_unref(cancellable_);
    }
    // The signal handler and each open connection keep this object's address, so it must stay in
    // one place.
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }

    // Matches the complete request line, here "GET /style.css HTTP/1.1"; another method or a query
    // string would not count.
    bool received(const std::string& path) const {
        const std::string line = "GET /" + path + " HTTP/1.1";
        return std::find(requests.begin(), requests.end(), line) != requests.end();
    }

    int connectionCount = 0;
    std::vector<std::string> requests;  // the request lines received

private:
    // Lives from onIncoming until the last onRead, which deletes it. Exactly one read is pending
    // on it at a time, so the buffer needs no further protection.
    struct Connection {
        // Null once the server has been destroyed; onRead checks it before touching any server
        // state.
        LoopbackServer* server;
        GSocketConnection* stream;
        std::string received;
        char buffer[4096];
    };

    static gboolean onIncoming(GSocketService*, GSocketConnection* stream, GObject*, gpointer data) {
        auto* server = static_cast<LoopbackServer*>(data);
        ++server->connectionCount;
        // The service lends the stream only for the length of the signal, so a reference is taken
        // here and given back in onRead.
        auto* connection = new Connection{server, G_SOCKET_CONNECTION(g_object_ref(stream)), {}, {}};
        server->connections_.push_back(connection);
        readMore(connection);
        return TRUE;
    }
    // Must be called only while the connection still has its server, since it takes the
    // cancellable from there.
    static void readMore(Connection* connection) {
        g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection->stream)), connection->buffer,
                                  sizeof connection->buffer, G_PRIORITY_DEFAULT, connection->server->cancellable_,
                                  onRead, connection);
    }
    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        // The count is 0 when the browser closes the connection and -1 on an error or a cancelled
        // read. Both skip the answer and go on to the cleanup, so a connection that never sent a
        // request leaves no entry in the list.
        const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        LoopbackServer* server = connection->server;
        if (count > 0 && server) {
            connection->received.append(connection->buffer, static_cast<std::size_t>(count));
            const std::size_t end = connection->received.find("\r\n\r\n");
            // A request may arrive in pieces. If the first read ends in "GET /style.css
            // HTTP/1.1\r\nHo", there is no blank line yet, so the connection stays alive and reads
            // on. The search covers all the text gathered so far, which also finds a blank line
            // split between two reads.
            if (end == std::string::npos) return readMore(connection);
            server->requests.push_back(connection->received.substr(0, connection->received.find("\r\n")));
            // "Connection: close" matches the cleanup below: one connection carries one request.
            static const char answer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // The size less one leaves out the string's terminating null byte.
            g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection->stream)), answer,
                                      sizeof answer - 1, nullptr, nullptr, nullptr);
        }
        // Taken off the list before it is deleted, or the server's destructor would write to freed
        // memory.
        if (server) std::erase(server->connections_, connection);
        g_io_stream_close(G_IO_STREAM(connection->stream), nullptr, nullptr);
        g_object_unref(connection->stream);
        delete connection;
    }

    GSocketService* service_;
    GCancellable* cancellable_ = g_cancellable_new();
    // The connections whose read is still pending; the list does not own them.
    std::vector<Connection*> connections_;
    guint16 port_ = 0;
};

class PublicationSchemeWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        main_ = std::make_unique<GLibMainExecutor>();
    }
    // The views go first, then the loop runs until nothing is ready, so that late callbacks of
    // closing views and cancelled reads are done with. Counting the logged problems last includes
    // any warning raised by that shutdown.
    void TearDown() override {
        views_.clear();
        while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    fs::path bookFolder(const std::string& name) { return books_.path() / "Books" / name; }
    void write(const fs::path& folder, const std::string& path, const std::string& content) {
        // The temporary folder is given paths relative to its own root, such as
        // "Books/<name>/Text/chapter.xhtml".
        books_.write(fs::relative(folder / path, books_.path()), content);
    }

    // A view served by a recording server on `folder`, kept until the test ends.
    OffscreenWebView& makeView(const fs::path& folder, bool external, std::shared_ptr<RecordingScheme>& scheme) {
        // Ownership is shared with the caller, so the test can look at the recorded URLs while the
        // view uses the same object.
        scheme = std::make_shared<RecordingScheme>(folder, external, *main_);
        views_.push_back(std::make_unique<OffscreenWebView>(*main_, OffscreenWebViewOptions{}));
        views_.back()->serveScheme(std::string(PublicationScheme::scheme), scheme);
        // The reference stays valid when further views are made: the vector may move its pointers,
        // but not the views they point to.
        return *views_.back();
    }

    // The limit only keeps a broken WebKit from hanging the program.
    bool waitFor(const std::function<bool()>& done) { return ui::testing::runUntil(done, std::chrono::seconds(60)); }

    // A failed load also ends the wait, as the tests for missing files need. A timeout's ASSERT
    // leaves only this helper, not the test, so callers check loadFinished() or the error code
    // themselves.
    void loadAndWait(WebView& view, const std::string& path) {
        view.load(std::string(PublicationScheme::bookURLPrefix) + path);
        ASSERT_TRUE(waitFor([&] { return view.loadFinished() || view.loadFailed(); })) << path;
    }

    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(*main_, std::move(task));
        if (!waitFor([&] { return handle.isDone(); })) throw std::runtime_error("the task did not end");
        return handle.result();
    }
    Json evaluate(WebView& view, std::string script) { return run(view.evaluate(std::move(script))); }

    // Evaluates `script` until it answers true: for what the page does on its own after a load.
    bool becomesTrue(WebView& view, const std::string& script) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
            if (evaluate(view, script) == Json(true)) return true;
        return false;
    }

    ContentRuleList offlineRules() {
        // All three XDG folders point into the temporary folder, which keeps the test out of the
        // user's own data.
        return run(compileOfflineRules(*main_, contentFilterFolder(XdgFolders{.data = books_.path() / "data",
                                                                              .config = books_.path() / "config",
                                                                              .cache = books_.path() / "cache"})));
    }

    // Declared first and so destroyed last, after the executor and the views that read from it.
    test_support::TemporaryFolder books_;
    std::unique_ptr<GLibMainExecutor> main_;
    std::vector<std::unique_ptr<OffscreenWebView>> views_;
};

TEST_F(PublicationSchemeWebViewTest, TwoViewsOnTwoFoldersShareOneRegistrationAndGetTheirOwnFiles) {
    const fs::path first = bookFolder("1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F1");
    const fs::path second = bookFolder("9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D");
    write(first, "Text/chapter.xhtml", "<!DOCTYPE html><html><body><p id='t'>first book</p></body></html>");
    write(second, "Text/chapter.xhtml", "<!DOCTYPE html><html><body><p id='t'>second book</p></body></html>");
    std::shared_ptr<RecordingScheme> firstScheme;
    std::shared_ptr<RecordingScheme> secondScheme;
    OffscreenWebView& firstView = makeView(first, false, firstScheme);
    OffscreenWebView& secondView = makeView(second, false, secondScheme);
    // Without a shared context each view could have a registration of its own, and the test would
    // prove nothing about telling views apart.
    ASSERT_EQ(webkit_web_view_get_context(firstView.view()), webkit_web_view_get_context(secondView.view()));

    firstView.load("quillary://book/Text/chapter.xhtml");
    // Both loads are under way before either is waited for, with the same URL, so only the
    // requesting view can decide which folder answers.
    secondView.load("quillary://book/Text/chapter.xhtml");
    ASSERT_TRUE(waitFor([&] { return firstView.loadFinished() && secondView.loadFinished(); }));
    EXPECT_EQ(evaluate(firstView, "document.getElementById('t').textContent"), Json("first book"));
    EXPECT_EQ(evaluate(secondView, "document.getElementById('t').textContent"), Json("second book"));
    // One entry each: had both requests gone to one scheme, its list would hold two and the
    // other's none.
    EXPECT_EQ(firstScheme->started, std::vector<std::string>{"quillary://book/Text/chapter.xhtml"});
    EXPECT_EQ(secondScheme->started, std::vector<std::string>{"quillary://book/Text/chapter.xhtml"});

    // What a view may not read fails its load with our codes.
    loadAndWait(firstView, "Text/missing.xhtml");
    EXPECT_EQ(firstView.loadErrorCode(), URLErrorCode::fileDoesNotExist);
    // The slash is written %2F because a plain "../" would be resolved by the URL parser before
    // the scheme saw it. The file does exist in the second folder, so the expected code shows a
    // refusal, not a missing file.
    loadAndWait(firstView, "..%2F9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D/Text/chapter.xhtml");
    EXPECT_EQ(firstView.loadErrorCode(), URLErrorCode::noPermissionsToReadFile);
}

TEST_F(PublicationSchemeWebViewTest, ChaptersKeepTheirModeAndCarryThePolicy) {
    const fs::path folder = bookFolder("0C1D2E3F-4A5B-4C6D-8E7F-8091A2B3C4D5");
    write(folder, "Text/standards.xhtml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
          "<head><title>One</title></head><body><p>One</p></body></html>");
    write(folder, "Text/quirks.html", "<html><head><title>Two</title></head><body><p>Two</p></body></html>");
    // "日本語" in Shift_JIS.
    write(folder, "Text/sjis.html", "<!DOCTYPE html><html><body><p id='t'>\x93\xFA\x96\x7B\x8C\xEA</p></body></html>");
    std::shared_ptr<RecordingScheme> scheme;
    OffscreenWebView& view = makeView(folder, false, scheme);

    // Written as JSON, the policy becomes a quoted JavaScript string that can be put into the
    // script below whatever quotes it contains.
    const std::string policy = json::writeCompact(Json(std::string(PublicationScheme::contentSecurityPolicy)));
    loadAndWait(view, "Text/standards.xhtml");
    ASSERT_TRUE(view.loadFinished());
    // A meta element placed ahead of the doctype would turn this into "BackCompat", so the check
    // covers where the policy is inserted.
    EXPECT_EQ(evaluate(view, "document.compatMode"), Json("CSS1Compat"));
    EXPECT_EQ(
        evaluate(view,
                 "document.head.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content === " + policy),
        Json(true));
    EXPECT_EQ(evaluate(view, "document.characterSet"), Json("UTF-8"));

    // A page without a doctype is in quirks mode whatever the server does; it gets the policy too.
    loadAndWait(view, "Text/quirks.html");
    EXPECT_EQ(evaluate(view, "document.compatMode"), Json("BackCompat"));
    EXPECT_EQ(evaluate(view, "document.head.querySelector('meta[http-equiv]') !== null"), Json(true));

    loadAndWait(view, "Text/sjis.html");
    // The page declares no encoding. Read as UTF-8, its first byte 0x93 can't start a character,
    // and the text would come out as replacement characters.
    EXPECT_EQ(evaluate(view, "document.getElementById('t').textContent"), Json("日本語"));
    EXPECT_EQ(evaluate(view, "document.compatMode"), Json("CSS1Compat"));
}

TEST_F(PublicationSchemeWebViewTest, ThePolicyKeepsFramesOutUnlessTheBookMayLoadOutsideContent) {
    const fs::path folder = bookFolder("2B3C4D5E-6F70-4182-93A4-B5C6D7E8F901");
    write(folder, "Text/index.html",
          "<!DOCTYPE html><html><body><iframe id='f' src='other.html'></iframe><p>index</p></body></html>");
    write(folder, "Text/other.html", "<!DOCTYPE html><html><body><p>other</p></body></html>");
    std::shared_ptr<RecordingScheme> closedScheme;
    OffscreenWebView& closed = makeView(folder, false, closedScheme);
    loadAndWait(closed, "Text/index.html");
    ASSERT_TRUE(closed.loadFinished());
    EXPECT_TRUE(closedScheme->reached("Text/index.html"));
    // A page finishes loading only after its frames, so by now a permitted frame would have asked
    // for its file.
    EXPECT_FALSE(closedScheme->reached("Text/other.html"));

    std::shared_ptr<RecordingScheme> openScheme;
    OffscreenWebView& open = makeView(folder, true, openScheme);
    loadAndWait(open, "Text/index.html");
    ASSERT_TRUE(open.loadFinished());
    EXPECT_TRUE(openScheme->reached("Text/other.html"));
    EXPECT_EQ(evaluate(open, "document.head.querySelector('meta[http-equiv]') === null"), Json(true));
}

TEST_F(PublicationSchemeWebViewTest, TheOfflineRuleListBlocksEverySchemeButTheBookDataAndBlob) {
    LoopbackServer server;
    const fs::path folder = bookFolder("3C4D5E6F-7081-4293-A4B5-C6D7E8F90A1B");
    // A failed decode gives an empty picture, which would show up below as a width of 0 for the
    // book's image.
    const Bytes picture = base64Decode(smallPNGBase64).value_or(Bytes());
    write(folder, "Images/a.png", std::string(asText(picture)));
    const std::string page = "<!DOCTYPE html><html><head><link rel='stylesheet' href='" + server.url("style.css") +
                             "'></head><body><img id='http' src='" + server.url("picture.png") +
                             "'><img id='file' src='file://" + (folder / "Images/a.png").string() +
                             "'><img id='data' src='data:image/png;base64," + smallPNGBase64 +
                             "'><img id='book' src='../Images/a.png'><img id='blob'><a id='away' href='" +
                             server.url("away.html") + "'>away</a></body></html>";
    write(folder, "Text/index.html", page);
    // The closing "true" gives the evaluation a plain value to return.
    const std::string showBlob =
        "const bytes = Uint8Array.from(atob('" + std::string(smallPNGBase64) +
        "'), c => c.charCodeAt(0));"
        "document.getElementById('blob').src = URL.createObjectURL(new Blob([bytes], {type: 'image/png'})); true";
    // An image that did not load has the natural width 0; the test picture has 2.
    const std::string widths =
        "['http', 'file', 'data', 'book', 'blob'].map(id => document.getElementById(id).naturalWidth)";
    // An image without a source already counts as complete, so the width has to be checked as
    // well.
    const std::string blobShown =
        "document.getElementById('blob').complete && "
        "document.getElementById('blob').naturalWidth > 0";

    // Without the list (and without the policy, as for a book that may load outside content)
    // the page reaches the server: the figures below would catch a list that blocks nothing.
    {
        // This view is kept out of views_ so that it is gone at the end of the block, before the
        // counts below start from zero.
        auto unguarded = std::make_unique<OffscreenWebView>(*main_, OffscreenWebViewOptions{});
        unguarded->serveScheme(std::string(PublicationScheme::scheme),
                               std::make_shared<PublicationScheme>(folder, true, *main_));
        loadAndWait(*unguarded, "Text/index.html");
        ASSERT_TRUE(waitFor([&] { return server.received("style.css") && server.received("picture.png"); }));
        EXPECT_EQ(evaluate(*unguarded, "document.getElementById('away').click(); true"), Json(true));
        ASSERT_TRUE(waitFor([&] { return server.received("away.html"); }));
    }

    const ContentRuleList rules = offlineRules();
    EXPECT_EQ(rules.identifier(), "QuillaryOffline-v1");
    // With true the page carries no policy, so the blocking must come from the rule list alone;
    // with false both apply together.
    for (const bool external : {true, false}) {
        SCOPED_TRACE(external ? "outside content allowed" : "with the policy");
        server.requests.clear();
        server.connectionCount = 0;
        std::shared_ptr<RecordingScheme> scheme;
        OffscreenWebView& view = makeView(folder, external, scheme);
        // Added before the load, so that the page's very first requests meet the rules.
        view.addContentRules(rules);
        loadAndWait(view, "Text/index.html");
        ASSERT_TRUE(view.loadFinished());
        EXPECT_EQ(evaluate(view, showBlob), Json(true));
        ASSERT_TRUE(becomesTrue(view, blobShown));
        // In the order of the ids: http and file blocked, then data, book and blob shown at their
        // width of 2.
        EXPECT_EQ(evaluate(view, widths), Json::parse("[0,0,2,2,2]"));
        EXPECT_TRUE(scheme->reached("Images/a.png"));
        EXPECT_EQ(server.requests, std::vector<std::string>{});
        // Checked before the click, after which a connection alone would no longer mean that
        // something got through.
        EXPECT_EQ(server.connectionCount, 0);
        // The link is not followed: the navigation fails and no request reaches the server. (WebKit's
        // network process still opens a connection to the host ahead of the navigation.)
        EXPECT_EQ(evaluate(view, "document.getElementById('away').click(); true"), Json(true));
        ASSERT_TRUE(waitFor([&] { return view.loadFailed(); }));
        EXPECT_EQ(std::string(webkit_web_view_get_uri(view.view())), "quillary://book/Text/index.html");
        EXPECT_EQ(server.requests, std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quillary::web_reader::publication_scheme_web_view_test
