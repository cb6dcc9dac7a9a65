#pragma once

// A cloud service for the store's tests: it records every call in order and answers from a
// script (results and failures per operation). It stands in for the sync controller until that
// is built.

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/library_store/library_cloud_service.h"

namespace quillary::library_store::testing {

class RecordingCloudService final : public LibraryCloudService {
public:
    // One call: the operation's name and, for the per-book ones, the book.
    struct Call {
        std::string operation;  // "start", "stop", "syncNow", "refreshMetadata", "scheduleDebouncedSync",
                                // "setPriorityBook", "eraseCloudData", "confirmOriginalInCloud"
        std::optional<UUID> bookID;

        friend bool operator==(const Call&, const Call&) = default;
    };

    Task<void> start() override;
    Task<void> stop() override;
    Task<void> syncNow() override;
    Task<void> refreshMetadata() override;
    void scheduleDebouncedSync() override;
    void setPriorityBook(UUID bookID) override;
    Task<void> eraseCloudData() override;
    Task<catalog::SyncAsset> confirmOriginalInCloud(catalog::Book book) override;

    const std::vector<Call>& calls() const { return calls_; }
    // The operations called, in order.
    std::vector<std::string> operations() const;
    void clearCalls() { calls_.clear(); }

    // The next call of `operation` throws `error` (each scripted failure is used once, in order).
    void failNext(const std::string& operation, std::exception_ptr error);
    // The next confirmOriginalInCloud answers `asset` (in order); without one it throws.
    void answerNextConfirmation(catalog::SyncAsset asset);
    // How long refreshMetadata takes, on the clock of the executor it runs on.
    std::chrono::milliseconds refreshDuration{0};
    // Runs on every call, after it is recorded (for instance to change the store meanwhile).
    std::function<void(const Call&)> onCall;

private:
    void record(std::string operation, std::optional<UUID> bookID = std::nullopt);
    // Throws the scripted failure of the operation, if any.
    void failIfScripted(const std::string& operation);

    std::vector<Call> calls_;
    std::vector<std::pair<std::string, std::exception_ptr>> failures_;
    std::deque<catalog::SyncAsset> confirmations_;
};

}  // namespace quillary::library_store::testing
