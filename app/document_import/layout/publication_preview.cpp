#include "app/document_import/layout/publication_preview.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/previews/preview_identity.h"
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
        try {
            value = co_await job;
        } catch (...) {
            // A job never fails; should one, its callers get nothing.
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
    if (previous) {
        try {
            (void)co_await *previous;
        } catch (...) {}
    }
    while (measuring_ > 0) {
        try {
            co_await sleepFor(50ms);
        } catch (...) {
            // The job is never cancelled; a failed sleep only means looking again.
        }
    }
    auto waiter = waiting_.find(key);
    if (waiter == waiting_.end() || waiter->second <= 0) {
        finishRender(key, id);
        co_return std::nullopt;
    }
    std::optional<Bytes> data;
    try {
        data = co_await renderPage(std::move(request));
    } catch (...) {
        data.reset();
    }
    finishRender(key, id);
    co_return data;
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
        try {
            co_await sleepFor(100ms);
        } catch (...) {}
        if (++sleeps == 80) {
            if (page->loadFinished() && !page->loadFailed()) break;
            page->stopLoading();
            co_return std::nullopt;
        }
    }

    try {
        (void)co_await page->evaluate(preview_scripts::lightColorScheme);
    } catch (...) {}
    for (int checks = 0; checks < 20; ++checks) {
        bool ready = false;
        try {
            Json answer = co_await page->evaluate(preview_scripts::renderReadiness);
            ready = answer.is_boolean() && answer.get<bool>();
        } catch (...) {}
        if (ready) break;
        try {
            co_await sleepFor(100ms);
        } catch (...) {}
    }

    if (request.page) {
        try {
            (void)co_await page->evaluate(preview_scripts::layOut);
        } catch (...) {}
        page->showPage(*request.page);
        try {
            co_await sleepFor(80ms);
        } catch (...) {}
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
        measureTail_ = spawn(executor_, [measurement]() -> Task<void> {
            try {
                (void)co_await measurement;
            } catch (...) {}
        });
        co_return co_await measurement;
    }

    TaskHandle<ChapterMeasurement> measurement = spawn(executor_, backgroundMeasurement(tail_, std::move(request)));
    tail_ = spawn(executor_, [measurement]() -> Task<std::optional<Bytes>> {
        try {
            (void)co_await measurement;
        } catch (...) {}
        co_return std::nullopt;
    });
    CancellationCallback onCancel(CancellationScope::current(), [measurement] { measurement.cancel(); });
    co_return co_await measurement;
}

Task<ChapterMeasurement> PublicationPreview::readerMeasurement(std::optional<TaskHandle<void>> previous,
                                                               RenderRequest request) {
    if (previous) {
        try {
            co_await *previous;
        } catch (...) {}
    }
    std::optional<ChapterMeasurement> result;
    std::exception_ptr error;
    try {
        result = co_await measureChapter(std::move(request));
    } catch (...) {
        error = std::current_exception();
    }
    measuring_ -= 1;
    if (error) std::rethrow_exception(error);
    co_return std::move(*result);
}

Task<ChapterMeasurement> PublicationPreview::backgroundMeasurement(std::optional<RenderJob> previous,
                                                                   RenderRequest request) {
    if (previous) {
        try {
            (void)co_await *previous;
        } catch (...) {}
    }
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

    std::optional<ChapterMeasurement> measurement;
    std::exception_ptr error;
    try {
        page->load(request.path);
        for (int sleeps = 0;;) {
            checkCancellation();
            if (page->loadFinished() || page->loadFailed()) break;
            co_await sleepFor(100ms);
            if (++sleeps == 80) break;
        }
        if (!page->loadFinished() || page->loadFailed()) throw ImportFailure::invalidText();

        for (int checks = 0; checks < 20; ++checks) {
            bool ready = false;
            try {
                Json answer = co_await page->evaluate(preview_scripts::measureReadiness);
                ready = answer.is_boolean() && answer.get<bool>();
            } catch (const Cancelled&) {
                throw;
            } catch (...) {}
            if (ready) break;
            co_await sleepFor(100ms);
        }

        Json answer = co_await page->evaluate(preview_scripts::measure);
        measurement = ChapterMeasurement::fromMessage(answer);
        if (!measurement) throw ImportFailure::invalidText();
    } catch (...) {
        error = std::current_exception();
    }
    page->stopLoading();
    if (error) std::rethrow_exception(error);
    co_return std::move(*measurement);
}

}  // namespace quillary::document_import
