#include "app/document_import/tests/web_reading_stand_ins.h"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "base/json.h"

namespace quillary::document_import::testing {

namespace {

// Lays the body out in 600 × 830 pages: a clip holding a column flow with 32 px margins, 536 px
// columns and 64 px gaps, one column a page.
constexpr const char* standInPaginationScript = R"JS((function () {
  if (globalThis.quillaryFixedLayout || globalThis.quillaryPagination) return;
  const W = 600, H = 830, M = 32, COLUMN = 536, GAP = 64;
  const clip = document.createElement('div');
  clip.style.cssText = 'position:absolute;left:0;top:0;width:' + W + 'px;height:' + H +
    'px;overflow:hidden;transform-origin:0 0;';
  const flow = document.createElement('div');
  flow.style.cssText = 'box-sizing:border-box;width:' + W + 'px;height:' + H + 'px;padding:' + M +
    'px;column-width:' + COLUMN + 'px;column-gap:' + GAP + 'px;column-fill:auto;';
  while (document.body.firstChild) flow.appendChild(document.body.firstChild);
  clip.appendChild(flow);
  document.body.appendChild(clip);
  document.body.style.margin = '0';
  let current = 0;
  const scale = () => Math.min(innerWidth / W, innerHeight / H) || 1;
  clip.style.transform = 'scale(' + scale() + ')';
  const pageAt = (x) => Math.max(0, Math.floor(x / W));
  function pageOfRange(node, offset) {
    const range = document.createRange();
    range.setStart(node, offset);
    range.setEnd(node, Math.min(offset + 1, node.length));
    const rect = range.getClientRects()[0] || range.getBoundingClientRect();
    const origin = flow.getBoundingClientRect();
    return pageAt((rect.left - origin.left) / scale());
  }
  function measure() {
    const shown = flow.style.transform;
    flow.style.transform = 'none';
    const starts = [0];
    let before = 0;
    const walker = document.createTreeWalker(flow, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const length = node.length;
      if (!node.data.trim()) { before += length; continue; }
      let low = 0;
      while (low < length) {
        const page = pageOfRange(node, low);
        while (starts.length <= page) starts.push(before + low);
        const last = pageOfRange(node, length - 1);
        if (last === page) break;
        let a = low, b = length - 1;
        while (a + 1 < b) { const m = (a + b) >> 1; if (pageOfRange(node, m) === page) a = m; else b = m; }
        low = b;
      }
      before += length;
    }
    const headings = [];
    let counter = 0;
    for (const element of flow.querySelectorAll('h1,h2,h3,h4,h5,[role="heading"]')) {
      const title = element.textContent.trim();
      if (!title) continue;
      const tag = /^H([1-5])$/.exec(element.tagName.toUpperCase());
      const level = tag ? Number(tag[1]) : Math.min(5, Math.max(1, Number(element.getAttribute('aria-level')) || 1));
      if (!element.id) element.id = 'quillary-heading-' + (++counter);
      const origin = flow.getBoundingClientRect();
      const page = pageAt((element.getBoundingClientRect().left - origin.left) / scale());
      headings.push({ title, level, page, anchor: element.id });
    }
    flow.style.transform = shown;
    return { starts, headings };
  }
  function show(page) {
    current = page;
    flow.style.transform = 'translateX(' + (-W * page) + 'px)';
  }
  globalThis.quillaryPagination = {
    measure,
    show,
    currentPage: () => current,
    pageForAnchor: (id) => { const e = document.getElementById(id); if (!e) return 0;
      const origin = flow.getBoundingClientRect(); return pageAt((e.getBoundingClientRect().left - origin.left) / scale()); },
  };
  if (typeof globalThis.quillaryInitialPage === 'number') show(globalThis.quillaryInitialPage);
})();)JS";

// Scales a pre-paginated page into the view and answers measure() with its one page.
constexpr const char* standInFixedLayoutScript = R"JS((function () {
  const box = globalThis.quillaryFixedLayout;
  if (!box || globalThis.quillaryPagination) return;
  const s = Math.min(innerWidth / box.width, innerHeight / box.height) || 1;
  document.documentElement.style.transformOrigin = '0 0';
  document.documentElement.style.transform = 'scale(' + s + ')';
  globalThis.quillaryPagination = {
    measure: () => ({ starts: [0], headings: Array.from(document.querySelectorAll('h1,h2,h3,h4,h5'))
      .filter((h) => h.textContent.trim())
      .map((h) => ({ title: h.textContent.trim(), level: Number(h.tagName[1]), page: 0, anchor: h.id || '' })) }),
    show: () => {},
    currentPage: () => 0,
    pageForAnchor: () => 0,
  };
})();)JS";

