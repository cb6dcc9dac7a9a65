#pragma once

// The Word scroll surface: a doc or docx book shown as one scrolling web page, its page numbers
// taken from the rendered PDF pages of the same document. The Word file is converted to HTML off
// the main thread into a private folder of its own ("word.html"), loaded by its file:// URI into
// one web view whose scripts run in the page's world (word_scroll.js finds where each PDF page
// begins in the page's text), and reports the reading position as a page and a text offset.
// Nothing is loaded from the network. Main thread only, except writeWordHTML.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/json_fwd.h"
#include "platform/pdf/pdf_document.h"
#include "platform/settings/xdg_folders.h"
#include "platform/web_view/web_view.h"

namespace quillary::web_reader {

// The rule list of the Word view: every http and https load is blocked.
inline constexpr std::string_view wordRuleListIdentifier = "QuillaryWordOffline-v1";
std::string wordRuleListJSON();

struct WordScripts {
    std::string word;       // word_scroll.js: quillaryWord, the scroll and tap reports
    std::string readiness;  // word_readiness.js: async body that answers whether the page is prepared

    // Reads the scripts from `resources` (fails with std::system_error).
    static WordScripts read(const std::filesystem::path& resources);
    // The scripts of the program's resource folder (platform/resources), read once; fails with
    // ResourceError naming the folders when there is none, std::system_error when a file is missing.
    static const WordScripts& shared();
};

// The text of each page of `document`, "" for a page that cannot be read; bytes that are not
// UTF-8 become U+FFFD.
std::vector<std::string> wordPageTexts(const PDFDocument& document);

// "const quillaryWordPages = <texts as a JSON array>;\n" followed by the Word script.
std::string pagesScript(const std::vector<std::string>& pageTexts, const std::string& wordScript);

// "globalThis.quillaryWord?.show(<page>,<offset or null>)".
std::string wordShowScript(std::int64_t page, std::optional<std::int64_t> textOffset);

// The folder that holds every Word view's private folder: $XDG_RUNTIME_DIR/quillary-word when
// `runtimeDirectory` is an absolute path, else <XDG cache>/Quillary/word.
std::filesystem::path wordFolderParent(const XdgFolders& folders, std::optional<std::string_view> runtimeDirectory);
// wordFolderParent of this process's environment.
std::filesystem::path currentWordFolderParent();

// Makes `parent` (mode 0700, its missing ancestors too) and then a new folder inside it with mode
// 0700 (mkdtemp), named after this process so that removeLeftWordFolders knows whose it is. A
// parent that is not a folder of this user (a link, another owner) is refused. Fails with
// std::system_error.
std::filesystem::path makeWordFolder(const std::filesystem::path& parent);

// Removes the folders in `parent` that processes which have ended left behind (a crash); those
// of running processes stay. Errors are logged, never thrown.
void removeLeftWordFolders(const std::filesystem::path& parent);

// The break marker a form feed (the text system's explicit page break) becomes in the HTML:
// U+E000 "quillary-word-break" U+E001.
inline constexpr std::string_view wordBreakMarker = "\xEE\x80\x80quillary-word-break\xEE\x80\x81";

// Reads the Word file `source` (loadAttributedDocument), replaces every form feed left in its
// runs by the break marker, writes it as HTML with page-break rules (no scripts, pictures inline)
// atomically to `target` and answers the page to load, `target` itself. Fails as
// loadAttributedDocument does, or with std::system_error from writing.
std::filesystem::path writeWordHTML(const std::filesystem::path& source, const std::filesystem::path& target);

// The view value the reader screen makes; all fields are fixed for one value.
struct WordScrollSurface {
    std::filesystem::path source;                 // the book's stored Word file
    std::shared_ptr<const PDFDocument> document;  // its rendered pages; the surface's identity
    std::int64_t page = 0;                        // requested page
    std::optional<std::int64_t> textOffset;       // requested text offset; takes precedence over page
    std::int64_t requestID = 0;                   // acted on only when it differs from the last one
    std::function<void()> tapped;                 // the person clicked the text
    std::function<void()> failed;                 // the document cannot be shown
    std::function<void(std::int64_t page, std::int64_t offset)> changed;  // the position after scrolling
};

// What the coordinator does with its web view; the real one is WordWebView, tests give a fake.
class WordScrollView {
public:
    virtual ~WordScrollView() = default;
    // Compiles "QuillaryWordOffline-v1" and adds it to the view (fails with WebViewError).
    virtual Task<void> addOfflineRules() = 0;
    // Loads the page by its file:// URI.
    virtual void loadFile(const std::filesystem::path& page) = 0;
    // Runs the readiness body in the page's world and answers what it resolves to (fails with
    // WebViewError).
    virtual Task<Json> runReadiness() = 0;
    // Evaluates `script` in the page's world without waiting for a result.
    virtual void evaluate(std::string script) = 0;
    // Stops hearing of navigations, stops loading and removes the script message handlers.
    virtual void dismantle() = 0;
};

// Where the coordinator makes its folder and how it converts the file (tests put in their own).
struct WordScrollEnvironment {
    Executor* mainExecutor = nullptr;
    std::function<std::filesystem::path()> makeFolder;  // a new private folder; throws on failure
    std::function<std::filesystem::path(const std::filesystem::path& source, const std::filesystem::path& target)>
        writeHTML = writeWordHTML;           // runs on `conversionExecutor`
    Executor* conversionExecutor = nullptr;  // the shared thread pool when null

