/*
 * Filters a list of notices in one pass, with a hash set of string view pairs deciding whether an
 * element and message were met before.
 */
#include "presentation/presentation_rendering/render_notice.h"

#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace quillary::layout {

namespace {

using NoticeKey = std::pair<std::string_view, std::string_view>;

struct NoticeKeyHash {
    std::size_t operator()(const NoticeKey& key) const noexcept {
        std::size_t h = std::hash<std::string_view>{}(key.first);
        return h ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

}  // namespace

std::vector<RenderNotice> deduplicatedNotices(std::vector<RenderNotice> notices) {
    std::vector<RenderNotice> kept;
    kept.reserve(notices.size());
    // The keys view the input, which stays in place until the end.
    std::unordered_set<NoticeKey, NoticeKeyHash> seen;
    seen.reserve(notices.size());
    for (auto& notice : notices) {
        // `second` is true when the pair is new. The notice is copied, since moving it out could
        // change the strings its key views.
        if (seen.emplace(notice.elementID, notice.message).second) kept.push_back(notice);
    }
    return kept;
}

}  // namespace quillary::layout
