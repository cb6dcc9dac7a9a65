/*
 * Carries messages from page scripts to the native reading callbacks. Handlers are added per
 * message name in the client world; each one passes its JSON body and the view's current URI to
 * dispatchScriptMessage, which picks the callback by name. Bodies are checked before use: a
 * malformed scroll or measurement message is dropped, a tap without a usable point becomes a plain
 * tap, and a flag that is not a boolean counts as false. Callbacks that are not set are skipped.
 */
#include "app/web_reader/script_messages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "app/web_reader/publication_scheme.h"
#include "base/json.h"

namespace quillary::web_reader {

namespace {

std::optional<std::int64_t> integerOf(const Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    // An unsigned value such as 9223372036854775808 does not fit and would turn negative in the
    // conversion, so it is refused.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return value.get<std::int64_t>();
}

// The point of a tap: an object of finite numbers holding "x" and "y".
std::optional<std::pair<double, double>> tapPoint(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    // One member of another type spoils the whole point: {"x":1,"y":2,"t":"a"} gives none. Members
    // besides x and y need only be numbers.
    for (const auto& [key, value] : body.items())
        if (!value.is_number()) return std::nullopt;
    const auto x = body.find("x");
    const auto y = body.find("y");
    if (x == body.end() || y == body.end()) return std::nullopt;
    const double px = x->get<double>();
    const double py = y->get<double>();
    if (!std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
    return std::pair{px, py};
}

// Calls one callback at most. The plain contentTapped is the fallback, both for a body without a
// point and for a target that did not set contentTappedAt.
void tapped(ScriptMessageTarget& target, const Json& body) {
    const ReadingCallbacks& callbacks = target.readingCallbacks();
    const auto point = tapPoint(body);
    if (point && callbacks.contentTappedAt) return callbacks.contentTappedAt(point->first, point->second);
    if (callbacks.contentTapped) callbacks.contentTapped();
}

void scrolled(ScriptMessageTarget& target, const Json& body, std::string_view viewURI) {
    if (!isBookURI(viewURI) || !body.is_object()) return;
    const auto path = body.find("path");
    const auto offset = body.find("textOffset");
    if (path == body.end() || !path->is_string() || offset == body.end()) return;
    const std::optional<std::int64_t> textOffset = integerOf(*offset);
    if (!textOffset) return;
    // Cleared only once the message has proved valid, so a malformed one leaves the anchor in
    // place. It happens before the callback, and also when no callback is set.
    target.clearScrollAnchor();
    const ReadingCallbacks& callbacks = target.readingCallbacks();
    if (callbacks.scrollChanged) callbacks.scrollChanged(path->get<std::string>(), *textOffset);
}

void measured(ScriptMessageTarget& target, const Json& body, std::string_view viewURI) {
    if (!target.documentLoaded() || !isBookURI(viewURI)) return;
    // A local copy, so the path passed to layoutChanged stays the one that was compared.
    const std::optional<std::string> lastPath = target.lastPath();
    if (!lastPath || !body.is_object()) return;
    // The sending document's path stands in for the frame WebKitGTK does not name.
    const auto path = body.find("path");
    // A late message from the chapter shown before is dropped here: with "b.xhtml" as the last
    // path, one from "a.xhtml" goes no further. The type test must precede get_ref, which throws
    // for anything but a string.
    if (path == body.end() || !path->is_string() || path->get_ref<const std::string&>() != *lastPath) return;
    const std::optional<document_import::ChapterMeasurement> measurement =
        document_import::ChapterMeasurement::fromMessage(body);
    if (!measurement) return;
    const ReadingCallbacks& callbacks = target.readingCallbacks();
    if (callbacks.layoutChanged) callbacks.layoutChanged(*lastPath, *measurement);
}

}  // namespace

bool isBookURI(std::string_view uri) {
    const std::string_view scheme = PublicationScheme::scheme;
    // The size test must come first, as it keeps the index in range. "quillary" alone fails it,
    // and "quillaryx:" fails the colon test.
    if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
    return std::equal(scheme.begin(), scheme.end(), uri.begin(), [](char a, char b) {
        // Schemes compare without regard to case. The casts are needed because tolower is
        // undefined for negative char values.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// A name that matches no branch is ignored without an error.
void dispatchScriptMessage(ScriptMessageTarget& target, std::string_view name, const Json& body,
                           std::string_view viewURI) {
    const ReadingCallbacks& callbacks = target.readingCallbacks();
    if (name == "readingTap") {
        tapped(target, body);
    } else if (name == "readingSelection") {
        // The callback runs for each selection message; only a body of true reports a selection.
        if (callbacks.selectionChanged) callbacks.selectionChanged(body.is_boolean() && body.get<bool>());
    } else if (name == "readingPress") {
        if (callbacks.pressedOnText) callbacks.pressedOnText(body.is_boolean() && body.get<bool>());
    } else if (name == "readingScroll") {
        scrolled(target, body, viewURI);
    } else if (name == "pagination") {
        measured(target, body, viewURI);
    }
}

namespace {

// Returns the entry of scriptMessageNames, not the argument, so a handler that keeps the view does
// not depend on the caller's string. An unknown name throws while the handler is being built,
// before it is added; names earlier in the list stay registered.
std::string_view knownScriptMessageName(std::string_view name) {
    const auto known = std::find(scriptMessageNames.begin(), scriptMessageNames.end(), name);
    if (known == scriptMessageNames.end())
        throw std::invalid_argument("not a page script message: " + std::string(name));
    return *known;
}

}  // namespace

// The handlers keep plain pointers, so the target must outlive them. Use the weak_ptr overload
// when that cannot be promised.
void addScriptMessageHandlers(WebView& view, ScriptMessageTarget& target, const std::vector<std::string_view>& names) {
    for (std::string_view name : names) {
        WebView* sender = &view;
        ScriptMessageTarget* receiver = &target;
        view.addMessageHandler(std::string(name), UserScript::World::client,
                               [sender, receiver, name = knownScriptMessageName(name)](const Json& body) {
                                   // The URI is read when a message arrives, not when the handler
                                   // is added, so it follows the view's navigation.
                                   dispatchScriptMessage(*receiver, name, body, sender->uri());
                               });
    }
}

void addScriptMessageHandlers(WebView& view, std::weak_ptr<ScriptMessageTarget> target,
                              const std::vector<std::string_view>& names) {
    for (std::string_view name : names) {
        WebView* sender = &view;
        view.addMessageHandler(std::string(name), UserScript::World::client,
                               [sender, target, name = knownScriptMessageName(name)](const Json& body) {
                                   // A message that comes after the target is gone is dropped.
                                   // While one is handled, the locked pointer keeps the target
                                   // alive, even if a callback lets go of the last other owner.
                                   if (const auto receiver = target.lock())
                                       dispatchScriptMessage(*receiver, name, body, sender->uri());
                               });
    }
}

}  // namespace quillary::web_reader
