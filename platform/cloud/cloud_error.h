#pragma once

// The one error of the cloud database: a kind with the server's code number, the server's text,
// how long to wait before trying again, and on a conflicting save the server's copy of the record.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloud/records.h"

namespace quillary::cloud {

class CloudError : public std::exception {
public:
    // The value of each kind is its code number; `unknown` stands for any other code, which the
    // error keeps as it came (code()).
    enum class Kind : std::uint8_t {
        unknown = 0,
        internalError = 1,
        networkUnavailable = 3,  // no network, or a fetch that may not use the cellular network on one
        networkFailure = 4,
        badContainer = 5,
        serviceUnavailable = 6,
        requestRateLimited = 7,
        missingEntitlement = 8,
        notAuthenticated = 9,  // no usable account
        permissionFailure = 10,
        unknownItem = 11,  // no such record or subscription
        invalidArguments = 12,
        serverRecordChanged = 14,  // the server's copy is newer than the one saved over it
        assetFileNotFound = 16,    // an asset's file could not be read while saving
        changeTokenExpired = 21,   // fetch the feed again from its start
        batchRequestFailed = 22,   // not saved because another change of its atomic zone failed
        quotaExceeded = 25,
        zoneNotFound = 26,
        limitExceeded = 27,  // the request or a record is too large
    };

    static CloudError internalError(std::string message = {});
    static CloudError networkUnavailable(std::string message = {});
    static CloudError networkFailure(std::string message = {});
    static CloudError badContainer(std::string message = {});
    static CloudError serviceUnavailable(std::string message = {});
    static CloudError requestRateLimited(std::string message = {});
    static CloudError missingEntitlement(std::string message = {});
    static CloudError notAuthenticated(std::string message = {});
    static CloudError permissionFailure(std::string message = {});
    static CloudError unknownItem(std::string message = {});
    static CloudError invalidArguments(std::string message = {});
    // The server's copy travels with the error, with its current change tag.
    static CloudError serverRecordChanged(Record serverRecord, std::string message = {});
    static CloudError assetFileNotFound(std::string message = {});
    static CloudError changeTokenExpired(std::string message = {});
    static CloudError batchRequestFailed(std::string message = {});
    static CloudError quotaExceeded(std::string message = {});
    static CloudError zoneNotFound(std::string message = {});
    static CloudError limitExceeded(std::string message = {});
    // An error as a server reported it: a known code takes its kind, any other code (0, negative
    // or not listed) is kept with the kind `unknown`. A serverRecordChanged made here carries no
    // server record.
    static CloudError fromCode(std::int32_t code, std::string message = {},
                               std::optional<double> retryAfterSeconds = std::nullopt);

    // The same error, to be tried again no sooner than `seconds` from now.
    CloudError withRetryAfter(double seconds) const;

    Kind kind() const noexcept { return kind_; }
    std::int32_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return *message_; }
    std::optional<double> retryAfterSeconds() const noexcept { return retryAfter_; }
    // The server's copy on serverRecordChanged; null otherwise.
    const Record* serverRecord() const noexcept { return serverRecord_.get(); }

    // "Cloud error 14 (serverRecordChanged): <message>".
    const char* what() const noexcept override { return description_->c_str(); }

    friend bool operator==(const CloudError& a, const CloudError& b);

    // The name of a kind, for messages and test output.
    static const char* kindName(Kind kind) noexcept;

private:
    CloudError(Kind kind, std::int32_t code, std::string message);

    Kind kind_;
    std::int32_t code_;
    std::optional<double> retryAfter_;
    // Shared, so copying the error (as exceptions are) never allocates or throws.
    std::shared_ptr<const std::string> message_;
    std::shared_ptr<const std::string> description_;
    std::shared_ptr<const Record> serverRecord_;
};

}  // namespace quillary::cloud