// Drives one web view for one publication page. The signal handlers hold a raw pointer to this
// object, so their lifetime is tied to it by the destructor.
class StandInCoordinator final : public PublicationPageCoordinator {
public:
    explicit StandInCoordinator(Settings settings) : settings_(std::move(settings)) {}
    ~StandInCoordinator() override {
        // Without this a later load signal would call into a destroyed object. If the view died
        // first, the weak pointer has already set view_ to null and both steps are skipped.
        if (view_) g_signal_handlers_disconnect_by_data(view_, this);
        // GObject would otherwise write null into this object's freed memory when the view goes
        // away.
        if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }

    // For page offset 3 and no fixed layout this gives
    // "globalThis.quillaryInitialPage=3;globalThis.quillaryFixedLayout=null;". The null makes the
    // fixed layout script return at once and lets the pagination script run; a box does the
    // opposite.
    std::string initialPageScript() const override {
        const std::string layout =
            settings_.fixedLayout ? json::writeCompact(json::encode(*settings_.fixedLayout)) : "null";
        return "globalThis.quillaryInitialPage=" + std::to_string(settings_.pageOffset) +
               ";globalThis.quillaryFixedLayout=" + layout + ";";
    }

    void loadPage(WebKitWebView* view, const std::string& path) override {
        // Signals are connected only while no view is held, so loading another path in the same
        // view does not make the callbacks fire twice.
        if (!view_) {
            view_ = view;
            g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
            g_signal_connect(view, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                 auto* self = static_cast<StandInCoordinator*>(data);
                                 // WebKit also reports a finished load after a failed one. The
                                 // flag keeps a failure from being followed by the finished
                                 // callback.
                                 if (event != WEBKIT_LOAD_FINISHED || self->failedOnce_) return;
                                 self->documentLoaded_ = true;
                                 if (self->finished) self->finished();
                             }),
                             this);
            g_signal_connect(
                view, "load-failed",
                G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                    auto* self = static_cast<StandInCoordinator*>(data);
                    self->failedOnce_ = true;
                    if (self->failed) self->failed();
                    // TRUE marks the failure as handled, so WebKit does not show its own error
                    // page.
                    return TRUE;
                }),
                this);
        }
        // Both flags describe the current load and are cleared before it starts; a failure left
        // over from the last load would suppress the finished callback of this one.
        documentLoaded_ = false;
        failedOnce_ = false;
        webkit_web_view_load_uri(view, ("quillary://book/" + path).c_str());
    }

    bool paginated() const override { return settings_.paginated; }
    bool documentLoaded() const override { return documentLoaded_; }
    std::int64_t pageOffset() const override { return settings_.pageOffset; }
    // Only stores the offset. The visible page moves at the next schedulePresentation, or at a
    // load whose initial script was built after this call.
    void setPageOffset(std::int64_t offset) override { settings_.pageOffset = offset; }
    std::optional<std::int64_t> presentedPageOffset() const override { return presented_; }
    // Ignores the last two arguments and presents at once. The offset counts as presented as soon
    // as the script is sent, without waiting for it to run.
    void schedulePresentation(WebKitWebView* view, bool, int) override {
        presented_ = settings_.pageOffset;
        // The optional call does nothing if no layout script has installed quillaryPagination yet.
        const std::string script = "globalThis.quillaryPagination?.show(" + std::to_string(settings_.pageOffset) + ")";
        // Runs in the script world named "quillary". Globals are separate in each world, so the
        // layout scripts must run in the same one to be found. No callback is passed, so errors in
        // the script go unreported.
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, "quillary", nullptr, nullptr, nullptr, nullptr);
    }

private:
    Settings settings_;
    // Not owned. The weak pointer resets it to null when the view is destroyed.
    WebKitWebView* view_ = nullptr;
    bool documentLoaded_ = false;
    bool failedOnce_ = false;
    // Empty until the first presentation; loading another page does not clear it.
    std::optional<std::int64_t> presented_;
};

