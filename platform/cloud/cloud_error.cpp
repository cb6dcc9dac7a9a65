/*
 * Builds cloud errors and the text they print. The factories and fromCode all end in the one
 * private constructor, which formats the description once, so what() only returns a stored
 * pointer. The retry wait and the server's record are set on the object after that; they count in
 * equality but do not appear in the text.
 */
#include "platform/cloud/cloud_error.h"

#include <cmath>

namespace quillary::cloud {

namespace {

// The kinds fromCode can recognise by number. A kind left out here still compiles, but its code
// then comes back as `unknown`, so a new enumerator needs an entry here as well as in kindName.
constexpr CloudError::Kind knownKinds[] = {
    CloudError::Kind::internalError,      CloudError::Kind::networkUnavailable, CloudError::Kind::networkFailure,
    CloudError::Kind::badContainer,       CloudError::Kind::serviceUnavailable, CloudError::Kind::requestRateLimited,
    CloudError::Kind::missingEntitlement, CloudError::Kind::notAuthenticated,   CloudError::Kind::permissionFailure,
    CloudError::Kind::unknownItem,        CloudError::Kind::invalidArguments,   CloudError::Kind::serverRecordChanged,
    CloudError::Kind::assetFileNotFound,  CloudError::Kind::changeTokenExpired, CloudError::Kind::batchRequestFailed,
    CloudError::Kind::quotaExceeded,      CloudError::Kind::zoneNotFound,       CloudError::Kind::limitExceeded,
};

// Code 26 without a message gives "Cloud error 26 (zoneNotFound)"; code 99 with "busy" gives
// "Cloud error 99 (unknown): busy".
std::string describeCloudError(CloudError::Kind kind, std::int32_t code, const std::string& message) {
    std::string text = "Cloud error " + std::to_string(code) + " (" + CloudError::kindName(kind) + ")";
    if (!message.empty()) text += ": " + message;
    return text;
}

}  // namespace

// Relies on message_ being declared before description_: members are initialised in declaration
// order, and the description reads *message_ because the parameter has already been moved from.
CloudError::CloudError(Kind kind, std::int32_t code, std::string message)
    : kind_(kind),
      code_(code),
      message_(std::make_shared<const std::string>(std::move(message))),
      description_(std::make_shared<const std::string>(describeCloudError(kind, code, *message_))) {}

#define QUILLARY_CLOUD_ERROR_FACTORY(name)                                                        \
    CloudError CloudError::name(std::string message) {                                            \
        return CloudError(Kind::name, static_cast<std::int32_t>(Kind::name), std::move(message)); \
    }
QUILLARY_CLOUD_ERROR_FACTORY(internalError)
QUILLARY_CLOUD_ERROR_FACTORY(networkUnavailable)
QUILLARY_CLOUD_ERROR_FACTORY(networkFailure)
QUILLARY_CLOUD_ERROR_FACTORY(badContainer)
QUILLARY_CLOUD_ERROR_FACTORY(serviceUnavailable)
QUILLARY_CLOUD_ERROR_FACTORY(requestRateLimited)
QUILLARY_CLOUD_ERROR_FACTORY(missingEntitlement)
QUILLARY_CLOUD_ERROR_FACTORY(notAuthenticated)
QUILLARY_CLOUD_ERROR_FACTORY(permissionFailure)
QUILLARY_CLOUD_ERROR_FACTORY(unknownItem)
QUILLARY_CLOUD_ERROR_FACTORY(invalidArguments)
QUILLARY_CLOUD_ERROR_FACTORY(assetFileNotFound)
QUILLARY_CLOUD_ERROR_FACTORY(changeTokenExpired)
QUILLARY_CLOUD_ERROR_FACTORY(batchRequestFailed)
QUILLARY_CLOUD_ERROR_FACTORY(quotaExceeded)
QUILLARY_CLOUD_ERROR_FACTORY(zoneNotFound)
QUILLARY_CLOUD_ERROR_FACTORY(limitExceeded)
#undef QUILLARY_CLOUD_ERROR_FACTORY

CloudError CloudError::serverRecordChanged(Record serverRecord, std::string message) {
    CloudError error(Kind::serverRecordChanged, static_cast<std::int32_t>(Kind::serverRecordChanged),
                     std::move(message));
    error.serverRecord_ = std::make_shared<const Record>(std::move(serverRecord));
    return error;
}

CloudError CloudError::fromCode(std::int32_t code, std::string message, std::optional<double> retryAfterSeconds) {
    Kind kind = Kind::unknown;
    for (Kind known : knownKinds) {
        // Compares as 32-bit numbers instead of casting the code to Kind, which holds 8 bits: 257
        // would turn into 1 and pass for internalError.
        if (static_cast<std::int32_t>(known) == code) kind = known;
    }
    CloudError error(kind, code, std::move(message));
    if (retryAfterSeconds) error = error.withRetryAfter(*retryAfterSeconds);
    return error;
}

CloudError CloudError::withRetryAfter(double seconds) const {
    // The copy shares its texts and record with this error. A rejected value also clears a wait
    // set earlier: 30 followed by -1 leaves none, while 0 is kept.
    CloudError copy = *this;
    // A wait that is no number or below zero is no wait.
    copy.retryAfter_ = std::isfinite(seconds) && seconds >= 0 ? std::optional<double>(seconds) : std::nullopt;
    return copy;
}

bool operator==(const CloudError& a, const CloudError& b) {
    // Copies of one error share the record pointer and two absent records are both null, so the
    // pointer test settles those; otherwise both must exist and match by value. The description is
    // not compared because it follows from kind, code and message.
    auto sameRecord = [](const Record* x, const Record* y) { return x == y || (x && y && *x == *y); };
    return a.kind_ == b.kind_ && a.code_ == b.code_ && *a.message_ == *b.message_ && a.retryAfter_ == b.retryAfter_ &&
           sameRecord(a.serverRecord(), b.serverRecord());
}

const char* CloudError::kindName(Kind kind) noexcept {
    // There is no default case, so compilers that check enum switches can point out a missing
    // kind; the return after it serves values that are no enumerator.
    switch (kind) {
        case Kind::unknown: return "unknown";
        case Kind::internalError: return "internalError";
        case Kind::networkUnavailable: return "networkUnavailable";
        case Kind::networkFailure: return "networkFailure";
        case Kind::badContainer: return "badContainer";
        case Kind::serviceUnavailable: return "serviceUnavailable";
        case Kind::requestRateLimited: return "requestRateLimited";
        case Kind::missingEntitlement: return "missingEntitlement";
        case Kind::notAuthenticated: return "notAuthenticated";
        case Kind::permissionFailure: return "permissionFailure";
        case Kind::unknownItem: return "unknownItem";
        case Kind::invalidArguments: return "invalidArguments";
        case Kind::serverRecordChanged: return "serverRecordChanged";
        case Kind::assetFileNotFound: return "assetFileNotFound";
        case Kind::changeTokenExpired: return "changeTokenExpired";
        case Kind::batchRequestFailed: return "batchRequestFailed";
        case Kind::quotaExceeded: return "quotaExceeded";
        case Kind::zoneNotFound: return "zoneNotFound";
        case Kind::limitExceeded: return "limitExceeded";
    }
    return "unknown";
}

}  // namespace quillary::cloud
