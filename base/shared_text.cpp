#include "base/shared_text.h"

#include <ostream>

#include "base/json.h"

namespace quillary {

const std::string SharedText::empty_;

SharedText SharedText::sharingRecent(std::string_view text) {
    thread_local SharedText recent;
    if (recent.view() != text) recent = SharedText(text);
    return recent;
}

std::ostream& operator<<(std::ostream& stream, const SharedText& text) { return stream << text.view(); }

}  // namespace quillary

namespace quillary::json {

SharedText Codec<SharedText>::decode(const Json& value) {
    if (!value.is_string()) return SharedText(Codec<std::string>::decode(value));  // its type error
    return SharedText::sharingRecent(value.get_ref<const std::string&>());
}

Json Codec<SharedText>::encode(const SharedText& value) { return Json(value.str()); }

}  // namespace quillary::json
