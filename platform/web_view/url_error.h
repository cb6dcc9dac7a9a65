#pragma once

// Our URL error domain: the failures a scheme handler answers a request with, as WebKit hands
// them on to the load that made the request ("load-failed", a resource's error event).

#include <cstdint>
#include <optional>
#include <string_view>

typedef struct _GError GError;

namespace quillary {

enum class URLErrorCode : int {
    cancelled = -999,                 // the request was stopped
    fileDoesNotExist = -1100,         // missing, a folder, unreadable, or not decodable
    noPermissionsToReadFile = -1102,  // outside what the handler serves
};

// The GLib error domain of these codes ("quillary-url-error-quark").
std::uint32_t urlErrorDomain();

// A new GError for `code` (the caller frees it with g_error_free): our domain with the code as it
// is, except `cancelled`, which goes out as WebKit's own WEBKIT_NETWORK_ERROR_CANCELLED so that
// WebKit treats the load as stopped rather than failed.
GError* newURLError(URLErrorCode code);

// The code a GError stands for: ours as they are, WebKit's cancellation as `cancelled`; nothing
// for any other error (and for null).
std::optional<URLErrorCode> urlErrorCode(const GError* error);

std::string_view urlErrorMessage(URLErrorCode code);

}  // namespace quillary
