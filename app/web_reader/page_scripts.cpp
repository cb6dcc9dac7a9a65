/*
 * Loads the JavaScript texts that web reading views run and puts them to use: as lists of user
 * scripts, as generated one-line calls, and as awaited calls into the page. The texts are read
 * from the resource folder into one PageScripts value, which the list builders and the coroutines
 * then take by reference. Values from native code enter generated source only as decimal numbers
 * or JSON, so a path or fragment cannot break out of its literal.
 */
#include "app/web_reader/page_scripts.h"

#include <cmath>

#include "base/files.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/resources/resource_paths.h"

namespace quillary::web_reader {

namespace {

namespace fs = std::filesystem;

// A JSON string is also a JavaScript string literal, with quotes, backslashes and control
// characters escaped: a"b becomes "a\"b". The text is repaired first so that the JSON writer gets
// valid UTF-8 whatever bytes a path holds.
std::string jsonString(const std::string& text) { return json::writeCompact(Json(utf8::repaired(text))); }

}  // namespace

// A read that throws ends the whole call, so a caller never gets a set with some scripts left
// empty.
PageScripts PageScripts::read(const fs::path& resources) {
    PageScripts scripts;
    scripts.pagination = files::readTextFile(resources / "pagination.js");
    scripts.fixedLayout = files::readTextFile(resources / "fixed_layout.js");
    scripts.tap = files::readTextFile(resources / "tap.js");
    scripts.presentationRequest = files::readTextFile(resources / "presentation_request.js");
    scripts.settle = files::readTextFile(resources / "settle.js");
    scripts.webRTCRemoval = files::readTextFile(resources / "webrtc_removal.js");
    scripts.typography = files::readTextFile(resources / "typography.js");
    scripts.highlight = files::readTextFile(resources / "highlight.js");
    scripts.chapterText = files::readTextFile(resources / "chapter_text.js");
    return scripts;
}

const PageScripts& PageScripts::shared() {
    // Initialised on the first call, once even when threads race for it. If read throws, the
    // static stays unset and the next call tries again.
    static const PageScripts scripts = read(resourceFolder());
    return scripts;
}

std::vector<UserScript> pageUserScripts(const PageScripts& scripts, const PageScriptSetup& setup) {
    using Time = UserScript::Time;
    using Frames = UserScript::Frames;
    using World = UserScript::World;
    std::vector<UserScript> list;
    list.push_back({scripts.tap, Time::documentEnd, Frames::mainFrame, World::client});
    if (setup.typographyScript)
        list.push_back({*setup.typographyScript, Time::documentEnd, Frames::mainFrame, World::client});
    // Running at document start, not its place in the list, is what sets these globals before the
    // document-end scripts run.
    if (setup.paginated || setup.fixedLayout)
        list.push_back({initialPageScript(setup.pageOffset, setup.fixedLayout), Time::documentStart, Frames::mainFrame,
                        World::client});
    list.push_back({scripts.fixedLayout, Time::documentEnd, Frames::mainFrame, World::client});
    if (setup.paginated) list.push_back({scripts.pagination, Time::documentEnd, Frames::mainFrame, World::client});
    if (!setup.chapters.empty())
        list.push_back({document_import::ScrollChapter::script(setup.chapters), Time::documentEnd, Frames::mainFrame,
                        World::client});
    // The client world has its own globals, so removing an API there would leave the book's
    // scripts untouched. It has to happen in the page's world, in each frame, before the book's
    // first script runs.
    if (!setup.external) list.push_back({scripts.webRTCRemoval, Time::documentStart, Frames::allFrames, World::page});
    return list;
}

std::vector<UserScript> typographyChangeUserScripts(const PageScripts& scripts, const PageScriptSetup& setup) {
    using Time = UserScript::Time;
    using Frames = UserScript::Frames;
    using World = UserScript::World;
    std::vector<UserScript> list;
    list.push_back({scripts.tap, Time::documentEnd, Frames::mainFrame, World::client});
    if (!setup.external) list.push_back({scripts.webRTCRemoval, Time::documentStart, Frames::allFrames, World::page});
    list.push_back({scripts.fixedLayout, Time::documentEnd, Frames::mainFrame, World::client});
    // Here the initial-page script depends on paginated alone; a fixed layout without pagination
    // does not bring it in, unlike in pageUserScripts.
    if (setup.paginated) {
        list.push_back({scripts.pagination, Time::documentEnd, Frames::mainFrame, World::client});
        list.push_back({initialPageScript(setup.pageOffset, setup.fixedLayout), Time::documentStart, Frames::mainFrame,
                        World::client});
    }
    if (!setup.chapters.empty())
        list.push_back({document_import::ScrollChapter::script(setup.chapters), Time::documentEnd, Frames::mainFrame,
                        World::client});
    if (setup.typographyScript)
        list.push_back({*setup.typographyScript, Time::documentEnd, Frames::mainFrame, World::client});
    return list;
}

std::string initialPageScript(std::int64_t pageOffset, const std::optional<catalog::FixedPageLayout>& fixedLayout) {
    std::string layout = "null";
    // JSON has no way to write infinity or NaN, so a layout with such a size is sent as null
    // instead of being encoded.
    if (fixedLayout && std::isfinite(fixedLayout->width) && std::isfinite(fixedLayout->height))
        layout = json::writeCompact(json::encode(*fixedLayout));
    return "globalThis.quillaryInitialPage=" + std::to_string(pageOffset) +
           ";globalThis.quillaryFixedLayout=" + layout + ";";
}

std::string anchorLookupScript(const std::string& fragment) {
    // The "?." makes the evaluation answer undefined, rather than throw, in a document without
    // quillaryPagination.
    return "globalThis.quillaryPagination?.pageForAnchor(" + jsonString(fragment) + ")";
}

std::string scrollCallScript(const std::string& path, std::int64_t textOffset,
                             const std::optional<std::string>& anchor) {
    // For "a.xhtml", 12 and no anchor the call is show("a.xhtml",12,null). The closing "undefined"
    // is the value of the evaluation, so the caller gets neither the promise nor a wait for the
    // fonts.
    return "document.fonts.ready.then(()=>globalThis.quillaryScroll?.show(" + jsonString(path) + "," +
           std::to_string(textOffset) + "," + (anchor ? jsonString(*anchor) : std::string("null")) + ")); undefined";
}

Task<std::optional<std::int64_t>> requestPresentation(WebView& view, const PageScripts& scripts, std::int64_t offset,
                                                      bool immediate, std::int64_t generation) {
    // The keys are the parameter names the script body uses, so they must change together with it.
    // The coroutine holds view and scripts by reference; both must outlive the task.
    Json arguments = Json::object();
    arguments["offset"] = offset;
    arguments["immediate"] = immediate;
    arguments["generation"] = generation;
    const Json answer = co_await view.callAsyncFunction(scripts.presentationRequest, arguments);
    // An answer that is not an integer, such as null, means that no page was shown for this
    // request.
    if (answer.is_number_integer()) co_return answer.get<std::int64_t>();
    co_return std::nullopt;
}

Task<void> settlePage(WebView& view, const PageScripts& scripts) {
    // The script takes no arguments and its answer is dropped; the await is there for its
    // completion and its errors.
    co_await view.callAsyncFunction(scripts.settle, Json());
}

}  // namespace quillary::web_reader
