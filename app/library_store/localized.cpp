#include "app/library_store/localized.h"

#include <libintl.h>

namespace quillary::library_store {

std::string localized(const char* english) { return dgettext(messageDomain, english); }

std::string localized(const char* english, std::string_view name) {
    const std::string_view sentence = dgettext(messageDomain, english);
    std::string result;
    std::size_t start = 0;
    for (std::size_t at = sentence.find("%@"); at != std::string_view::npos; at = sentence.find("%@", start)) {
        result.append(sentence.substr(start, at - start));
        result.append(name);
        start = at + 2;
    }
    result.append(sentence.substr(start));
    return result;
}

}  // namespace quillary::library_store
