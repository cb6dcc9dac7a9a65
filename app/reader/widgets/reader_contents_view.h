#pragma once

// The page browser's table of contents on screen ("pageBrowserContents"), thin over
// ReaderContentsList: "Expand All" ("contentsExpandAll") and "Collapse All"
// ("contentsCollapseAll") over a list ("contentsList") of the shown entries, each row
// ("contentsRow<index>") indented 14 points a depth, a parent's chevron ("contentsChevron<index>")
// or a clear space of its size, and the entry button ("contentsEntry<index>") with its title,
// "Now Reading" on the marked row and the page number. Scrolled to the mark, centred, when it
// first comes on screen. Main thread.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/reader/reader_contents.h"

namespace quillary::reader {

class ReaderContentsView final : public Gtk::Box {
public:
    // `changed` is called after the folding changed.
    ReaderContentsView(ReaderContentsList& list, std::function<void()> changed);
    ~ReaderContentsView() override;

    // Rebuilds the rows when they differ from those shown.
    void refresh();
    Gtk::ScrolledWindow& scroller() { return scroller_; }

private:
    // Changes the folding after the click's signal, then tells the browser.
    void fold(std::function<void()> change);
    void rebuild(const std::vector<ContentsRow>& rows);
    void scrollToMark();

    ReaderContentsList& list_;
    std::function<void()> changed_;
    Gtk::Button expandAll_;
    Gtk::Button collapseAll_;
    Gtk::ScrolledWindow scroller_;
    Gtk::ListBox rows_;
    std::vector<ContentsRow> shown_;
    bool built_ = false;
    bool scrolled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillary::reader
