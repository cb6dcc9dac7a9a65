#include "app/document_import/layout/publication_preview.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/import_log.h"
#include "app/document_import/previews/preview_identity.h"
#include "base/async/attempt.h"
#include "base/async/cancellation.h"
#include "base/json.h"
#include "base/utf8.h"
#include "core/formats/raw_values.h"

namespace quillary::document_import {

namespace {

using namespace std::chrono_literals;

std::atomic<PublicationPreview*> sharedPublicationPreview = nullptr;

// Decimal text of a double as the key writes it: "360.0", "360.5", "1e+20".
std::string previewKeyNumber(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e16) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", value);
        return buffer;
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Gives the claim back when the value has arrived; cancellation may have given it back earlier.
struct PreviewClaimRelease {
    std::function<void()> release;
    ~PreviewClaimRelease() { release(); }
};

// A pause of a job. Jobs are never cancelled, so a cancelled sleep only ends the pause early.
Task<void> previewPause(std::chrono::milliseconds duration) {
    try {
        co_await sleepFor(duration);
    } catch (const Cancelled&) {
        // Not an error: whoever waits looks again.
    }
}

// Loads the chapter at `path` into the page and measures it; fails with invalidText when the page
// does not load or answers no measurement, or with Cancelled.
Task<ChapterMeasurement> measureChapterOnPage(OffscreenPage& page, std::string path) {
    page.load(path);
    for (int sleeps = 0;;) {
        checkCancellation();
        if (page.loadFinished() || page.loadFailed()) break;
        co_await sleepFor(100ms);
        if (++sleeps == 80) break;
    }
    if (!page.loadFinished() || page.loadFailed()) throw ImportFailure::invalidText();

    // A page that never answers ready is measured as it is.
    std::exception_ptr readinessError;
    for (int checks = 0; checks < 20; ++checks) {
        const Outcome<Json> answer = co_await attempt(page.evaluate(preview_scripts::measureReadiness));
        answer.rethrowIfCancelled();
        if (!answer) readinessError = answer.error();
        if (answer && answer.value().is_boolean() && answer.value().get<bool>()) break;
        co_await sleepFor(100ms);
    }
    if (readinessError) {
        log::failure(importLog, log::Level::debug, "A chapter's readiness check failed while measuring", readinessError,
                     {log::operation("measure"), log::file(path)});
    }

    Json answer = co_await page.evaluate(preview_scripts::measure);
    std::optional<ChapterMeasurement> measurement = ChapterMeasurement::fromMessage(answer);
    if (!measurement) throw ImportFailure::invalidText();
    co_return std::move(*measurement);
}

}  // namespace

PublicationPreview::PublicationPreview(Executor& mainExecutor, OffscreenPageFactory& pages)
    : executor_(mainExecutor), pages_(pages) {}

PublicationPreview* PublicationPreview::shared() { return sharedPublicationPreview.load(); }
void PublicationPreview::setShared(PublicationPreview* preview) { sharedPublicationPreview.store(preview); }

std::string PublicationPreview::requestKey(const RenderRequest& request) {
    std::string folder = request.folder.string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string key = folder + "/" + request.path + "-" + std::to_string(request.page.value_or(-1)) + "-" +
                      previewKeyNumber(request.width) + "-" + utf8::repaired(sortedKeyJSON(request.typography));
    if (request.fixedLayout) {
        key += "-fixed(" + previewKeyNumber(request.fixedLayout->width) + "x" +
               previewKeyNumber(request.fixedLayout->height) + "," +
               std::string(rawValue(request.fixedLayout->placement)) + ")";
    } else {
        key += "-reflowable";
    }
    return key;
}

Task<std::optional<Bytes>> PublicationPreview::render(std::filesystem::path folder, std::string path,
                                                      catalog::ReadingTypography typography,
                                                      std::optional<std::int64_t> page,
                                                      std::optional<catalog::FixedPageLayout> fixedLayout,
                                                      double width) {
    RenderRequest request{std::move(folder), std::move(path), std::move(typography), page, fixedLayout, width};
    std::string key = requestKey(request);
    waiting_[key] += 1;
    auto claim = std::make_shared<Claim>();

    RenderJob job;
    if (auto found = pending_.find(key); found != pending_.end()) {
        job = found->second.task;
    } else {
        UUID id = UUID::random();
        job = spawn(executor_, runRender(tail_, request, key, id));
        tail_ = job;
        pending_[key] = PendingJob{id, job};
    }

    // A cancelled caller gives its claim back at once but still waits: the job is never cancelled.
    std::optional<Bytes> value;
    {
        PreviewClaimRelease release{[this, claim, key] { releaseClaim(*claim, key); }};
        CancellationCallback onCancel(CancellationScope::current(), [this, claim, key] {
            executor_.enqueue(Job::function([this, claim, key] { releaseClaim(*claim, key); }));
        });
        // A job never fails (runRender answers nothing instead); should one, its callers get nothing.
        Outcome<std::optional<Bytes>> rendered = co_await attempt(job);
        if (rendered) {
            value = std::move(rendered).value();
        } else {
            log::failure(importLog, log::Level::warning, "A preview job failed", rendered.error(),
                         {log::operation("render"), log::file(request.folder / request.path)});
        }
    }
    co_return value;
}

void PublicationPreview::releaseClaim(Claim& claim, const std::string& key) {
    if (claim.released) return;
    claim.released = true;
    auto found = waiting_.find(key);
    if (found == waiting_.end() || found->second <= 1) {
        if (found != waiting_.end()) waiting_.erase(found);
    } else {
        found->second -= 1;
    }
}

Task<std::optional<Bytes>> PublicationPreview::runRender(std::optional<RenderJob> previous, RenderRequest request,
                                                         std::string key, UUID id) {
    // Jobs run one after another; the previous one's outcome is its own callers'.
    if (previous) (void)co_await attempt(*previous);
    while (measuring_ > 0) co_await previewPause(50ms);
    auto waiter = waiting_.find(key);
    if (waiter == waiting_.end() || waiter->second <= 0) {
        finishRender(key, id);
        co_return std::nullopt;
    }
    const std::filesystem::path chapter = request.folder / request.path;
    Outcome<std::optional<Bytes>> rendered = co_await attempt(renderPage(std::move(request)));
    finishRender(key, id);
    if (!rendered) {
        // The callers show no preview, as for a page that did not load.
        log::failure(importLog, log::Level::info, "A page preview was not rendered", rendered.error(),
                     {log::operation("render"), log::file(chapter)});
        co_return std::nullopt;
    }
    co_return std::move(rendered).value();
}

void PublicationPreview::finishRender(const std::string& key, const UUID& id) {
    auto found = pending_.find(key);
    if (found != pending_.end() && found->second.id == id) pending_.erase(found);
}

Task<std::optional<Bytes>> PublicationPreview::renderPage(RenderRequest request) {
    OffscreenPageSetup setup;
    setup.folder = request.folder;
    setup.typography = request.typography;
    setup.fixedLayout = request.fixedLayout;
    setup.paginated = request.page.has_value();
    setup.initialPageScript = request.page.has_value() || request.fixedLayout.has_value();
    setup.paginationScript = request.page.has_value();
    setup.lightAppearance = true;
    std::unique_ptr<OffscreenPage> page = pages_.makePage(setup);

    page->load(request.path);
    for (int sleeps = 0;;) {
        if (page->loadFailed()) co_return std::nullopt;  // dropped as it is, without stopping
        if (page->loadFinished()) break;
        co_await previewPause(100ms);
        if (++sleeps == 80) {
            if (page->loadFinished() && !page->loadFailed()) break;
            page->stopLoading();
            co_return std::nullopt;
        }
    }

    // The scripts only help the picture: a page where one fails is drawn as it is.
    const std::filesystem::path chapter = request.folder / request.path;
    const auto scriptFailed = [&](const std::exception_ptr& error, std::string_view what) {
        log::failure(importLog, log::Level::debug, what, error, {log::operation("render"), log::file(chapter)});
    };
    const Outcome<Json> lightened = co_await attempt(page->evaluate(preview_scripts::lightColorScheme));
    if (!lightened) scriptFailed(lightened.error(), "The preview's light colour scheme was not set");
    std::exception_ptr readinessError;
    for (int checks = 0; checks < 20; ++checks) {
        const Outcome<Json> answer = co_await attempt(page->evaluate(preview_scripts::renderReadiness));
        if (!answer) readinessError = answer.error();
        if (answer && answer.value().is_boolean() && answer.value().get<bool>()) break;
        co_await previewPause(100ms);
    }
    if (readinessError) scriptFailed(readinessError, "The preview's readiness check failed");

    if (request.page) {
        const Outcome<Json> laidOut = co_await attempt(page->evaluate(preview_scripts::layOut));
        if (!laidOut) scriptFailed(laidOut.error(), "The preview's pages were not laid out");
        page->showPage(*request.page);
        co_await previewPause(80ms);
    }
    co_return co_await page->snapshot(request.width);
}

Task<ChapterMeasurement> PublicationPreview::measure(std::filesystem::path folder, std::string path,
                                                     catalog::ReadingTypography typography,
                                                     std::optional<catalog::FixedPageLayout> fixedLayout,
                                                     bool background) {
    RenderRequest request{std::move(folder), std::move(path), std::move(typography), 0, fixedLayout, 0};
    if (!background) {
        // Counted before anything else, so render jobs reaching the front from now on hold back.
        measuring_ += 1;
        TaskHandle<ChapterMeasurement> measurement =
            spawn(executor_, readerMeasurement(measureTail_, std::move(request)));
        // The next measurement waits for this one to end; its outcome is this caller's.
        measureTail_ = spawn(executor_, [measurement]() -> Task<void> { (void)co_await attempt(measurement); });
        co_return co_await measurement;
    }

    TaskHandle<ChapterMeasurement> measurement = spawn(executor_, backgroundMeasurement(tail_, std::move(request)));
    // The next job waits for this one to end; its outcome is this caller's.
    tail_ = spawn(executor_, [measurement]() -> Task<std::optional<Bytes>> {
        (void)co_await attempt(measurement);
        co_return std::nullopt;
    });
    CancellationCallback onCancel(CancellationScope::current(), [measurement] { measurement.cancel(); });
    co_return co_await measurement;
}

Task<ChapterMeasurement> PublicationPreview::readerMeasurement(std::optional<TaskHandle<void>> previous,
                                                               RenderRequest request) {
    // The previous measurement's outcome is its own caller's.
    if (previous) (void)co_await attempt(*previous);
    Outcome<ChapterMeasurement> measured = co_await attempt(measureChapter(std::move(request)));
    measuring_ -= 1;
    co_return std::move(measured).value();  // or its error, for the caller
}

Task<ChapterMeasurement> PublicationPreview::backgroundMeasurement(std::optional<RenderJob> previous,
                                                                   RenderRequest request) {
    // The previous job's outcome is its own callers'.
    if (previous) (void)co_await attempt(*previous);
    while (measuring_ >= 1) co_await sleepFor(50ms);  // a cancelled sleep ends the measurement
    co_return co_await measureChapter(std::move(request));
}

Task<ChapterMeasurement> PublicationPreview::measureChapter(RenderRequest request) {
    OffscreenPageSetup setup;
    setup.folder = request.folder;
    setup.typography = request.typography;
    setup.fixedLayout = request.fixedLayout;
    setup.paginated = true;
    setup.initialPageScript = true;
    setup.paginationScript = true;
    setup.lightAppearance = false;
    std::unique_ptr<OffscreenPage> page = pages_.makePage(setup);

    Outcome<ChapterMeasurement> measured = co_await attempt(measureChapterOnPage(*page, request.path));
    page->stopLoading();
    co_return std::move(measured).value();  // or its error, for the caller
}

}  // namespace quillary::document_import
