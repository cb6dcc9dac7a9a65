/*
 * Acts out a cloud service from scripted answers. Each service call first goes through record,
 * which logs it and runs the onCall hook, and then through failIfScripted, which may throw. A call
 * that fails is therefore still in the log. Failures and confirmations must be queued before the
 * call that is to use them.
 */
#include "app/library_store/tests/support/recording_cloud_service.h"

#include <stdexcept>

namespace quillary::library_store::testing {

void RecordingCloudService::record(std::string operation, std::optional<UUID> bookID) {
    calls_.push_back(Call{std::move(operation), bookID});
    // The hook gets a reference into calls_, good only until the next recorded call or clearCalls.
    if (onCall) onCall(calls_.back());
}

void RecordingCloudService::failIfScripted(const std::string& operation) {
    for (auto entry = failures_.begin(); entry != failures_.end(); ++entry) {
        if (entry->first != operation) continue;
        // Copied out first, because erase destroys the entry. With failures queued for stop,
        // start, start, a start call takes the second entry and leaves the other two.
        std::exception_ptr error = entry->second;
        failures_.erase(entry);
        std::rethrow_exception(error);
    }
}

std::vector<std::string> RecordingCloudService::operations() const {
    std::vector<std::string> names;
    for (const Call& call : calls_) names.push_back(call.operation);
    return names;
}

void RecordingCloudService::failNext(const std::string& operation, std::exception_ptr error) {
    // The pointer must hold an exception, since std::rethrow_exception does not accept a null one.
    failures_.emplace_back(operation, std::move(error));
}

void RecordingCloudService::answerNextConfirmation(catalog::SyncAsset asset) { confirmations_.push_back(std::move(asset)); }

Task<void> RecordingCloudService::start() {
    record("start");
    failIfScripted("start");
    co_return;
}

Task<void> RecordingCloudService::stop() {
    record("stop");
    failIfScripted("stop");
    co_return;
}

Task<void> RecordingCloudService::syncNow() {
    record("syncNow");
    failIfScripted("syncNow");
    co_return;
}

Task<void> RecordingCloudService::refreshMetadata() {
    record("refreshMetadata");
    failIfScripted("refreshMetadata");
    if (refreshDuration.count() > 0) co_await sleepFor(refreshDuration);
}

void RecordingCloudService::scheduleDebouncedSync() {
    record("scheduleDebouncedSync");
    // Not a coroutine, so a scripted failure is thrown straight at the caller.
    failIfScripted("scheduleDebouncedSync");
}

void RecordingCloudService::setPriorityBook(UUID bookID) {
    record("setPriorityBook", bookID);
    failIfScripted("setPriorityBook");
}

Task<void> RecordingCloudService::eraseCloudData() {
    record("eraseCloudData");
    failIfScripted("eraseCloudData");
    co_return;
}

Task<catalog::SyncAsset> RecordingCloudService::confirmOriginalInCloud(catalog::Book book) {
    record("confirmOriginalInCloud", book.id);
    failIfScripted("confirmOriginalInCloud");
    // A scripted failure has already thrown by here, so it leaves the queued confirmations for
    // later calls.
    if (confirmations_.empty()) throw std::runtime_error("no confirmation scripted");
    catalog::SyncAsset asset = std::move(confirmations_.front());
    confirmations_.pop_front();
    co_return asset;
}

}  // namespace quillary::library_store::testing
