#include "app/library_views/model/finish_celebration_model.h"

#include <utility>

#include "base/async/cancellation.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

std::string finishAnnouncement(std::int64_t count) {
    return ui::pluralFormat("Finished. Finished books: %lld", "Finished. Finished books: %lld", count);
}

std::string finishedBooksText(std::int64_t count) {
    return ui::pluralFormat("Finished books: %lld", "Finished books: %lld", count);
}

FinishCelebrationModel::FinishCelebrationModel(Executor& main, Announcer& announcer)
    : main_(main), announcer_(announcer) {}

FinishCelebrationModel::~FinishCelebrationModel() { task_.cancel(); }

void FinishCelebrationModel::setMoment(std::optional<library_store::FinishMoment> moment) {
    const std::optional<UUID> previousID = moment_.get() ? std::optional(moment_.get()->id) : std::nullopt;
    const std::optional<UUID> nextID = moment ? std::optional(moment->id) : std::nullopt;
    if (previousID != nextID) {
        // The task belongs to the moment it was started for: a newer one or none stops it.
        task_.cancel();
        task_ = {};
        if (moment) task_ = spawn(main_, run(*moment));
    }
    clearedByTimeout_ = false;
    moment_ = std::move(moment);
}

Task<void> FinishCelebrationModel::run(library_store::FinishMoment moment) {
    checkCancellation();  // cancelled before it began: the model may be gone
    announcer_.announce(finishAnnouncement(moment.count));
    // Throws Cancelled when a newer moment, an unmarking or the reader going away cancelled it.
    co_await sleepFor(shownFor);
    if (!moment_.get() || moment_.get()->id != moment.id) co_return;
    clearedByTimeout_ = true;
    moment_ = std::nullopt;
}

}  // namespace quillary::library_views
