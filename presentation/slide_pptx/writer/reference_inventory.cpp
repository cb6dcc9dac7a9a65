#include "presentation/slide_pptx/writer/reference_inventory.h"

#include <vector>

namespace quillary::slides {

std::optional<std::string> relationshipsSourcePart(std::string_view name) {
    if (name == "_rels/.rels") return std::string();
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (end > start) segments.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    if (segments.size() < 2 || segments[segments.size() - 2] != "_rels" || !segments.back().ends_with(".rels"))
        return std::nullopt;
    std::string source;
    for (std::size_t index = 0; index + 2 < segments.size(); ++index) {
        source += segments[index];
        source += '/';
    }
    const std::string_view last = segments.back();
    source += last.substr(0, last.size() - 5);
    return source;
}

}  // namespace quillary::slides
