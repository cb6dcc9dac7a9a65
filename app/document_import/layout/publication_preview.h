#pragma once

// The off-screen publication renderer: chapters of web publications are loaded into a fresh web
// page that is never shown, one job at a time, to be snapshotted (page previews, covers) or
// measured into page starts and headings.
//
// Every job joins one first-in, first-out queue (`tail`): identical render requests share one
// job, a queued job whose callers have all gone is skipped without a page, and a reader's chapter
// measurements (chained on `measureTail`, counted in `measuring`) go before every queued job.
// Everything here runs on the main executor; there is no lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/document_import/layout/offscreen_page.h"
#include "app/document_import/layout/publication_layout.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/bytes.h"
#include "base/uuid.h"
#include "core/catalog/publication_page.h"
#include "core/catalog/reading_typography.h"

namespace quillary::document_import {

class PublicationPreview {
public:
    // One caller's hold on a render job, given back exactly once.
    struct Claim {
        bool released = false;
    };

    using RenderJob = TaskHandle<std::optional<Bytes>>;
    struct PendingJob {
        UUID id;
        RenderJob task;
    };

    struct RenderRequest {
        std::filesystem::path folder;
        std::string path;
        catalog::ReadingTypography typography;
        std::optional<std::int64_t> page;
        std::optional<catalog::FixedPageLayout> fixedLayout;
        double width = 360;
    };

    // `pages` makes the page of each job; both outlive the renderer.
    PublicationPreview(Executor& mainExecutor, OffscreenPageFactory& pages);
    PublicationPreview(const PublicationPreview&) = delete;
    PublicationPreview& operator=(const PublicationPreview&) = delete;

    // The process's renderer, installed by the application at start-up (null until then); the
    // library worker reads it from its own thread.
    static PublicationPreview* shared();
    static void setShared(PublicationPreview* preview);

    // The main executor, where every call of the renderer runs.
    Executor& executor() const { return executor_; }

    // PNG of the chapter at `path` in `folder` with the typography, at the page offset (absent:
    // the chapter as it opens, unpaginated) and the fixed page box, `width` pixels wide (360 for
    // page previews, 900 for covers). Never fails: a failed rendering, a skipped job and a
    // cancelled caller give nothing, unless the job had its data already.
    Task<std::optional<Bytes>> render(std::filesystem::path folder, std::string path,
                                      catalog::ReadingTypography typography, std::optional<std::int64_t> page,
                                      std::optional<catalog::FixedPageLayout> fixedLayout, double width);

    // Page starts and headings of one chapter. A reader's measurement (`background` false) goes
    // before every queued job and ignores its caller's cancellation; a background one waits its
    // turn in the queue and is called off with its caller. Fails with ImportFailure::invalidText
    // when the chapter does not load or its answer does not fit, with the page's error when the
    // measuring script fails, or with Cancelled.
    Task<ChapterMeasurement> measure(std::filesystem::path folder, std::string path,
                                     catalog::ReadingTypography typography,
                                     std::optional<catalog::FixedPageLayout> fixedLayout, bool background);

    // The key under which identical render requests share one job.
    static std::string requestKey(const RenderRequest& request);

    // Queue state, read by tests.
    const std::optional<RenderJob>& tail() const { return tail_; }
    const std::optional<TaskHandle<void>>& measureTail() const { return measureTail_; }
    int measuring() const { return measuring_; }
    const std::map<std::string, PendingJob>& pending() const { return pending_; }
    const std::map<std::string, int>& waiting() const { return waiting_; }

private:
    void releaseClaim(Claim& claim, const std::string& key);
    Task<std::optional<Bytes>> runRender(std::optional<RenderJob> previous, RenderRequest request, std::string key,
                                         UUID id);
    void finishRender(const std::string& key, const UUID& id);
    Task<std::optional<Bytes>> renderPage(RenderRequest request);
    Task<ChapterMeasurement> readerMeasurement(std::optional<TaskHandle<void>> previous, RenderRequest request);
    Task<ChapterMeasurement> backgroundMeasurement(std::optional<RenderJob> previous, RenderRequest request);
    Task<ChapterMeasurement> measureChapter(RenderRequest request);

    Executor& executor_;
    OffscreenPageFactory& pages_;
    std::optional<RenderJob> tail_;
    std::optional<TaskHandle<void>> measureTail_;
    int measuring_ = 0;
    std::map<std::string, PendingJob> pending_;
    std::map<std::string, int> waiting_;
};

// The scripts the renderer evaluates in the client world.
namespace preview_scripts {
inline constexpr const char* lightColorScheme =
    "document.documentElement.style.setProperty('color-scheme','light','important')";
inline constexpr const char* renderReadiness =
    "Array.from(document.images).every(image => image.complete) && document.fonts.status === 'loaded'";
inline constexpr const char* measureReadiness =
    "Array.from(document.images).every(i=>i.complete) && document.fonts.status==='loaded'";
inline constexpr const char* layOut = "globalThis.quillaryPagination?.measure()";
inline constexpr const char* measure = "globalThis.quillaryPagination.measure()";
}  // namespace preview_scripts

}  // namespace quillary::document_import
