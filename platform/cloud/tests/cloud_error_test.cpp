#include "platform/cloud/cloud_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quillary::cloud {
namespace cloud_error_test {
namespace {

using Kind = CloudError::Kind;

TEST(CloudErrorTest, EachFactoryCarriesTheServersCodeNumber) {
    struct Case {
        std::function<CloudError(std::string)> make;
        Kind kind;
        std::int32_t code;
    };
    const std::vector<Case> cases = {
        {CloudError::internalError, Kind::internalError, 1},
        {CloudError::networkUnavailable, Kind::networkUnavailable, 3},
        {CloudError::networkFailure, Kind::networkFailure, 4},
        {CloudError::badContainer, Kind::badContainer, 5},
        {CloudError::serviceUnavailable, Kind::serviceUnavailable, 6},
        {CloudError::requestRateLimited, Kind::requestRateLimited, 7},
        {CloudError::missingEntitlement, Kind::missingEntitlement, 8},
        {CloudError::notAuthenticated, Kind::notAuthenticated, 9},
        {CloudError::permissionFailure, Kind::permissionFailure, 10},
        {CloudError::unknownItem, Kind::unknownItem, 11},
        {CloudError::invalidArguments, Kind::invalidArguments, 12},
        {[](std::string message) { return CloudError::serverRecordChanged(Record(), std::move(message)); },
         Kind::serverRecordChanged, 14},
        {CloudError::assetFileNotFound, Kind::assetFileNotFound, 16},
        {CloudError::changeTokenExpired, Kind::changeTokenExpired, 21},
        {CloudError::batchRequestFailed, Kind::batchRequestFailed, 22},
        {CloudError::quotaExceeded, Kind::quotaExceeded, 25},
        {CloudError::zoneNotFound, Kind::zoneNotFound, 26},
        {CloudError::limitExceeded, Kind::limitExceeded, 27},
    };
    for (const Case& test : cases) {
        CloudError error = test.make("why");
        EXPECT_EQ(error.kind(), test.kind) << test.code;
        EXPECT_EQ(error.code(), test.code);
        EXPECT_EQ(error.message(), "why");
        EXPECT_FALSE(error.retryAfterSeconds());
        EXPECT_EQ(std::string(error.what()),
                  "Cloud error " + std::to_string(test.code) + " (" + CloudError::kindName(test.kind) + "): why");
        // A code read from a server gives the same error.
        EXPECT_EQ(CloudError::fromCode(test.code).kind(), test.kind);
    }
}

TEST(CloudErrorTest, UnknownCodesPassThroughUnchanged) {
    for (std::int32_t code : {0, 2, 13, 15, 20, 23, 99, -1, std::numeric_limits<std::int32_t>::max()}) {
        CloudError error = CloudError::fromCode(code, "server text", 12.5);
        EXPECT_EQ(error.kind(), Kind::unknown) << code;
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.message(), "server text");
        EXPECT_EQ(error.retryAfterSeconds(), 12.5);
        EXPECT_NE(std::string(error.what()).find(std::to_string(code)), std::string::npos);
    }
    EXPECT_EQ(std::string(CloudError::internalError().what()), "Cloud error 1 (internalError)");
}

TEST(CloudErrorTest, RetryAfterIsAWaitOfZeroOrMoreSeconds) {
    CloudError limited = CloudError::requestRateLimited().withRetryAfter(30);
    EXPECT_EQ(limited.kind(), Kind::requestRateLimited);
    EXPECT_EQ(limited.retryAfterSeconds(), 30.0);
    EXPECT_EQ(CloudError::serviceUnavailable().withRetryAfter(0).retryAfterSeconds(), 0.0);
    for (double nonsense : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(limited.withRetryAfter(nonsense).retryAfterSeconds()) << nonsense;
    }
    EXPECT_NE(limited, CloudError::requestRateLimited());
    EXPECT_EQ(limited, CloudError::requestRateLimited().withRetryAfter(30));
}

TEST(CloudErrorTest, AConflictCarriesTheServersRecordThroughCopies) {
    Record server("Note", RecordID{"n", ZoneID{"Z"}});
    server.set("text", std::string("theirs"));
    server.changeTag = "t7";
    CloudError conflict = CloudError::serverRecordChanged(server);
    CloudError thrown = conflict;
    try {
        throw thrown;
    } catch (const CloudError& caught) {
        ASSERT_NE(caught.serverRecord(), nullptr);
        EXPECT_EQ(*caught.serverRecord(), server);
        EXPECT_EQ(caught, conflict);
    }
    Record other = server;
    other.changeTag = "t8";
    EXPECT_NE(conflict, CloudError::serverRecordChanged(other));
    EXPECT_EQ(CloudError::fromCode(14).serverRecord(), nullptr);
    EXPECT_EQ(CloudError::unknownItem().serverRecord(), nullptr);
}

}  // namespace
}  // namespace cloud_error_test
}  // namespace quillary::cloud
