#pragma once

// The search marks of web chapters: one store for the process, keyed by book folder and chapter
// path, whose changes the web reader coordinators follow to draw the marks of the folder they
// show again (highlightScript). The reader screen sets and clears them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/web_reader/page_scripts.h"
#include "base/async/property.h"
#include "core/catalog/reading/text_search.h"

namespace quillary::web_reader {

// Used on the main executor only: its changes are told there, synchronously, to the observers in
// the order they subscribed.
class SearchMarks {
public:
    // The name under which changes are announced.
    static constexpr std::string_view changedNotification = "QuillarySearchMarksChanged";

    struct FolderMarks {
        std::string path;  // the chapter's path inside the folder
        std::vector<catalog::TextRange> ranges;
        friend bool operator==(const FolderMarks&, const FolderMarks&) = default;
    };

    // The process's one store, made empty on first use.
    static SearchMarks& shared();

    SearchMarks() = default;
    SearchMarks(const SearchMarks&) = delete;
    SearchMarks& operator=(const SearchMarks&) = delete;

    // The key of a chapter: the folder's standardised path without a trailing slash, "/" and the
    // chapter's path.
    static std::string key(const std::filesystem::path& folder, std::string_view path);

    // Every key of the folder goes, then the ranges are stored under the chapter's key (also when
    // there are none) and the change is announced, every time.
    void setMarks(const std::filesystem::path& folder, std::string_view path, std::vector<catalog::TextRange> ranges);
    // Every key of the folder goes; announced only when there was one.
    void clearFolder(const std::filesystem::path& folder);
    // The ranges stored for that chapter; empty when there are none.
    std::vector<catalog::TextRange> ranges(const std::filesystem::path& folder, std::string_view path) const;
    // The folder's one entry, when it has one.
    std::optional<FolderMarks> firstMarks(const std::filesystem::path& folder) const;

    const std::map<std::string, std::vector<catalog::TextRange>>& marks() const { return marks_; }

    // Calls `changed` after each announced change, while the subscription lives.
    [[nodiscard]] Subscription observeChanges(std::function<void()> changed) const;

private:
    static std::string folderPrefix(const std::filesystem::path& folder);
    // Removes every key of the folder; true when there was one.
    bool removeFolder(const std::string& prefix);

    std::map<std::string, std::vector<catalog::TextRange>> marks_;
    Property<std::uint64_t> changes_{0, Notify::always};
};

// The evaluation that draws `marks` in a page as the CSS custom highlight "quillary-search" (with
// the style rule "quillary-search-style", made once per page) over the text nodes of the section
// `path` of a scrolled view, or of the paged view's flow (or body) when there is no path. It
// answers false where the page has no custom highlights, true otherwise; no marks clear the
// highlight; marks outside the page's text are skipped. Run it in the client world.
std::string highlightScript(std::span<const catalog::TextRange> marks, const std::optional<std::string>& path,
                            const PageScripts& scripts = PageScripts::shared());

}  // namespace quillary::web_reader
