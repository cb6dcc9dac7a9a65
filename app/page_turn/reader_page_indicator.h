#pragma once

// The page indicator at the bottom of the paged reader, without its widgets: a previous-page
// button, a thin track showing how far into the book the reader is, and a next-page button; where
// it may be drawn (below the paper, clear of it); and the paper frame the reading surfaces report
// for that. Plain values, no display.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/book.h"
#include "platform/graphics/graphics_types.h"

namespace quillary::page_turn {

// One step button of the indicator (and of the preview strip).
struct PageStepButton {
    static constexpr double side = 44;      // the click target, shown or not
    static constexpr double iconSide = 32;  // the round button inside it when shown

    bool forward = false;  // the next-page button
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    bool enabled = false;
    // Drawn as a round on-screen-display button; when false a clear target that still clicks.
    bool visible = true;
    std::function<void()> action;

    // The chevron's symbol name (ui::iconName gives its icon): the way the page moves, so a
    // right-to-left book has its previous page on the right, a vertical one above.
    static std::string_view symbol(bool forward, catalog::ReadingDirection direction);
    std::string_view symbol() const { return symbol(forward, direction); }
    // "Next Page" or "Previous Page", localized: the title and the accessible label.
    std::string title() const;
    // A click: the action, when enabled.
    void press() const;
};

class ReaderPageIndicator {
public:
    static constexpr double height = 44;  // the track's height and the buttons' side
    static constexpr double spacing = 14;
    static constexpr double sidePadding = 16;
    static constexpr double bottomPadding = 6;
    static constexpr double trackThickness = 3;  // the two capsules, centred in the height
    static constexpr double paperClearance = 8;
    static constexpr double backgroundOpacity = 0.22;
    static constexpr double fillOpacity = 0.75;

    std::int64_t page = 0;  // from 0
    std::int64_t count = 0;
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    // Whether the indicator is drawn; when false its buttons stay as clear click targets.
    bool visible = true;
    bool previousEnabled = false;
    bool nextEnabled = false;
    std::function<void()> previous;
    std::function<void()> next;

    PageStepButton previousButton() const;
    PageStepButton nextButton() const;

    // The track in a width: the background capsule over all of it and the filled one over the
    // reading position, from the right in right-to-left books. Rectangles in the track's own
    // coordinates, `height` high.
    struct Track {
        GraphicsRect background;
        GraphicsRect fill;
        bool operator==(const Track&) const = default;
    };
    // None while hidden: the track's place stays empty.
    std::optional<Track> track(double width) const;
    // The filled capsule's width: all of `width` (at least 3) with fewer than 2 pages, else the
    // share of the pages before the current one, at least 3.
    double fillWidth(double width) const;

    // The track's accessible element.
    static std::string accessibleLabel();  // "Reading Position"
    std::string accessibleValue() const;   // "Page 3 of 10"

    // Whether the indicator, 44 high and 6 above the bottom of `container`, keeps 8 points clear
    // of the bottom of `paper` (both in window coordinates, y down). False without a paper of
    // some size or with a container under 44 high or of no width.
    static bool placement(const std::optional<GraphicsRect>& paper, const GraphicsRect& container);
};

// The paper frame the reader's paged surfaces report, in window coordinates, which the reader
// reads to place its page indicator. Each surface reports through its own Reporter; the reports
// combine in the order the reporters were made: a later present report wins, an absent one keeps
// what came before. The default is absent. Main thread.
class ReaderPaperFrameKey {
public:
    using Value = std::optional<GraphicsRect>;

    // The combination of two reports.
    static Value reduce(const Value& earlier, const Value& later) { return later ? later : earlier; }

    class Reporter {
    public:
        Reporter() = default;
        Reporter(Reporter&&) noexcept = default;
        Reporter& operator=(Reporter&& other) noexcept;
        Reporter(const Reporter&) = delete;
        Reporter& operator=(const Reporter&) = delete;
        // Reports absent as it goes away.
        ~Reporter();

        void report(Value frame);

    private:
        friend class ReaderPaperFrameKey;
        struct State;
        Reporter(std::shared_ptr<State> state, std::size_t slot) : state_(std::move(state)), slot_(slot) {}
        void withdraw();

        std::shared_ptr<State> state_;
        std::size_t slot_ = 0;
    };

    ReaderPaperFrameKey();
    ~ReaderPaperFrameKey();
    ReaderPaperFrameKey(const ReaderPaperFrameKey&) = delete;
    ReaderPaperFrameKey& operator=(const ReaderPaperFrameKey&) = delete;

    // A reporter after every earlier one; it may outlive the key (its reports then go nowhere).
    Reporter reporter();
    // The combined reports.
    Value value() const;
    // Called with the combined value whenever it changes.
    void setChanged(std::function<void(const Value&)> changed);

private:
    std::shared_ptr<Reporter::State> state_;
};

}  // namespace quillary::page_turn
