#pragma once

// The continuous PDF surface: a book's pages in one scrolled column of a PDFView. The reader
// rebuilds a PDFScrollSurface value at each redraw with the loaded document and its page request;
// its coordinator reports the page the view shows, forwards clicks and honours each request at
// most once. PDFScrollSurfaceHost keeps one coordinator and one view per document object and runs
// make, update and dismantle. Page indices count the document's shown pages. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/reader/pdf_view.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::reader {

class PDFScrollCoordinator;

struct PDFScrollSurface {
    // The loaded document; its object is the surface's identity (a new one makes a new view).
    std::shared_ptr<const PDFDocument> document{};
    std::vector<std::int64_t> hiddenPages{};  // the list the document was made with
    std::int64_t initialPage = 0;             // shown when the view is made
    std::optional<std::int64_t> requestedPage{};
    std::int64_t requestID = 0;  // the reader's latest page request
    std::function<void()> contentTapped{};
    std::function<void(std::int64_t)> pageChanged{};
    std::vector<PDFSearchMark> searchMarks{};  // drawn over their pages

    // A coordinator that starts at this surface's request, so a request already answered by
    // initialPage is not carried out again.
    std::shared_ptr<PDFScrollCoordinator> makeCoordinator() const;
    // Sets the view up for this surface: continuous, vertical, page breaks, shadows, scaling to fit,
    // the document; the initial page is shown from a job on `main` once the view has laid out its
    // pages; page changes and clicks go to the coordinator.
    void makeView(const std::shared_ptr<PDFView>& view, PDFScrollCoordinator& coordinator, Executor& main) const;
    // Takes the surface's callbacks and carries out a new request once.
    void updateView(PDFView& view, PDFScrollCoordinator& coordinator) const;
    // Ends the coordinator's observers; whatever the view reports afterwards reaches nobody.
    static void dismantleView(PDFScrollCoordinator& coordinator);
};

class PDFScrollCoordinator : public std::enable_shared_from_this<PDFScrollCoordinator> {
    struct Token {};

public:
    explicit PDFScrollCoordinator(Token) {}
    PDFScrollCoordinator(const PDFScrollCoordinator&) = delete;
    PDFScrollCoordinator& operator=(const PDFScrollCoordinator&) = delete;

    std::function<void(std::int64_t)> pageChanged;
    std::function<void()> contentTapped = [] {};  // nothing until the view is made
    std::int64_t requestID = 0;                   // the last request identifier seen
    std::optional<Subscription> observer;         // the view's page-changed observer
    std::optional<Subscription> tapObserver;      // the view's clicks

    // A click on the content.
    void tapped() const {
        if (contentTapped) contentTapped();
    }

private:
    friend struct PDFScrollSurface;
};

// The bridge between the reader and the platform view: shows each surface value, making the view
// and its coordinator for each new document object and dismantling the old ones.
class PDFScrollSurfaceHost {
public:
    using ViewFactory = std::function<std::shared_ptr<PDFView>()>;

    PDFScrollSurfaceHost(ViewFactory makeView, Executor& main);
    ~PDFScrollSurfaceHost();
    PDFScrollSurfaceHost(const PDFScrollSurfaceHost&) = delete;
    PDFScrollSurfaceHost& operator=(const PDFScrollSurfaceHost&) = delete;

    // Makes the view for a new document (dismantling the last one's), else updates it.
    void show(const PDFScrollSurface& surface);
    // Dismantles the view, as when the reader changes display mode or book.
    void dismantle();

    const std::shared_ptr<PDFView>& view() const { return view_; }
    const std::shared_ptr<PDFScrollCoordinator>& coordinator() const { return coordinator_; }

private:
    ViewFactory makeView_;
    Executor& main_;
    std::shared_ptr<const PDFDocument> document_;
    std::shared_ptr<PDFView> view_;
    std::shared_ptr<PDFScrollCoordinator> coordinator_;
};

}  // namespace quillary::reader
