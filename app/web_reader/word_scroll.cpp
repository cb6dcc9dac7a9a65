/*
 * Turns a Word file into one HTML page and shows it in a WebKit view that scrolls to requested
 * positions and reports new ones. A host owns a coordinator and a view: making the view starts a
 * load task that adds the block rules, makes a private folder, converts the file on another
 * executor and loads the result. The finished load starts a readiness task, and only its success
 * lets requests reach the page and scroll reports come back. Tasks and signal handlers hold
 * coordinator and view weakly, so dismantling can happen between any two steps; it also removes
 * the folder.
 */
#include "app/web_reader/word_scroll.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/document_import/document_pages/document_pages.h"
#include "app/web_reader/page_scripts.h"
#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/web_reader_log.h"
#include "base/async/attempt.h"
#include "base/async/thread_pool.h"
#include "base/files.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/resources/resource_paths.h"
#include "platform/rich_text/rich_text.h"

namespace quillary::web_reader {

namespace {

namespace fs = std::filesystem;

// Readiness waits up to 30 s in the page; the call is bounded a little beyond that.
constexpr std::chrono::milliseconds wordReadinessLimit(40'000);

std::system_error wordFolderError(int code, const std::string& what) {
    return std::system_error(code, std::generic_category(), what);
}

// A folder of ours with no rights for anyone else: made when missing, refused when it is a link,
// not a folder or another user's; rights narrowed to 0700 when wider.
void ensurePrivateFolder(const fs::path& folder) {
    // EEXIST is accepted here because views share this parent; what already stands there is
    // checked next.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw wordFolderError(errno, "mkdir " + folder.string());
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test instead of
    // passing as its target. Type and owner are checked before the chmod, which would act on a
    // link's target.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) throw wordFolderError(errno, "lstat " + folder.string());
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        throw wordFolderError(EPERM, "not a private folder: " + folder.string());
    // The comparison is for equality, so rights that are too narrow are mended as well: 0755 and
    // 0500 both become 0700.
    if ((status.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        throw wordFolderError(errno, "chmod " + folder.string());
}

// The process a folder name "<pid>-XXXXXX" belongs to, 0 when the name is not of that form.
pid_t wordFolderOwner(std::string_view name) {
    // "4321-aB3xYz" has its dash at 4 and gives 4321. "12x-abc" gives 0, because parsing stops at
    // the x and not at the dash; a name without a dash, or beginning with one, also gives 0.
    // Callers rely on 0 meaning "not ours", so that unrelated entries are left alone.
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0) return 0;
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

// Works in place and calls itself for the blocks in table cells, so form feeds in nested tables
// are reached too.
void replaceFormFeeds(std::vector<RichBlock>& blocks) {
    for (RichBlock& block : blocks) {
        if (RichParagraph* paragraph = block.paragraph()) {
            for (RichRun& run : paragraph->runs) {
                // Runs without a form feed keep their string untouched; only the others are
                // rebuilt.
                if (run.text.find('\f') == std::string::npos) continue;
                std::string text;
                // The marker is 25 bytes long (3 + 19 + 3) and replaces one byte, so a run grows
                // by 24 for each form feed. The spare 32 covers one; with more the string may grow
                // again.
                text.reserve(run.text.size() + 32);
                for (char character : run.text) {
                    if (character == '\f')
                        text += wordBreakMarker;
                    else
                        text += character;
                }
                run.text = std::move(text);
            }
        } else if (RichTable* table = block.table()) {
            for (auto& row : table->rows)
                for (auto& cell : row.cells) replaceFormFeeds(cell.blocks);
        }
    }
}

}  // namespace

std::string wordRuleListJSON() {
    Json rules = Json::array();
    Json rule = Json::object();
    rule["trigger"] = Json::object({{"url-filter", "^https?://"}});
    rule["action"] = Json::object({{"type", "block"}});
    rules.push_back(std::move(rule));
    return json::writeCompact(rules);
}

WordScripts WordScripts::read(const fs::path& resources) {
    WordScripts scripts;
    scripts.word = files::readTextFile(resources / "word_scroll.js");
    scripts.readiness = files::readTextFile(resources / "word_readiness.js");
    return scripts;
}

const WordScripts& WordScripts::shared() {
    // Initialised on the first call. If reading throws, the static stays uninitialised and the
    // next call tries again.
    static const WordScripts scripts = read(resourceFolder());
    return scripts;
}

std::vector<std::string> wordPageTexts(const PDFDocument& document) {
    std::vector<std::string> texts;
    const std::int64_t count = document.pageCount();
    // A negative count would turn into a huge size_t in reserve, hence the lower bound of 0; the
    // loop then does not run either.
    texts.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (std::int64_t index = 0; index < count; ++index) {
        const std::optional<PDFPage> page = document.page(index);
        // An unreadable page still adds an entry, so that an index in the list stays the page's
        // index in the document.
        texts.push_back(page ? utf8::repaired(page->text()) : std::string());
    }
    return texts;
}

std::string pagesScript(const std::vector<std::string>& pageTexts, const std::string& wordScript) {
    Json texts = Json::array();
    // Repaired here as well because this function accepts texts from any caller, not only those of
    // wordPageTexts.
    for (const std::string& text : pageTexts) texts.push_back(utf8::repaired(text));
    // The constant has to stand before the Word script, which could not read it while running if
    // it were declared later. Texts "a" and "b" give const quillaryWordPages = ["a","b"]; and an
    // empty list gives [].
    std::string script = "const quillaryWordPages = ";
    script += json::writeCompact(texts);
    script += ";\n";
    script += wordScript;
    return script;
}

std::string wordShowScript(std::int64_t page, std::optional<std::int64_t> textOffset) {
    // The ?. makes the call do nothing when the page has no quillaryWord object. Page 3 without an
    // offset ends in show(3,null), with offset 120 in show(3,120).
    std::string script = "globalThis.quillaryWord?.show(";
    script += std::to_string(page);
    script += ',';
    script += textOffset ? std::to_string(*textOffset) : std::string("null");
    script += ')';
    return script;
}

fs::path wordFolderParent(const XdgFolders& folders, std::optional<std::string_view> runtimeDirectory) {
    // An unset, empty or relative value falls through to the cache folder; a relative one would
    // depend on the working directory.
    if (runtimeDirectory && !runtimeDirectory->empty() && fs::path(*runtimeDirectory).is_absolute())
        return fs::path(*runtimeDirectory) / "quillary-word";
    return folders.cache / "Quillary" / "word";
}

fs::path currentWordFolderParent() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return wordFolderParent(XdgFolders::current(), runtime ? std::optional<std::string_view>(runtime) : std::nullopt);
}

fs::path makeWordFolder(const fs::path& parent) {
    // Ancestors are ordinary folders (the cache's own); only the parent itself must be private.
    std::error_code error;
    fs::create_directories(parent.parent_path(), error);
    if (error) throw wordFolderError(error.value(), "create " + parent.parent_path().string());
    ensurePrivateFolder(parent);
    // mkdtemp overwrites the six X's inside this string, so afterwards it holds the real name, for
    // example "4321-k3Zp9Q". The part before the dash is what wordFolderOwner reads back.
    std::string pattern = (parent / (std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw wordFolderError(errno, "mkdtemp in " + parent.string());
    return fs::path(pattern);
}

void removeLeftWordFolders(const fs::path& parent) {
    std::error_code error;
    fs::directory_iterator entries(parent, error);
    if (error) {
        // A parent that does not exist yet is the normal state before the first Word view and is
        // not logged.
        if (error != std::errc::no_such_file_or_directory)
            log::debug(webReaderLog, "Word folders not listed",
                       {log::file(parent), log::field("ERROR", error.message())});
        return;
    }
    for (const fs::directory_entry& entry : entries) {
        const pid_t owner = wordFolderOwner(entry.path().filename().string());
        // Folders of this very process are skipped since another view may be using them.
        if (owner == 0 || owner == ::getpid()) continue;
        // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH proves it
        // has ended; EPERM means it runs under another user, so the folder stays. A folder whose
        // process number has been taken over by a running process stays too.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // its process still runs
        std::error_code removal;
        fs::remove_all(entry.path(), removal);
        if (removal)
            log::info(webReaderLog, "A Word folder left behind stays",
                      {log::file(entry.path()), log::field("ERROR", removal.message())});
    }
}

fs::path writeWordHTML(const fs::path& source, const fs::path& target) {
    RichText text = document_import::loadAttributedDocument(source);
    // Has to come before the HTML is written: HTML treats a form feed as plain white space, so the
    // break would no longer stand out in the text.
    replaceFormFeeds(text.blocks);
    const std::string page = rich_text::writeHTML(text, nullptr, {.pageBreaks = true});
    files::writeFileAtomically(target, ByteView(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()));
    return target;
}

WordScrollEnvironment WordScrollEnvironment::standard(Executor& mainExecutor) {
    WordScrollEnvironment environment;
    environment.mainExecutor = &mainExecutor;
    environment.makeFolder = [] {
        // One parent for the whole process, shared by the environments made here. It is worked
        // out, and leftovers are removed, at the first makeFolder call rather than when the
        // environment is built; later changes to XDG_RUNTIME_DIR have no effect.
        static const fs::path parent = [] {
            fs::path folder = currentWordFolderParent();
            removeLeftWordFolders(folder);
            return folder;
        }();
        return makeWordFolder(parent);
    };
    return environment;
}

// MARK: - Coordinator

WordScrollCoordinator::WordScrollCoordinator(WordScrollEnvironment environment) : environment_(std::move(environment)) {
    // The executor is dereferenced without a check whenever a task is started, so a null one is
    // refused here.
    if (!environment_.mainExecutor) throw std::invalid_argument("a Word view needs the main executor");
}

void WordScrollCoordinator::fail() { failed(); }

void WordScrollCoordinator::startLoading(const std::shared_ptr<WordScrollView>& view, fs::path source) {
    task = spawn(*environment_.mainExecutor, loadDocument(view, std::move(source)));
}

// The steps run in a fixed order: the block rules must be in place before a page is loaded, and
// the folder must exist before the conversion writes into it. After each co_await the coordinator,
// the view and cancellation are checked again, because dismantle can run while the task waits.
Task<void> WordScrollCoordinator::loadDocument(std::weak_ptr<WordScrollView> weakView, fs::path source) {
    const std::weak_ptr<WordScrollCoordinator> weakSelf = weak_from_this();
    {
        // This strong reference keeps the view alive during its own call. The block ends before
        // the conversion, so a long conversion does not keep a closed view alive.
        const std::shared_ptr<WordScrollView> view = weakView.lock();
        if (!view) co_return;
        const Outcome<void> rules = co_await attempt(view->addOfflineRules());
        const auto self = weakSelf.lock();
        if (!self || weakView.expired() || isCancelled()) co_return;
        // Without the rules nothing is loaded at all; the surface reports failure instead of
        // showing a page that could reach the network.
        if (!rules) {
            log::failure(webReaderLog, log::Level::info, "The Word view's rule list did not compile", rules.error());
            self->fail();
            co_return;
        }
    }
    fs::path folder;
    {
        const auto self = weakSelf.lock();
        try {
            folder = environment_.makeFolder();
        } catch (const std::exception&) {
            log::caught(webReaderLog, log::Level::info, "No folder for the Word view");
            self->fail();
            co_return;
        }
        // Recorded before the conversion starts, so that dismantle can remove the folder while the
        // file is still being written.
        temporary = folder;
    }
    Executor& conversion = environment_.conversionExecutor ? *environment_.conversionExecutor : ThreadPool::shared();
    // A copy, because the coordinator may be destroyed while the conversion runs on the other
    // executor. For the same reason the lambda below captures nothing: its parameters live in the
    // coroutine's own frame, whereas captures would go with the temporary lambda.
    auto convert = environment_.writeHTML;
    const Outcome<fs::path> page =
        co_await attempt(on(conversion, [](auto convert, fs::path source, fs::path target) -> Task<fs::path> {
            co_return convert(source, target);
        }(convert, source, folder / "word.html")));
    const auto self = weakSelf.lock();
    const auto view = weakView.lock();
    if (!self || !view || isCancelled()) {
        // Dismantled meanwhile: the folder went with it, but a write that ended after may have
        // made it again.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        co_return;
    }
    // The folder is not removed on this path; it stays recorded in temporary until dismantle.
    if (!page) {
        log::failure(webReaderLog, log::Level::info, "The Word file was not converted", page.error(),
                     {log::file(source)});
        fail();
        co_return;
    }
    // The task ends here. The load goes on in WebKit, and its signals lead to didFinishNavigation
    // or didFailNavigation.
    view->loadFile(page.value());
}

void WordScrollCoordinator::didFinishNavigation(const std::shared_ptr<WordScrollView>& view) {
    // The load task's handle is dropped, not cancelled: it has ended.
    task = spawn(*environment_.mainExecutor, prepare(view));
}

Task<void> WordScrollCoordinator::prepare(std::weak_ptr<WordScrollView> weakView) {
    const std::weak_ptr<WordScrollCoordinator> weakSelf = weak_from_this();
    // The view is held while its own call runs.
    const std::shared_ptr<WordScrollView> view = weakView.lock();
    if (!view) co_return;
    const Outcome<Json> answer = co_await attempt(view->runReadiness());
    const auto self = weakSelf.lock();
    if (!self || isCancelled()) co_return;
    // Only the JSON value true counts as ready; null, 1 or "true" are treated as failure like
    // false.
    if (!answer || !answer.value().is_boolean() || !answer.value().get<bool>()) {
        if (!answer)
            log::failure(webReaderLog, log::Level::info, "The Word page's readiness script failed", answer.error());
        else
            log::info(webReaderLog, "The Word page did not get ready",
                      {log::field("ANSWER", json::writeCompact(answer.value()))});
        fail();
        co_return;
    }
    // Must be set before showRequested, which returns early otherwise. A request that came in
    // during loading was only stored by update and is shown now.
    ready = true;
    showRequested(*view);
}

void WordScrollCoordinator::didFailNavigation() { fail(); }

// Schemes are compared in lower case, so "HTTPS:" is refused like "https:". file: and about: pass,
// and so does a URI without a colon, whose scheme stays empty. A link click is refused whatever
// its target.
bool WordScrollCoordinator::allowsNavigation(bool linkActivated, std::string_view uri) {
    if (linkActivated) return false;
    const std::size_t colon = uri.find(':');
    std::string scheme;
    if (colon != std::string_view::npos) {
        for (char character : uri.substr(0, colon))
            scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return scheme != "http" && scheme != "https";
}

void WordScrollCoordinator::receive(std::string_view name, const Json& body) {
    if (name == "wordTap") {
        tapped();
        return;
    }
    // Scroll reports from before readiness are dropped, so the page's starting position does not
    // reach the reader as a change. Testing for an object first is needed for the find calls
    // below.
    if (!ready || name != "wordScroll" || !body.is_object()) return;
    const auto page = body.find("page");
    const auto offset = body.find("offset");
    if (page == body.end() || offset == body.end() || !page->is_number_integer() || !offset->is_number_integer())
        return;
    // Extra members must be integers too: {"page":3,"offset":120} calls changed(3,120), but the
    // same message with an added "name":"x" is dropped.
    for (const auto& [key, value] : body.items())
        if (!value.is_number_integer()) return;
    changed(page->get<std::int64_t>(), offset->get<std::int64_t>());
}

void WordScrollCoordinator::showRequested(WordScrollView& view) {
    if (!ready) return;
    view.evaluate(wordShowScript(destination, textOffset));
}

// An empty closure in the surface leaves the previous one in place, so the three callbacks can be
// called without a check.
void WordScrollCoordinator::update(const WordScrollSurface& surface, WordScrollView& view) {
    if (surface.changed) changed = surface.changed;
    if (surface.tapped) tapped = surface.tapped;
    if (surface.failed) failed = surface.failed;
    // The same surface may be handed in repeatedly; without this test each time would scroll the
    // reader back to the old request. The stored ID starts at -1, so a first request with ID 0
    // counts as new.
    if (surface.requestID == requestID) return;
    requestID = surface.requestID;
    destination = surface.page;
    textOffset = surface.textOffset;
    showRequested(view);
}

// The task is cancelled first so that it stops at its next check instead of loading a page into a
// dismantled view. A conversion already running may still write its file; loadDocument then
// removes the folder itself.
void WordScrollCoordinator::dismantle(WordScrollView& view) {
    task.cancel();
    task = {};
    view.dismantle();
    if (temporary) {
        std::error_code ignored;
        fs::remove_all(*temporary, ignored);
        temporary.reset();
    }
}

// MARK: - The web view

struct WordWebView::Signals {
    // Both references are weak: this struct belongs to the view, so a strong self would keep the
    // view alive for good.
    std::weak_ptr<WordScrollCoordinator> coordinator;
    std::weak_ptr<WordScrollView> self;
    // Null once dismantle has disconnected the handlers; the destructor uses that to avoid doing
    // it twice.
    WebKitWebView* view = nullptr;
    bool ignoredLinkClick = false;  // the policy just ignored a link: its interruption is no failure
    bool failed = false;            // the load failed: WebKit still says it finished, but nothing is ready
};

// The signal handlers receive the address of the Signals struct, which stays the same because it
// is allocated on its own. Its self is still empty here, so views have to be created through make.
WordWebView::WordWebView(Executor& mainExecutor, const std::string& pagesScriptText,
                         const std::weak_ptr<WordScrollCoordinator>& coordinator)
    : mainExecutor_(mainExecutor), signals_(std::make_unique<Signals>()) {
    using Time = UserScript::Time;
    using Frames = UserScript::Frames;
    using World = UserScript::World;
    WebViewOptions options;
    // At document end the page's elements exist, so the script can work on the text as soon as it
    // runs.
    options.scripts.push_back({pagesScriptText, Time::documentEnd, Frames::mainFrame, World::page});
    options.scripts.push_back(
        {PageScripts::shared().webRTCRemoval, Time::documentStart, Frames::allFrames, World::page});
    view_ = std::make_unique<WebView>(mainExecutor, options);
    for (const char* name : {"wordScroll", "wordTap"}) {
        // Each handler has its own copy of the name and a weak reference, so messages arriving
        // after the coordinator has gone are ignored.
        view_->addMessageHandler(name, World::page, [coordinator, name = std::string(name)](const Json& body) {
            if (const auto target = coordinator.lock()) target->receive(name, body);
        });
    }
    signals_->coordinator = coordinator;
    signals_->view = view_->view();

    g_signal_connect(signals_->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         // Only these two decision types carry a navigation action, so the cast
                         // below is valid for them alone. FALSE leaves response decisions to
                         // WebKit's default.
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                             return FALSE;
                         auto* signals = static_cast<Signals*>(data);
                         WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const bool link = webkit_navigation_action_get_navigation_type(action) ==
                                           WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
                         WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                         const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                         if (WordScrollCoordinator::allowsNavigation(link, uri ? uri : "")) {
                             webkit_policy_decision_use(decision);
                         } else {
                             // Stores false for a refused navigation that was not a link click, so
                             // that an interruption from it is still reported as a failure.
                             signals->ignoredLinkClick = link;
                             webkit_policy_decision_ignore(decision);
                         }
                         return TRUE;
                     }),
                     signals_.get());
    g_signal_connect(signals_->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* signals = static_cast<Signals*>(data);
                         if (event == WEBKIT_LOAD_STARTED) signals->ignoredLinkClick = signals->failed = false;
                         // WebKit sends the finished event after a failed load as well; without
                         // the flag the readiness task would start on a page that has already been
                         // reported as failed.
                         if (event != WEBKIT_LOAD_FINISHED || signals->failed) return;
                         const auto coordinator = signals->coordinator.lock();
                         const auto self = signals->self.lock();
                         if (coordinator && self) coordinator->didFinishNavigation(self);
                     }),
                     signals_.get());
    g_signal_connect(signals_->view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data) -> gboolean {
                         auto* signals = static_cast<Signals*>(data);
                         // Refusing a link click can make WebKit report an interrupted load
                         // although the document shown is intact. Both the flag and this exact
                         // error are required, and the flag is cleared after one use so that it
                         // cannot hide a later failure.
                         const bool interruptedLink =
                             signals->ignoredLinkClick && error &&
                             g_error_matches(error, WEBKIT_POLICY_ERROR,
                                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
                         signals->ignoredLinkClick = false;
                         if (interruptedLink) return FALSE;
                         signals->failed = true;
                         if (const auto coordinator = signals->coordinator.lock()) coordinator->didFailNavigation();
                         return FALSE;
                     }),
                     signals_.get());
}

std::shared_ptr<WordWebView> WordWebView::make(Executor& mainExecutor, const std::string& pagesScriptText,
                                               const std::weak_ptr<WordScrollCoordinator>& coordinator) {
    auto view = std::make_shared<WordWebView>(mainExecutor, pagesScriptText, coordinator);
    // Cannot be done in the constructor, where no shared_ptr owns the view yet. Without it,
    // finished loads would be ignored and evaluate would do nothing.
    view->signals_->self = view;
    return view;
}

WordWebView::~WordWebView() {
    // signals_ is declared after view_ and so is destroyed first; handlers still connected while
    // the web view is torn down would use freed memory.
    if (signals_->view) g_signal_handlers_disconnect_by_data(signals_->view, signals_.get());
}

Task<void> WordWebView::addOfflineRules() {
    // view_ is used again after the wait, so the caller must hold the view until this task ends,
    // as loadDocument does.
    const ContentRuleList rules =
        co_await compileContentRules(mainExecutor_, contentFilterFolder(XdgFolders::current()),
                                     std::string(wordRuleListIdentifier), wordRuleListJSON());
    view_->addContentRules(rules);
}

void WordWebView::loadFile(const fs::path& page) {
    GError* error = nullptr;
    // Needs an absolute path and escapes special characters, so a space becomes %20. A failure is
    // reported like a failed navigation, since no WebKit signal will come for a load that never
    // began.
    char* uri = g_filename_to_uri(page.c_str(), nullptr, &error);
    if (!uri) {
        const std::string message = error ? error->message : "no URI";
        if (error) g_error_free(error);
        log::info(webReaderLog, "The Word page has no file URI", {log::file(page), log::field("ERROR", message)});
        if (const auto coordinator = signals_->coordinator.lock()) coordinator->didFailNavigation();
        return;
    }
    view_->load(uri);
    g_free(uri);
}

Task<Json> WordWebView::runReadiness() {
    return view_->callAsyncFunction(WordScripts::shared().readiness, Json(nullptr), UserScript::World::page,
                                    wordReadinessLimit);
}

void WordWebView::evaluate(std::string script) {
    // The call starts after this job, when the view may have gone: it holds the view only once
    // it runs.
    spawn(mainExecutor_, [](std::weak_ptr<WordScrollView> weak, std::string script) -> Task<void> {
        // The cast holds because only make sets self, and it sets it to a WordWebView.
        const auto self = std::static_pointer_cast<WordWebView>(weak.lock());
        if (!self) co_return;
        const Outcome<Json> result =
            co_await attempt(self->view_->evaluate(std::move(script), UserScript::World::page));
        // A cancelled call is expected when the view closes and is not logged. Other failures are
        // only logged, so a request that could not be shown does not fail the surface.
        if (!result && !result.wasCancelled())
            log::failure(webReaderLog, log::Level::debug, "A Word page call failed", result.error());
    }(signals_->self, std::move(script)));
}

void WordWebView::dismantle() {
    // Disconnected before stopLoading, so that the stopped load does not come back as a failed
    // navigation.
    if (signals_->view) g_signal_handlers_disconnect_by_data(signals_->view, signals_.get());
    signals_->view = nullptr;
    view_->stopLoading();
    view_->removeAllMessageHandlers();
}

// MARK: - Host

WordScrollHost::WordScrollHost(WordScrollSurface surface, WordScrollEnvironment environment)
    : value(std::move(surface)), environment_(std::move(environment)) {
    coordinator_ = makeCoordinator();
}

WordScrollHost::~WordScrollHost() { dismantle(); }

std::shared_ptr<WordScrollCoordinator> WordScrollHost::makeCoordinator() {
    return std::make_shared<WordScrollCoordinator>(environment_);
}

GtkWidget* WordScrollHost::make() {
    // Repeated calls return the same widget while the view exists. The coordinator gets the
    // surface's callbacks and request only through update, so update has to follow make; until
    // then the callbacks do nothing and the request is page 0.
    if (!view_) view_ = makeWebView(value.source, value.document.get());
    return view_->webView().widget();
}

std::shared_ptr<WordWebView> WordScrollHost::makeWebView(const fs::path& source, const PDFDocument* document) {
    // Without a document the page list is empty, but the view is still made and the file loaded.
    const std::vector<std::string> texts = document ? wordPageTexts(*document) : std::vector<std::string>();
    auto view =
        WordWebView::make(*environment_.mainExecutor, pagesScript(texts, WordScripts::shared().word), coordinator_);
    coordinator_->startLoading(view, source);
    return view;
}

// Once the view exists, only callbacks and the request take effect. A different source or document
// in the new value does not reload anything, because those are read only when make creates a view.
void WordScrollHost::update(WordScrollSurface surface) {
    value = std::move(surface);
    if (view_) coordinator_->update(value, *view_);
}

void WordScrollHost::dismantle() {
    // Makes a second call harmless, which matters because the destructor calls this again after an
    // explicit dismantle.
    if (!view_) return;
    coordinator_->dismantle(*view_);
    view_.reset();
}

}  // namespace quillary::web_reader
