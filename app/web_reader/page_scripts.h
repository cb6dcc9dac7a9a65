#pragma once

// The scripts every web reading view carries (built from app/page_scripts/ into the build's
// resources and read from there), the order and way they are installed, the texts generated for
// the native calls into them, and those calls.
//
// Every script but the WebRTC removal runs in the client world (WebView::clientWorld), so its
// globals (quillaryPagination, quillaryScroll, …) stay out of the book's own scripts' reach while
// the DOM is shared. Text offsets count UTF-16 code units over a chapter's text nodes outside
// script, style and noscript, one walk shared by every script that counts them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/document_import/layout/scroll_chapter.h"
#include "base/async/task.h"
#include "core/catalog/publication_page.h"
#include "platform/web_view/web_view.h"

namespace quillary::web_reader {

struct PageScripts {
    std::string pagination;           // quillaryPagination of reflowable chapters: 600 × 830 pages
    std::string fixedLayout;          // quillaryPagination of pre-paginated chapters: the page fitted
    std::string tap;                  // readingTap, readingPress, readingSelection
    std::string presentationRequest;  // async body (offset, immediate, generation): shows a page
    std::string settle;               // async body: shows the current page again, once painted
    std::string webRTCRemoval;        // page world: no RTCPeerConnection
    std::string typography;           // function (styleSheet): the "quillary-typography" element
    std::string highlight;            // function (marks, path): the "quillary-search" highlight
    std::string chapterText;          // expression: the chapter's text nodes joined (in-book search)
    // The scroll script is ScrollChapter::script's, prefixed with its chapter list.

    // Reads the scripts from `resources` (fails with std::system_error).
    static PageScripts read(const std::filesystem::path& resources);
    // The scripts of the program's resource folder (platform/resources), read once; fails with
    // ResourceError naming the folders when there is none, std::system_error when a file is missing.
    static const PageScripts& shared();
};

// What one web reading view shows, for the scripts it installs.
struct PageScriptSetup {
    bool paginated = false;
    std::int64_t pageOffset = 0;
    std::optional<catalog::FixedPageLayout> fixedLayout;
    std::optional<std::string> typographyScript;           // the style script of the book's typography
    std::vector<document_import::ScrollChapter> chapters;  // the scrolled view's chapters, when any
    bool external = false;                                 // the book may load outside content
};

// The user scripts of a view, in the order they are injected: the tap script; the typography
// script; the initial-page script (paginated, or with a fixed layout); the fixed-layout script;
// the pagination script (paginated); the scroll script (with chapters); the WebRTC removal (unless
// external). All at document end in the main frame of the client world, except the initial-page
// script (document start) and the WebRTC removal (document start, all frames, the page's world).
std::vector<UserScript> pageUserScripts(const PageScripts& scripts, const PageScriptSetup& setup);

// The user scripts after a typography change, in the order they are put back: the tap script; the
// WebRTC removal (unless external); the fixed-layout script; the pagination and then the
// initial-page script (paginated); the scroll script (with chapters); the typography script last.
// Each is injected as in pageUserScripts.
std::vector<UserScript> typographyChangeUserScripts(const PageScripts& scripts, const PageScriptSetup& setup);

// "globalThis.quillaryInitialPage=<offset>;globalThis.quillaryFixedLayout=<layout>;" where the
// layout is {"width","height","placement"} as JSON, or null when there is none or its size is
// not finite. The web reader coordinator's initialPageScript.
std::string initialPageScript(std::int64_t pageOffset, const std::optional<catalog::FixedPageLayout>& fixedLayout);

// The evaluation that answers the page of the element with id `fragment`.
std::string anchorLookupScript(const std::string& fragment);

// The evaluation that scrolls the scrolled view to a text offset of a chapter (or an anchor in it)
// once the document's fonts are in.
std::string scrollCallScript(const std::string& path, std::int64_t textOffset,
                             const std::optional<std::string>& anchor);

// Shows page `offset` through the presentation request script and answers the page shown, or
// nullopt when a newer request (a higher generation) started meanwhile. Fails with WebViewError:
// evaluation ("Missing pagination" when the page has no quillaryPagination), timedOut,
// processEnded.
Task<std::optional<std::int64_t>> requestPresentation(WebView& view, const PageScripts& scripts, std::int64_t offset,
                                                      bool immediate, std::int64_t generation);

// Shows the current page again and waits until it is painted. Fails as requestPresentation.
Task<void> settlePage(WebView& view, const PageScripts& scripts);

}  // namespace quillary::web_reader
