#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/date.h"
#include "base/uuid.h"

namespace quillary::catalog::testing {

// A UTC instant from calendar fields.
inline Date utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
    using namespace std::chrono;
    sys_days days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    return Date::fromSystemTime(days + hours{hour} + minutes{minute} + seconds{second});
}

// An id whose text ends in the given byte, so id order is the order of n.
inline UUID idNumber(std::uint8_t n) {
    UUID::Bytes bytes{};
    bytes[15] = n;
    return UUID(bytes);
}

}  // namespace quillary::catalog::testing
