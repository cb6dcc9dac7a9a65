/*
 * Keeps highlight ranges in one ordered map whose keys start with a normalised folder path, so a
 * folder's entries form one run that lower_bound finds. setMarks erases that run before storing,
 * which leaves a folder at most one chapter, and then bumps a counter that tells the observers.
 * highlightScript uses none of this state: it turns ranges and a path into a call of the page's
 * highlight function.
 */
#include "app/web_reader/search_marks.h"

#include "base/json.h"
#include "base/utf8.h"

namespace quillary::web_reader {

SearchMarks& SearchMarks::shared() {
    // Not deleted, so references stay valid even while other statics are destroyed at exit.
    static auto* marks = new SearchMarks();
    return *marks;
}

std::string SearchMarks::folderPrefix(const std::filesystem::path& folder) {
    std::string path = folder.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The closing slash keeps "/books/1" from also matching the keys of "/books/10".
    return path + "/";
}

std::string SearchMarks::key(const std::filesystem::path& folder, std::string_view path) {
    return folderPrefix(folder) + std::string(path);
}

bool SearchMarks::removeFolder(const std::string& prefix) {
    // The keys of a folder sort together, right from its prefix on.
    auto first = marks_.lower_bound(prefix);
    auto last = first;
    while (last != marks_.end() && last->first.starts_with(prefix)) ++last;
    if (first == last) return false;
    marks_.erase(first, last);
    return true;
}

void SearchMarks::setMarks(const std::filesystem::path& folder, std::string_view path,
                           std::vector<catalog::TextRange> ranges) {
    const std::string prefix = folderPrefix(folder);
    removeFolder(prefix);
    marks_[prefix + std::string(path)] = std::move(ranges);
    // Bumped after the map is written: observers run inside this call and must read the new
    // ranges.
    changes_.set(changes_.get() + 1);
}

void SearchMarks::clearFolder(const std::filesystem::path& folder) {
    if (removeFolder(folderPrefix(folder))) changes_.set(changes_.get() + 1);
}

std::vector<catalog::TextRange> SearchMarks::ranges(const std::filesystem::path& folder, std::string_view path) const {
    const auto found = marks_.find(key(folder, path));
    return found == marks_.end() ? std::vector<catalog::TextRange>() : found->second;
}

std::optional<SearchMarks::FolderMarks> SearchMarks::firstMarks(const std::filesystem::path& folder) const {
    const std::string prefix = folderPrefix(folder);
    const auto found = marks_.lower_bound(prefix);
    // lower_bound may land on a later folder's key, so the prefix is checked too.
    if (found == marks_.end() || !found->first.starts_with(prefix)) return std::nullopt;
    return FolderMarks{found->first.substr(prefix.size()), found->second};
}

Subscription SearchMarks::observeChanges(std::function<void()> changed) const {
    return changes_.observe([changed = std::move(changed)](const std::uint64_t&) { changed(); });
}

std::string highlightScript(std::span<const catalog::TextRange> marks, const std::optional<std::string>& path,
                            const PageScripts& scripts) {
    std::string list;
    for (const catalog::TextRange& range : marks) {
        if (!list.empty()) list += ',';
        list += '[' + std::to_string(range.lowerBound) + ',' + std::to_string(range.upperBound) + ']';
    }
    // JSON quoting keeps quotes and backslashes in a path from ending the script's string early.
    const std::string pathArgument = path ? json::writeCompact(Json(utf8::repaired(*path))) : std::string("null");
    std::string_view function = scripts.highlight;
    while (!function.empty() && (function.back() == '\n' || function.back() == ' ')) function.remove_suffix(1);
    // Ranges 3–8 and 10–12 without a path give `f([[3,8],[10,12]], null)` for a function text `f`.
    return std::string(function) + "([" + list + "], " + pathArgument + ")";
}

}  // namespace quillary::web_reader
