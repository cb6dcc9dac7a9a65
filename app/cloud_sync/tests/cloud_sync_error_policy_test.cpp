// The error policy: statuses, retries with back-off on virtual time, the batch budget.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/cloud_sync/tests/support/controller_fixture.h"

namespace quillary::cloud_sync {
namespace {

using cloud::CloudError;
using library_store::LibraryStore;

class CloudSyncErrorPolicyTest : public testing::ControllerFixture {
protected:
    void fail(CloudSyncController& controller, const std::exception_ptr& error) {
        onMain([&] { controller.handleSyncError(error); });
    }
    template <class E>
    void fail(CloudSyncController& controller, E error) {
        fail(controller, std::make_exception_ptr(std::move(error)));
    }
};

TEST_F(CloudSyncErrorPolicyTest, EachErrorHasItsStatusAndAllButConfigurationErrorsARetry) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        CloudSyncStatus status;
        bool retry;
    };
    const std::vector<Case> cases = {
        {"quota", std::make_exception_ptr(CloudError::quotaExceeded()), CloudSyncStatus::quotaExceeded, true},
        {"out of space", std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "write")),
         CloudSyncStatus::storageError, true},
        {"out of space in a file call",
         std::make_exception_ptr(
             std::filesystem::filesystem_error("copy", std::make_error_code(std::errc::no_space_on_device))),
         CloudSyncStatus::storageError, true},
        {"another file error", std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "open")),
         CloudSyncStatus::waiting, true},
        {"not authenticated", std::make_exception_ptr(CloudError::notAuthenticated()), CloudSyncStatus::unavailable,
         true},
        {"bad container", std::make_exception_ptr(CloudError::badContainer()), CloudSyncStatus::configurationError,
         false},
        {"missing entitlement", std::make_exception_ptr(CloudError::missingEntitlement()),
         CloudSyncStatus::configurationError, false},
        {"permission", std::make_exception_ptr(CloudError::permissionFailure()), CloudSyncStatus::configurationError,
         false},
        {"limit", std::make_exception_ptr(CloudError::limitExceeded()), CloudSyncStatus::waiting, true},
        {"conflict", std::make_exception_ptr(CloudError::fromCode(14)), CloudSyncStatus::waiting, true},
        {"unknown code", std::make_exception_ptr(CloudError::fromCode(4242)), CloudSyncStatus::waiting, true},
        {"anything else", std::make_exception_ptr(std::runtime_error("odd")), CloudSyncStatus::waiting, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        if (controller_) onMain([&] { controller_.reset(); });
        LibraryStore& store = syncStore(syncLibrary(1, true));
        CloudSyncController& controller = makeController(store);
        fail(controller, each.error);
        EXPECT_EQ(store.cloudStatus().get(), each.status);
        onMain([&] {
            EXPECT_TRUE(controller.failureInPass());
            EXPECT_EQ(controller.hasRetryTask(), each.retry);
            EXPECT_EQ(controller.retryDelay(), each.retry ? 10.0 : 5.0);
        });
    }
}

TEST_F(CloudSyncErrorPolicyTest, ARetryAfterCountsWhenItIsAtLeastTheDelay) {
    LibraryStore& store = syncStore(syncLibrary(1, true));
    CloudSyncController& controller = startedController(store);
    int passes = passes_;

    // 25 with 60 s at a delay of 5: the retry waits 60 s, the delay doubles.
    fail(controller, CloudError::quotaExceeded().withRetryAfter(60));
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::quotaExceeded);
    EXPECT_EQ(read([&] { return controller.retryDelay(); }), 10.0);
    advance(59.9);
    EXPECT_EQ(passes_, passes);
    advance(0.1);
    EXPECT_EQ(passes_, ++passes);
    EXPECT_FALSE(read([&] { return controller.hasRetryTask(); }));

    // Up to 20, then a retry-after of 3 s: the delay wins.
    fail(controller, CloudError::networkFailure());
    EXPECT_EQ(read([&] { return controller.retryDelay(); }), 20.0);
    fail(controller, CloudError::requestRateLimited().withRetryAfter(3));
    EXPECT_EQ(read([&] { return controller.retryDelay(); }), 40.0);
    advance(19.9);
    EXPECT_EQ(passes_, passes);  // the earlier retry (10 s) was replaced
    advance(0.1);
    EXPECT_EQ(passes_, ++passes);

    // A server's absurd retry-after waits a day at most.
    fail(controller, CloudError::serviceUnavailable().withRetryAfter(1e300));
    advance(CloudSyncController::longestRetryAfter);
    EXPECT_EQ(passes_, ++passes);
}

