/*
 * Converts between Date and the system clock's time points by way of Unix time, and supplies the
 * one wall clock that the process shares.
 */
#include "base/date.h"

namespace quillary {

Date Date::fromSystemTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    double unixSeconds = duration<double>(time.time_since_epoch()).count();
    return fromUnixTime(unixSeconds);
}

std::chrono::system_clock::time_point Date::systemTime() const {
    using namespace std::chrono;
    // The cast cuts towards zero whatever is finer than a system clock tick.
    auto since = duration_cast<system_clock::duration>(duration<double>(unixTime()));
    return system_clock::time_point(since);
}

Date SystemClock::now() const { return Date::fromSystemTime(std::chrono::system_clock::now()); }

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

}  // namespace quillary
