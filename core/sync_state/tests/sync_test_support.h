/*
 * Builds small fixtures for the sync tests: payload bytes, a state bound to one device, and a
 * value whose clock and history agree.
 */
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core/sync_state/library_sync_state.h"

namespace quillary::catalog::testing {

inline Bytes jsonBytes(std::string_view text) { return toBytes(text); }

// A fresh state writing as the given device.
inline LibrarySyncState stateOf(std::string device) {
    LibrarySyncState state = LibrarySyncState::create();
    state.deviceID = std::move(device);
    return state;
}

inline SyncValue valueOf(std::string_view data, std::int64_t counter, std::string device) {
    SyncValue value;
    value.data = toBytes(data);
    value.clock = SyncClock{counter, std::move(device)};
    // The device is read from the clock because the parameter has been moved from. Counter 3 and
    // "B" give {"B": 3}.
    value.history = VersionVector{{value.clock.device, counter}};
    return value;
}

}  // namespace quillary::catalog::testing
