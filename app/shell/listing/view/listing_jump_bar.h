#pragma once

// The jump bar beside reading sections: a button per section that brings its header to the top of
// the listing's body, animated over 0.2 s and settled on the header. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/listing_body_layout.h"

namespace quillary::ui {
class Animation;
}

namespace quillary::shell {

// Where the rows of the body are: the header row of a section, the y of a bound row's top in the
// list's viewport (none when it is not bound) and the count of rows; and the view's own scroll to a
// row it has not bound.
struct JumpBarRows {
    std::function<std::optional<std::size_t>(const std::string& sectionID)> headerRow;
    std::function<std::optional<double>(std::size_t position)> rowTop;
    std::function<std::size_t()> count;
    std::function<void(std::size_t position)> scrollTo;
};

class ListingJumpBar {
public:
    // `scroller` holds the view of the rows and outlives the bar. `jumped` is called once a jump
    // has settled.
    ListingJumpBar(Gtk::ScrolledWindow& scroller, JumpBarRows rows,
                   std::function<void(const std::string& sectionID)> jumped);
    ~ListingJumpBar();
    ListingJumpBar(const ListingJumpBar&) = delete;
    ListingJumpBar& operator=(const ListingJumpBar&) = delete;

    // The bar's widget, placed by the body beside its rows.
    Gtk::ScrolledWindow& widget() { return scroller_; }
    const Gtk::ScrolledWindow& widget() const { return scroller_; }
    Gtk::Box& buttons() { return buttons_; }

    // A button per section, made anew only when the sections change.
    void rebuild(const std::vector<ReadingSection>& sections);
    // Brings the section's header to the top: animated over 0.2 s, or at once.
    void jumpToSection(const std::string& sectionID);
    void scrollToSection(const std::string& sectionID);
    // Ends a jump on its way, if any.
    void stop();

private:
    void settle(std::size_t position, const std::string& sectionID, int tries);
    void stopSettling();

    Gtk::ScrolledWindow& listScroller_;
    JumpBarRows rows_;
    std::function<void(const std::string&)> jumped_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box buttons_{Gtk::Orientation::VERTICAL, static_cast<int>(ListingBodyMetrics::jumpButtonSpacing)};
    std::vector<std::string> sections_;
    std::unique_ptr<ui::Animation> jump_;
    guint settleTick_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillary::shell
