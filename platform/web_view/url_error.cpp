/*
 * Turns a URLErrorCode into a GError and back, so a failure keeps its code on the way through
 * WebKit. Both directions treat `cancelled` specially: it leaves as WebKit's own network error,
 * and is recognised again in either domain.
 */
#include "platform/web_view/url_error.h"

#include <webkit/webkit.h>

namespace quillary {

std::uint32_t urlErrorDomain() { return g_quark_from_static_string("quillary-url-error-quark"); }

std::string_view urlErrorMessage(URLErrorCode code) {
    switch (code) {
        case URLErrorCode::cancelled: return "The request was stopped.";
        case URLErrorCode::fileDoesNotExist: return "The file does not exist.";
        case URLErrorCode::noPermissionsToReadFile: return "The file may not be read.";
    }
    return "The request failed.";
}

GError* newURLError(URLErrorCode code) {
    const std::string_view message = urlErrorMessage(code);
    if (code == URLErrorCode::cancelled)
        return g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, message.data());
    // g_error_new_literal reads up to a terminating zero; urlErrorMessage returns views of whole
    // string literals, so data() has one.
    return g_error_new_literal(urlErrorDomain(), static_cast<int>(code), message.data());
}

std::optional<URLErrorCode> urlErrorCode(const GError* error) {
    if (!error) return std::nullopt;
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
        return URLErrorCode::cancelled;
    if (error->domain != urlErrorDomain()) return std::nullopt;
    // A number in our domain that is no enumerator, such as -1, gives nothing rather than an
    // invalid enum value.
    switch (error->code) {
        case static_cast<int>(URLErrorCode::cancelled):
        case static_cast<int>(URLErrorCode::fileDoesNotExist):
        case static_cast<int>(URLErrorCode::noPermissionsToReadFile): return static_cast<URLErrorCode>(error->code);
        default: return std::nullopt;
    }
}

}  // namespace quillary
