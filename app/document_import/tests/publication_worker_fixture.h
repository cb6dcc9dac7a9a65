#pragma once

// The library worker with the shared off-screen renderer on a fake page, all on the test loop:
// measurements answer per chapter path, snapshots name the chapter and the page they show, and
// every page records its setup.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/layout/publication_preview.h"
#include "app/document_import/publication/web_publication.h"
#include "app/document_import/tests/test_support.h"
#include "base/async/manual_executor.h"
#include "base/json.h"
#include "platform/settings/user_defaults.h"

namespace quillary::document_import::testing {

struct RecordedPage {
    OffscreenPageSetup setup;
    std::string path;
    std::vector<std::int64_t> shownPages;
};

class ChapterPage final : public OffscreenPage {
public:
    ChapterPage(ManualExecutor& main, std::shared_ptr<RecordedPage> record, std::optional<Json> measureAnswer,
                std::function<void()> whileWorking)
        : main_(main),
          record_(std::move(record)),
          measureAnswer_(std::move(measureAnswer)),
          whileWorking_(std::move(whileWorking)) {}
    ~ChapterPage() override {
        if (timer_) main_.cancelTimer(timer_);
    }

    void load(const std::string& path) override {
        record_->path = path;
        auto finished = finished_;
        timer_ = main_.startTimer(main_.now() + std::chrono::milliseconds(20), [finished] { *finished = true; });
    }
    bool loadFinished() const override { return *finished_; }
    bool loadFailed() const override { return false; }
    Task<Json> evaluate(std::string script) override {
        if (script == preview_scripts::renderReadiness || script == preview_scripts::measureReadiness)
            co_return Json(true);
        if (script == preview_scripts::measure) {
            if (whileWorking_) whileWorking_();
            if (!measureAnswer_) co_return Json();
            co_return *measureAnswer_;
        }
        co_return Json();
    }
    void showPage(std::int64_t offset) override { record_->shownPages.push_back(offset); }
    Task<std::optional<Bytes>> snapshot(double width) override {
        if (whileWorking_) whileWorking_();
        co_await sleepFor(std::chrono::milliseconds(30));
        std::string shown = record_->shownPages.empty() ? "start" : std::to_string(record_->shownPages.back());
        co_return toBytes("png " + record_->path + " " + shown + " " + std::to_string(static_cast<int>(width)));
    }
    void stopLoading() override {}

private:
    ManualExecutor& main_;
    std::shared_ptr<RecordedPage> record_;
    std::optional<Json> measureAnswer_;
    std::function<void()> whileWorking_;
    std::shared_ptr<bool> finished_ = std::make_shared<bool>(false);
    TimerService::TimerID timer_ = 0;
};

class ChapterPages final : public OffscreenPageFactory {
public:
    explicit ChapterPages(ManualExecutor& main) : main_(main) {}
    std::unique_ptr<OffscreenPage> makePage(const OffscreenPageSetup& setup) override {
        auto record = std::make_shared<RecordedPage>();
        record->setup = setup;
        made.push_back(record);
        std::optional<Json> answer;
        // The chapter path is known only once the page loads; answers are looked up by the order
        // of measured chapters instead, which is the publication's order.
        if (nextAnswer < answers.size()) answer = answers[nextAnswer++];
        return std::make_unique<ChapterPage>(main_, record, std::move(answer), whileWorking);
    }

    std::vector<Json> answers;  // the measurements of the next measured pages, in turn
    std::size_t nextAnswer = 0;
    std::function<void()> whileWorking;  // runs inside each measurement and snapshot
    std::vector<std::shared_ptr<RecordedPage>> made;

private:
    ManualExecutor& main_;
};

class PublicationWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { PublicationPreview::setShared(&preview_); }
    void TearDown() override { PublicationPreview::setShared(nullptr); }

    // Runs the task on the loop, moving the virtual clock while it waits for a timer.
    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(main_, std::move(task));
        const auto limit = main_.elapsed() + std::chrono::minutes(10);
        while (!handle.isDone() && main_.elapsed() < limit) {
            if (main_.runReady() == 0 && !handle.isDone()) main_.advance(std::chrono::milliseconds(10));
        }
        if (!handle.isDone()) throw std::runtime_error("the task did not end within ten virtual minutes");
        return handle.result();
    }
    void onWorker(const std::function<void(LibraryFileWorker::State&)>& change) {
        run(runOnActor(worker_.actor(), [&] { change(worker_.state()); }));
    }
    // Changes the worker's state from inside a rendering, as another operation would.
    void changeWhileWorking(std::function<void(LibraryFileWorker::State&)> change) {
        pages_.whileWorking = [this, change] {
            spawn(main_, runOnActor(worker_.actor(), [this, change] { change(worker_.state()); }));
            pages_.whileWorking = nullptr;
        };
    }

    catalog::Book bookWith(catalog::BookFormat format, const std::vector<WebPublication::Chapter>& chapters) {
        catalog::Book book;
        book.id = UUID::random();
        book.format = format;
        book.pageCount = 100;
        WebPublication publication;
        publication.chapters = chapters;
        publication.layoutMetadataVersion = WebPublication::currentLayoutMetadataVersion;
        std::filesystem::create_directories(root_ / "Books");
        writePublicationIndex(publicationIndexFile(root_, book.id), publication);
        for (const auto& chapter : chapters)
            writeBytes(worker_.bookFolder(book.id) / chapter.path, toBytes("<p>" + chapter.title + "</p>"));
        return book;
    }
    static Json measurement(const std::string& text) { return json::parse(text); }

    TemporaryFolder folder_;
    const std::filesystem::path root_ = folder_.path() / "Library";
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<RecordingDocumentServices> services_ = std::make_shared<RecordingDocumentServices>();
    ManualExecutor main_;
    LibraryFileWorker worker_{root_, services_, defaults_, main_};
    ChapterPages pages_{main_};
    PublicationPreview preview_{main_, pages_};
};

}  // namespace quillary::document_import::testing
