/*
 * Builds the what() text once, from message_, which must be declared before what_.
 */
#include "platform/web_view/web_view_error.h"

namespace quillary {

WebViewError::WebViewError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), what_("Web view: " + message_) {}

const char* WebViewError::what() const noexcept { return what_.c_str(); }

}  // namespace quillary
