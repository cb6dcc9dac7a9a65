#include "platform/ui/model/byte_count.h"

#include <glib.h>

namespace quillary::ui {

std::string byteCountText(std::int64_t bytes) {
    gchar* text = g_format_size(bytes > 0 ? static_cast<guint64>(bytes) : 0);
    std::string result(text);
    g_free(text);
    return result;
}

}  // namespace quillary::ui
