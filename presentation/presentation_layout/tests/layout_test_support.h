/*
 * Gives the layout tests their shared inputs and their ways to reach a result. The options fix the
 * date, locale and time zone, so no outcome depends on the machine or the day. Functions are
 * inline or templates, which lets several test sources include the header. runTask and
 * layoutErrorOf are made to nest: the first rethrows a task's failure and the second turns it into
 * a value to compare.
 */
#pragma once

// Small builders for the layout engine's tests: options, in-memory presentations and elements,
// a builder over one presentation, and a way to run a task to its end.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "presentation/presentation_layout/layout_builder.h"
#include "presentation/presentation_layout/layout_options.h"
#include "presentation/presentation_layout/pptx_inheritance.h"
#include "presentation/slide_core/model/presentation.h"

namespace quillary::layout::testing {

// Limits far above what the small test decks need: 64 MiB of assets, 100'000 nodes and 128 MiB of
// file.
inline LayoutOptions generousOptions() {
    return LayoutOptions(64 << 20, 100'000, 128 << 20, Date(0), "ja_JP", "Asia/Tokyo");
}

// Three plain integers in a row are easy to swap: the order is asset bytes, nodes, file bytes.
inline LayoutOptions limitedOptions(std::int64_t maxAssetBytes, std::int64_t maxNodes, std::int64_t maxFileBytes) {
    return LayoutOptions(maxAssetBytes, maxNodes, maxFileBytes, Date(0), "ja_JP", "Asia/Tokyo");
}

// Passing nullopt as the preset leaves the geometry unset; the default draws a rectangle. The
// solid fill is set either way.
inline slides::Element shapeElement(std::string id, slides::Rect frame, std::optional<std::string> preset = "rect") {
    slides::Element element(std::move(id), "", slides::ElementKind::shape, frame);
    if (preset) element.geometry = slides::ShapeGeometry(*preset);
    element.fill = slides::Fill::solid(slides::Color::rgb("336699"));
    return element;
}

inline slides::Element groupElement(std::string id, slides::Rect frame, std::optional<slides::Rect> childFrame,
                                    std::vector<slides::Element> children) {
    slides::Element element(std::move(id), "", slides::ElementKind::group, frame);
    element.childFrame = childFrame;
    element.children = std::move(children);
    return element;
}

// Such a presentation has no source package behind it, so slides pass through inheritance
// unchanged.
inline slides::Presentation memoryPresentation(std::vector<slides::Slide> slides, double width = 960,
                                               double height = 540) {
    return slides::Presentation(width, height, std::move(slides), slides::Metadata{}, slides::Theme{});
}

// A builder on the first slide of the presentation, without laying it out: the notices and nodes
// of the operations a test calls collect on it.
class BuilderFixture {
public:
    explicit BuilderFixture(slides::Presentation presentation = memoryPresentation({}),
                            LayoutOptions options = generousOptions())
        : presentation_(std::make_unique<slides::Presentation>(std::move(presentation))),
          builder_(*presentation_, options, std::make_shared<PPTXInheritance>(*presentation_, options)) {
        // No slide is being laid out, so the id that notices carry is set by hand.
        builder_.slideID = "256";
    }

    Builder& builder() { return builder_; }
    const slides::Presentation& presentation() const { return *presentation_; }

    std::vector<std::string> messages(const std::string& code) const {
        std::vector<std::string> list;
        for (const LayoutNotice& notice : builder_.notices) {
            if (notice.code == code) list.push_back(notice.message);
        }
        return list;
    }

private:
    // Must be declared before builder_, whose initialisation dereferences it. The heap keeps the
    // presentation's address fixed even if the fixture is moved, since the builder and the
    // resolver are built on that object.
    std::unique_ptr<slides::Presentation> presentation_;
    Builder builder_;
};

template <class T>
T runTask(Task<T> task) {
    ManualExecutor main;
    // The executor is declared first and so outlives the handle. An exception from the task is
    // rethrown by result().
    auto handle = spawn(main, std::move(task));
    main.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

template <class F>
LayoutError layoutErrorOf(F&& action) {
    try {
        action();
    } catch (const LayoutError& error) {
        return error;
    }
    // Reached only when nothing was thrown. The value returned next is a filler, and the recorded
    // failure keeps it from passing for a real unsupportedFormat. Other exception types are not
    // caught and fail the test themselves.
    ADD_FAILURE() << "no LayoutError";
    return LayoutError::unsupportedFormat();
}

}  // namespace quillary::layout::testing
