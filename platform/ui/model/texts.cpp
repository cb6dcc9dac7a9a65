#include "platform/ui/model/texts.h"

#include <libintl.h>

#include <vector>

namespace quillary::ui {

std::string text(const char* key) { return dgettext(textDomain, key); }

std::string format(std::string_view pattern, std::initializer_list<TextArgument> arguments) {
    std::vector<TextArgument> values(arguments);
    std::string out;
    out.reserve(pattern.size());
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '%') {
            out += pattern[i++];
            continue;
        }
        const std::string_view rest = pattern.substr(i);
        if (rest.starts_with("%%")) {
            out += '%';
            i += 2;
        } else if (rest.starts_with("%lld") && next < values.size() &&
                   std::holds_alternative<std::int64_t>(values[next])) {
            out += std::to_string(std::get<std::int64_t>(values[next++]));
            i += 4;
        } else if (rest.starts_with("%@") && next < values.size() &&
                   std::holds_alternative<std::string_view>(values[next])) {
            out += std::get<std::string_view>(values[next++]);
            i += 2;
        } else {
            out += '%';
            ++i;
        }
    }
    return out;
}

std::string localizedFormat(const char* key, std::initializer_list<TextArgument> arguments) {
    return format(text(key), arguments);
}

}  // namespace quillary::ui