    // Folders in currentWordFolderParent(); leftovers of ended processes removed on first use.
    static WordScrollEnvironment standard(Executor& mainExecutor);
};

// The navigation delegate and script message handler of one Word view. Main thread only; its
// tasks hold it and its view weakly.
class WordScrollCoordinator : public std::enable_shared_from_this<WordScrollCoordinator> {
public:
    explicit WordScrollCoordinator(WordScrollEnvironment environment);

    std::function<void(std::int64_t, std::int64_t)> changed = [](std::int64_t, std::int64_t) {};
    std::function<void()> tapped = [] {};
    std::function<void()> failed = [] {};
    std::int64_t requestID = -1;                     // the last request acted on
    std::int64_t destination = 0;                    // page of the last request
    std::optional<std::int64_t> textOffset;          // text offset of the last request
    bool ready = false;                              // the page is prepared; never cleared
    TaskHandle<> task;                               // the load task, later the readiness task
    std::optional<std::filesystem::path> temporary;  // the folder that holds the HTML

    // Starts the load task: rule list, folder, HTML off the main thread, file load.
    void startLoading(const std::shared_ptr<WordScrollView>& view, std::filesystem::path source);
    // The view finished loading its page: starts the readiness task in place of `task`.
    void didFinishNavigation(const std::shared_ptr<WordScrollView>& view);
    // A navigation failed (provisional or committed): `failed` at once.
    void didFailNavigation();
    // Whether a navigation may go on: no link activations, nothing over http or https.
    static bool allowsNavigation(bool linkActivated, std::string_view uri);
    // A script message: "wordTap" at any time, "wordScroll" once ready with integer page and offset.
    void receive(std::string_view name, const Json& body);
    // Shows the requested position once ready.
    void showRequested(WordScrollView& view);
    // Takes the surface's closures and, for a new requestID, its request.
    void update(const WordScrollSurface& surface, WordScrollView& view);
    // Cancels the task, lets go of the view's callbacks and removes the folder.
    void dismantle(WordScrollView& view);

private:
    Task<void> loadDocument(std::weak_ptr<WordScrollView> view, std::filesystem::path source);
    Task<void> prepare(std::weak_ptr<WordScrollView> view);
    void fail();

    WordScrollEnvironment environment_;
};

// The real web view of a Word surface: a WebView with the pages script (document end, main frame)
// and the WebRTC removal (document start, all frames), both in the page's world, the handlers
// "wordScroll" and "wordTap" in the page's world, and the navigation policy.
class WordWebView final : public WordScrollView {
public:
    WordWebView(Executor& mainExecutor, const std::string& pagesScript,
                const std::weak_ptr<WordScrollCoordinator>& coordinator);
    // A view whose navigation callbacks reach `coordinator` with the view itself.
    static std::shared_ptr<WordWebView> make(Executor& mainExecutor, const std::string& pagesScript,
                                             const std::weak_ptr<WordScrollCoordinator>& coordinator);
    ~WordWebView() override;

    WebView& webView() { return *view_; }

    Task<void> addOfflineRules() override;
    void loadFile(const std::filesystem::path& page) override;
    Task<Json> runReadiness() override;
    void evaluate(std::string script) override;
    void dismantle() override;

private:
    struct Signals;
    Executor& mainExecutor_;
    std::unique_ptr<WebView> view_;
    std::unique_ptr<Signals> signals_;
};

// The surface's content: makes one web view and one coordinator, hands each new surface value to
// the coordinator and dismantles both when it goes (or on dismantle()).
class WordScrollHost {
public:
    WordScrollHost(WordScrollSurface value, WordScrollEnvironment environment);
    ~WordScrollHost();
    WordScrollHost(const WordScrollHost&) = delete;
    WordScrollHost& operator=(const WordScrollHost&) = delete;

    WordScrollSurface value;

    // A new coordinator with its initial values.
    std::shared_ptr<WordScrollCoordinator> makeCoordinator();
    // makeWebView(source, document) of the coordinator: the view, the load task started.
    GtkWidget* make();
    // update(from:webView:) with `surface`.
    void update(WordScrollSurface surface);
    void dismantle();

    WordScrollCoordinator& coordinator() { return *coordinator_; }
    WordWebView* view() { return view_.get(); }

private:
    std::shared_ptr<WordWebView> makeWebView(const std::filesystem::path& source, const PDFDocument* document);

    WordScrollEnvironment environment_;
    std::shared_ptr<WordScrollCoordinator> coordinator_;
    std::shared_ptr<WordWebView> view_;
};

}  // namespace quillary::web_reader
