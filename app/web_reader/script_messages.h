#pragma once

// The native side of the page scripts' messages: "readingTap", "readingSelection",
// "readingPress", "readingScroll" and "pagination", checked and turned into calls on a target
// (the web reader coordinator). Main thread only.
//
// WebKitGTK tells a message handler nothing of the frame that sent the message, so the pagination
// and fixed-layout scripts put their document's chapter path into the body ("path"), and a
// measurement counts only when that path is the target's last path: one from a chapter the view
// has left behind is dropped. Scroll positions and measurements count only from a view whose URI
// is a book URL (scheme "quillary"), read when the message arrives.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/document_import/layout/publication_layout.h"
#include "base/json_fwd.h"
#include "platform/web_view/web_view.h"

namespace quillary::web_reader {

// What a page's messages turn into; each callback may be empty.
struct ReadingCallbacks {
    std::function<void()> contentTapped;                      // a tap without a usable point
    std::function<void(double x, double y)> contentTappedAt;  // fractions of the view, 0…1
    std::function<void(bool notEmpty)> selectionChanged;
    std::function<void(bool overText)> pressedOnText;
    std::function<void(const std::string& path, std::int64_t textOffset)> scrollChanged;
    std::function<void(const std::string& path, const document_import::ChapterMeasurement&)> layoutChanged;
};

class ScriptMessageTarget {
public:
    virtual ~ScriptMessageTarget() = default;
    virtual const ReadingCallbacks& readingCallbacks() const = 0;
    // The chapter document has finished loading.
    virtual bool documentLoaded() const = 0;
    // The path of the chapter the target loaded last, inside the book folder.
    virtual std::optional<std::string> lastPath() const = 0;
    // The anchor the next scroll goes to; a reported scroll position uses it up.
    virtual void clearScrollAnchor() = 0;
};

inline constexpr std::array<std::string_view, 5> scriptMessageNames = {"readingTap", "readingSelection", "readingPress",
                                                                       "readingScroll", "pagination"};

// Acts on one message `name` with `body` from a view whose current URI is `viewURI` (empty for
// none). Bodies of the wrong shape are ignored, except a tap, which counts without its point.
void dispatchScriptMessage(ScriptMessageTarget& target, std::string_view name, const Json& body,
                           std::string_view viewURI);

// Registers the handlers `names` (of scriptMessageNames) on `view` in the client world, dispatched
// to `target`, which must outlive the handlers (remove them, or let the view go, first). Throws
// std::invalid_argument for a name taken or not known.
void addScriptMessageHandlers(WebView& view, ScriptMessageTarget& target, const std::vector<std::string_view>& names);
// The same for a target held weakly: a message that arrives after it has gone is dropped.
void addScriptMessageHandlers(WebView& view, std::weak_ptr<ScriptMessageTarget> target,
                              const std::vector<std::string_view>& names);

// True when `uri` has the book scheme "quillary" (in any case).
bool isBookURI(std::string_view uri);

}  // namespace quillary::web_reader
