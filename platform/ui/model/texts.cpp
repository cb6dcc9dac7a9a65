#include "platform/ui/model/texts.h"

#include <libintl.h>

#include <vector>

namespace quillary::ui {

std::string text(const char* key) { return dgettext(textDomain, key); }

namespace {

std::string formatTextValues(std::string_view pattern, const std::vector<TextArgument>& values) {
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

}  // namespace

std::string format(std::string_view pattern, std::initializer_list<TextArgument> arguments) {
    return formatTextValues(pattern, std::vector<TextArgument>(arguments));
}

std::string localizedFormat(const char* key, std::initializer_list<TextArgument> arguments) {
    return format(text(key), arguments);
}

std::string pluralText(const char* singular, const char* plural, std::int64_t count) {
    // ngettext takes an unsigned count; a negative one chooses as its magnitude does.
    const std::uint64_t magnitude =
        count < 0 ? static_cast<std::uint64_t>(-(count + 1)) + 1 : static_cast<std::uint64_t>(count);
    return dngettext(textDomain, singular, plural, static_cast<unsigned long>(magnitude));
}

std::string pluralFormat(const char* singular, const char* plural, std::int64_t count,
                         std::initializer_list<TextArgument> more) {
    std::vector<TextArgument> arguments{count};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return formatTextValues(pluralText(singular, plural, count), arguments);
}

}  // namespace quillary::ui