// The comparison is case-sensitive, so ".PNG" falls through to the generic type. The results are
// string literals and stay valid for the whole run.
const char* standInMIMEType(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".xhtml") return "application/xhtml+xml";
    if (extension == ".html" || extension == ".htm") return "text/html";
    if (extension == ".css") return "text/css";
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".svg") return "image/svg+xml";
    return "application/octet-stream";
}

// Answers each request at once with the file it names inside the folder.
class StandInScheme final : public SchemeHandler {
public:
    explicit StandInScheme(std::filesystem::path folder) : folder_(std::move(folder)) {}

    void start(std::shared_ptr<SchemeTask> task) override {
        // quillary://book/<path>: the host is "book", the path starts after it.
        const std::string& uri = task->uri();
        const std::string prefix = "quillary://book/";
        // Any other scheme or host gives an empty path, which is answered with a failure below.
        std::string relative = uri.rfind(prefix, 0) == 0 ? uri.substr(prefix.size()) : std::string();
        // The query and fragment are cut before decoding, so an escaped "#" stays part of the
        // name: "a%23b.html#top" becomes "a%23b.html" and then "a#b.html".
        if (auto cut = relative.find_first_of("?#"); cut != std::string::npos) relative.resize(cut);
        // Returns null for a malformed escape; the path then becomes empty and the request fails.
        char* decoded = g_uri_unescape_string(relative.c_str(), nullptr);
        relative = decoded ? decoded : "";
        g_free(decoded);
        const std::filesystem::path file = (folder_ / relative).lexically_normal();
        const auto base = folder_.lexically_normal().string();
        std::ifstream input(file, std::ios::binary);
        if (relative.empty() || file.string().rfind(base, 0) != 0 || !input) {
            task->fail(URLErrorCode::fileDoesNotExist);
            return;
        }
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        task->respond({toBytes(bytes), standInMIMEType(file), std::nullopt});
    }
    // Nothing to stop: start has already responded or failed by the time it returns.
    void stop(const SchemeTask&) override {}

private:
    std::filesystem::path folder_;
};

}  // namespace

// Builds a script that adds one style rule; for the family Georgia alone it is "html {
// font-family: Georgia !important; }". The rule sits on the root element, so elements with their
// own font settings keep them. It changes where lines break, so page starts measured earlier no
// longer hold. Fixed layout pages are left alone.
std::string StandInWebReading::typographyScript(const catalog::ReadingTypography& typography) const {
    std::string css = "html {";
    if (typography.fontFamily) css += " font-family: " + *typography.fontFamily + " !important;";
    if (typography.fontSize) css += " font-size: " + std::to_string(typography.effectiveSize()) + "px !important;";
    css += " }";
    return "(function () { if (globalThis.quillaryFixedLayout) return; const style = document.createElement('style');"
           " style.textContent = " +
           json::writeCompact(Json(css)) + "; (document.head || document.documentElement).appendChild(style); })();";
}

// Does nothing without a layout box. A 1200 × 1600 box in a 600 × 830 view is scaled by min(0.5,
// 0.519) = 0.5; a view with no size yet gives 0, which is replaced by 1.
std::string StandInWebReading::fixedLayoutScript() const { return standInFixedLayoutScript; }
// A column plus its gap is 536 + 64 = 600, one page width, so a page number is the x offset
// divided by 600. Rectangles are measured after scaling and divided back: 316 px at scale 0.5 is
// 632, page 1. measure() takes off the current page shift while it works, then restores it. It
// walks the text nodes and halves the range to find the first character on each new page; starts
// count characters from the beginning of the flow, blank nodes included.
std::string StandInWebReading::paginationScript() const { return standInPaginationScript; }

std::unique_ptr<PublicationPageCoordinator> StandInWebReading::makeCoordinator(
    const PublicationPageCoordinator::Settings& settings) const {
    return std::make_unique<StandInCoordinator>(settings);
}

// The flag is ignored; files are served the same way for both values.
std::shared_ptr<SchemeHandler> StandInWebReading::makeScheme(const std::filesystem::path& folder, bool) const {
    return std::make_shared<StandInScheme>(folder);
}

}  // namespace quillary::document_import::testing
