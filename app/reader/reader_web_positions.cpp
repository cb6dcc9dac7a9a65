// What the reader does with its web surfaces' reports: a chapter measured again, a page chosen
// in the web view, a link followed, a scroll position. A lookup that finds nothing changes nothing.

#include <algorithm>

#include "app/reader/reader_view.h"

namespace quillary::reader {

namespace {

struct Run {
    std::size_t first = 0;
    std::size_t count = 0;
};

// Every run of consecutive pages of `path`: a spine naming one chapter at several places gives
// the chapter several runs.
std::vector<Run> runsOf(const std::vector<catalog::PublicationPage>& pages, std::string_view path) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].path.view() != path) continue;
        if (!runs.empty() && runs.back().first + runs.back().count == i) {
            ++runs.back().count;
        } else {
            runs.push_back({i, 1});
        }
    }
    return runs;
}

}  // namespace

void ReaderView::chapterMeasured(const std::string& path, const document_import::ChapterMeasurement& measurement) {
    const catalog::Book book = currentBook();
    if (!book.webPages) return;
    const std::vector<catalog::PublicationPage>& old = book.webPages->get();
    const std::vector<Run> runs = runsOf(old, path);
    if (runs.empty()) return;

    std::vector<catalog::PublicationPage> fresh;
    for (std::size_t j = 0; j < measurement.starts.size(); ++j)
        fresh.push_back(
            {path, static_cast<std::int64_t>(j), measurement.starts[j], old[runs.front().first].fixedLayout});
    const auto newCount = static_cast<std::int64_t>(fresh.size());

    // The new index of an old page outside the runs, and each run's new start.
    std::vector<std::int64_t> newStarts;
    std::int64_t shift = 0;
    for (const Run& run : runs) {
        newStarts.push_back(static_cast<std::int64_t>(run.first) + shift);
        shift += newCount - static_cast<std::int64_t>(run.count);
    }
    const auto moved = [&](std::int64_t index) {
        std::int64_t by = 0;
        for (const Run& run : runs)
            if (index >= static_cast<std::int64_t>(run.first + run.count))
                by += newCount - static_cast<std::int64_t>(run.count);
        return index + by;
    };

    const auto oldSize = static_cast<std::int64_t>(old.size());
    std::vector<document_import::ContentsEntry> kept;
    std::optional<document_import::ContentsEntry> firstDropped;
    for (const document_import::ContentsEntry& entry : state_.contents) {
        const bool ofChapter =
            entry.page >= 0 && entry.page < oldSize && old[static_cast<std::size_t>(entry.page)].path.view() == path;
        if (ofChapter) {
            if (!firstDropped) firstDropped = entry;
            continue;
        }
        document_import::ContentsEntry copy = entry;
        if (entry.page >= 0 && entry.page < oldSize) copy.page = moved(entry.page);
        // Entries past the list keep their place behind it.
        else if (entry.page >= oldSize)
            copy.page = entry.page + shift;
        kept.push_back(std::move(copy));
    }
    std::vector<document_import::ContentsEntry> added;
    for (const std::int64_t start : newStarts) {
        if (!measurement.headings.empty()) {
            for (document_import::ContentsEntry heading : measurement.headings) {
                heading.page += start;
                added.push_back(std::move(heading));
            }
        } else if (firstDropped) {
            added.push_back({firstDropped->title, firstDropped->level, start, {}});
        }
    }
    kept.insert(kept.end(), added.begin(), added.end());
    std::stable_sort(kept.begin(), kept.end(),
                     [](const document_import::ContentsEntry& a, const document_import::ContentsEntry& b) {
                         return a.page < b.page;
                     });
    state_.contents = std::move(kept);

    // Unchanged pages: only the contents change.
    bool same = true;
    for (const Run& run : runs)
        same = same && run.count == fresh.size() &&
               std::equal(fresh.begin(), fresh.end(), old.begin() + static_cast<std::ptrdiff_t>(run.first));
    if (same) {
        changed();
        return;
    }
    std::vector<catalog::PublicationPage> list;
    list.reserve(old.size() + runs.size() * fresh.size());
    std::size_t next = 0;
    for (const Run& run : runs) {
        list.insert(list.end(), old.begin() + static_cast<std::ptrdiff_t>(next),
                    old.begin() + static_cast<std::ptrdiff_t>(run.first));
        list.insert(list.end(), fresh.begin(), fresh.end());
        next = run.first + run.count;
    }
    list.insert(list.end(), old.begin() + static_cast<std::ptrdiff_t>(next), old.end());
    library_.setWebPages(book_.id, list, {}, state_.laidOut, false);
    state_.page = currentBook().currentPage;
    changed();
}

void ReaderView::goToWebPosition(const std::string& path, std::int64_t pageOffset) {
    const catalog::Book book = currentBook();
    if (!book.webPages) return;
    const std::vector<catalog::PublicationPage>& pages = book.webPages->get();
    const auto found = std::find_if(pages.begin(), pages.end(), [&](const catalog::PublicationPage& page) {
        return page.path.view() == path && page.offset == pageOffset;
    });
    if (found == pages.end()) return;
    goToPage(found - pages.begin(), std::nullopt, false, catalog::PageMove::jump);
}

std::optional<std::int64_t> ReaderView::linkTarget(const std::string& path,
                                                   const std::optional<std::string>& anchor) const {
    const catalog::Book book = currentBook();
    if (!book.webPages) return std::nullopt;
    const std::vector<catalog::PublicationPage>& pages = book.webPages->get();
    const auto count = static_cast<std::int64_t>(pages.size());
    if (anchor) {
        for (const document_import::ContentsEntry& entry : state_.contents)
            if (entry.anchor == *anchor && entry.page >= 0 && entry.page < count &&
                pages[static_cast<std::size_t>(entry.page)].path.view() == path)
                return entry.page;
    }
    const auto found = std::find_if(pages.begin(), pages.end(),
                                    [&](const catalog::PublicationPage& page) { return page.path.view() == path; });
    if (found == pages.end()) return std::nullopt;
    return found - pages.begin();
}

void ReaderView::spreadLinkSelected(const std::string& path, const std::optional<std::string>& anchor) {
    if (const std::optional<std::int64_t> target = linkTarget(path, anchor))
        goToPage(*target, std::nullopt, false, catalog::PageMove::jump);
}

void ReaderView::linkSelected(const std::string& path, const std::optional<std::string>& anchor) {
    if (const std::optional<std::int64_t> target = linkTarget(path, anchor))
        goToPage(*target, anchor, false, catalog::PageMove::jump);
}

void ReaderView::scrollPositionChanged(const std::string& path, std::int64_t textOffset) {
    state_.scrollAnchor.reset();
    library_.setWebReadingPosition(book_.id, path, textOffset);
    state_.page = currentBook().currentPage;
    changed();
}

}  // namespace quillary::reader
