#pragma once

// The finish celebration without a display: the reader's moment (app/library_store FinishMoment)
// and the one task keyed by its id that announces the finish, waits 1.6 s on the executor's clock
// and then clears the moment. The card is app/library_views/finish_celebration_view.h.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/library_store/library_store.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/async/task_handle.h"

namespace quillary::library_views {

// Where the celebration posts its accessibility announcement. GTK 4.8 has no announcement, so the
// product's is silent; tests record.
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual void announce(const std::string& text) = 0;
};

class SilentAnnouncer final : public Announcer {
public:
    void announce(const std::string&) override {}
};

class RecordingAnnouncer final : public Announcer {
public:
    void announce(const std::string& text) override { announcements.push_back(text); }
    std::vector<std::string> announcements;
};

// "Finished. Finished books: %lld", localized.
std::string finishAnnouncement(std::int64_t count);
// "Finished books: %lld", localized.
std::string finishedBooksText(std::int64_t count);

class FinishCelebrationModel {
public:
    static constexpr std::chrono::milliseconds shownFor{1600};
    static constexpr std::chrono::milliseconds fadeOut{300};

    // `main`: the executor whose clock the wait runs on (the store's main executor).
    FinishCelebrationModel(Executor& main, Announcer& announcer);
    ~FinishCelebrationModel();
    FinishCelebrationModel(const FinishCelebrationModel&) = delete;
    FinishCelebrationModel& operator=(const FinishCelebrationModel&) = delete;

    // The reader's moment: a card while present. A new id cancels the running task and starts
    // another; an absent moment cancels it, and the card goes at once.
    const Property<std::optional<library_store::FinishMoment>>& moment() const { return moment_; }
    void setMoment(std::optional<library_store::FinishMoment> moment);

    // Whether the last clearing was the task's own after its wait (the card then eases out over
    // `fadeOut`); false when the reader cleared the moment (the card goes at once).
    bool clearedByTimeout() const { return clearedByTimeout_; }

private:
    Task<void> run(library_store::FinishMoment moment);

    Executor& main_;
    Announcer& announcer_;
    Property<std::optional<library_store::FinishMoment>> moment_;
    TaskHandle<void> task_;
    bool clearedByTimeout_ = false;
};

}  // namespace quillary::library_views