TEST_F(CloudSyncErrorPolicyTest, AMissingEntitlementKeepsTheEarlierRetryAndTheDelay) {
    LibraryStore& store = syncStore(syncLibrary(1, true));
    CloudSyncController& controller = startedController(store);
    int passes = passes_;
    fail(controller, CloudError::networkUnavailable());
    fail(controller, CloudError::networkUnavailable());
    const double delay = read([&] { return controller.retryDelay(); });
    fail(controller, CloudError::missingEntitlement());
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::configurationError);
    onMain([&] {
        EXPECT_TRUE(controller.failureInPass());
        EXPECT_TRUE(controller.hasRetryTask());
        EXPECT_EQ(controller.retryDelay(), delay);
    });
    // The retry planned before still fires (10 s: the second failure's delay).
    advance(10);
    EXPECT_EQ(passes_, ++passes);
}

TEST_F(CloudSyncErrorPolicyTest, AnErrorWhileSyncIsOffChangesNothing) {
    LibraryStore& store = syncStore(syncLibrary(1, false));
    CloudSyncController& controller = makeController(store);
    const CloudSyncStatus status = store.cloudStatus().get();
    for (const std::exception_ptr& error :
         {std::make_exception_ptr(CloudError::limitExceeded()), std::make_exception_ptr(CloudError::quotaExceeded()),
          std::make_exception_ptr(CloudError::missingEntitlement()),
          std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category()))}) {
        fail(controller, error);
    }
    EXPECT_EQ(store.cloudStatus().get(), status);
    onMain([&] {
        EXPECT_FALSE(controller.failureInPass());
        EXPECT_FALSE(controller.hasRetryTask());
        EXPECT_EQ(controller.retryDelay(), 5.0);
        EXPECT_EQ(controller.batchByteLimit(), 1'500'000);
    });

    // After the store is gone, too.
    LibraryStore& on = syncStore(syncLibrary(1, true));
    (void)on;
    onMain([&] { store_.reset(); });
    fail(controller, CloudError::quotaExceeded());
    onMain([&] {
        EXPECT_FALSE(controller.failureInPass());
        EXPECT_FALSE(controller.hasRetryTask());
    });
}

TEST_F(CloudSyncErrorPolicyTest, TheBudgetHalvesToTheFloorAndTheDelayDoublesToItsCap) {
    LibraryStore& store = syncStore(syncLibrary(1, true));
    CloudSyncController& controller = makeController(store);
    std::vector<std::int64_t> budgets;
    std::vector<double> waits;
    for (int n = 0; n < 8; ++n) {
        waits.push_back(read([&] { return controller.retryDelay(); }));
        fail(controller, CloudError::limitExceeded());
        budgets.push_back(read([&] { return controller.batchByteLimit(); }));
    }
    EXPECT_EQ(budgets, (std::vector<std::int64_t>{750'000, 375'000, 187'500, 93'750, 65'536, 65'536, 65'536, 65'536}));
    EXPECT_EQ(waits, (std::vector<double>{5, 10, 20, 40, 80, 160, 300, 300}));
    EXPECT_EQ(read([&] { return controller.retryDelay(); }), 300.0);
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::waiting);
}

TEST_F(CloudSyncErrorPolicyTest, AThrowingStartStepGoesToThePolicyAndIsRetried) {
    LibraryStore& store = syncStore(syncLibrary(1, true));
    CloudSyncController& controller = makeController(store);
    deviceA().failCall(cloud::CloudOperation::subscription, CloudError::networkFailure());
    run(controller.start());
    main_.runReady();
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::waiting);
    onMain([&] {
        EXPECT_FALSE(controller.isStarted());
        EXPECT_FALSE(controller.isStarting());
        EXPECT_TRUE(controller.hasRetryTask());
        EXPECT_TRUE(controller.hasContainer());
    });
    advance(5);
    EXPECT_TRUE(read([&] { return controller.isStarted(); }));
    EXPECT_EQ(passes_, 2);
}

}  // namespace
}  // namespace quillary::cloud_sync
