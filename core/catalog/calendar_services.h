#pragma once

// Calendar arithmetic for periods and rule dates: start of day and moving a date by days, weeks,
// months or years in a time zone, as the person's calendar does it (wall-clock arithmetic, so a
// day across a daylight-saving change is 23 or 25 hours long). Backed by ICU, which stays out of
// this header. A value type: copies share one immutable time zone, and every computation makes
// its own ICU calendar, so a Calendar may be used from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"

namespace quillary::catalog {

enum class CalendarComponent : std::uint8_t {
    day,
    weekOfYear,  // seven days
    month,
    year,
};

class Calendar {
public:
    // The Gregorian calendar in the system's current time zone.
    static Calendar current();
    // The Gregorian calendar in the named time zone ("Europe/Berlin", "UTC"); nullopt for a name ICU does not know.
    static std::optional<Calendar> inTimeZone(std::string_view timeZoneID);

    const std::string& timeZoneID() const;

    // Local midnight of the day that holds `date` (the first instant of the day when midnight is skipped).
    // nullopt when the calendar cannot compute it.
    std::optional<Date> startOfDay(Date date) const;

    // `date` moved by `amount` of `component` without wrapping into larger components. nullopt when the
    // calendar cannot compute it: a date that is not finite or lies outside the calendar's range, an
    // amount beyond 32 bits, or a result outside the range.
    std::optional<Date> adding(CalendarComponent component, std::int64_t amount, Date date) const;

    friend bool operator==(const Calendar& a, const Calendar& b) { return a.timeZoneID() == b.timeZoneID(); }

    struct Zone;  // the shared immutable time zone

private:
    explicit Calendar(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}
    std::shared_ptr<const Zone> zone_;
};

}  // namespace quillary::catalog
