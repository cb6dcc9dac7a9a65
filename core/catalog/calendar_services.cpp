/*
 * Finds the start of a day and moves dates by calendar units through ICU's Gregorian calendar. A
 * date is first split into whole milliseconds, which ICU computes with, and a fraction of a second
 * kept aside. Each computation sets up a fresh ICU calendar from the shared time zone, and results
 * are checked against the range before they become dates again. Failures along the way come back
 * as nullopt.
 */
#include "core/catalog/calendar_services.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>

namespace quillary::catalog {

// The id is converted to UTF-8 once, so `timeZoneID` can answer a reference that lives as long as
// the zone.
struct Calendar::Zone {
    std::unique_ptr<const icu::TimeZone> timeZone;
    std::string id;
};

namespace {

// ICU keeps dates within about ±5.8 million years and quietly clamps or wraps beyond; stay well inside.
constexpr double largestMillis = 1.8e17;

constexpr double millisPerSecond = 1000;
constexpr double millisPerDay = 86400000;

// A date split into whole Unix milliseconds (exact for whole seconds) and the fraction of a second.
struct SplitDate {
    double millis;
    double fraction;
};

std::optional<SplitDate> split(Date date) {
    double seconds = date.secondsSinceReferenceDate;
    if (!std::isfinite(seconds)) return std::nullopt;
    // Rounding down keeps the fraction from 0 up to 1 for dates before the reference date too:
    // -0.25 seconds splits into -1 and 0.75.
    double whole = std::floor(seconds);
    double millis = (whole + Date::unixTimeOfReferenceDate) * millisPerSecond;
    if (!(std::fabs(millis) < largestMillis)) return std::nullopt;
    return SplitDate{millis, seconds - whole};
}

std::optional<Date> dateFromMillis(double millis, double fraction) {
    if (!std::isfinite(millis) || !(std::fabs(millis) < largestMillis)) return std::nullopt;
    return Date(millis / millisPerSecond - Date::unixTimeOfReferenceDate + fraction);
}

// The ICU calendar takes its own copy of the zone, so setting it up leaves the shared one
// unchanged. Null stands for any ICU failure.
std::unique_ptr<icu::Calendar> makeCalendar(const icu::TimeZone& timeZone, double millis) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(timeZone, status);
    if (U_FAILURE(status)) return nullptr;
    calendar->setTime(millis, status);
    if (U_FAILURE(status)) return nullptr;
    return calendar;
}

UCalendarDateFields icuField(CalendarComponent component) {
    switch (component) {
        case CalendarComponent::day: return UCAL_DATE;
        case CalendarComponent::weekOfYear: return UCAL_WEEK_OF_YEAR;
        case CalendarComponent::month: return UCAL_MONTH;
        case CalendarComponent::year: return UCAL_YEAR;
    }
    return UCAL_DATE;
}

// An upper bound of one unit's length, to refuse amounts whose result would leave the range
// before ICU computes (and silently wraps) it.
double longestUnitMillis(CalendarComponent component) {
    // The extra hour covers a span in which the clocks go back, such as a day of 25 hours.
    switch (component) {
        case CalendarComponent::day: return millisPerDay + 3600000;
        case CalendarComponent::weekOfYear: return 7 * millisPerDay + 3600000;
        case CalendarComponent::month: return 31 * millisPerDay + 3600000;
        case CalendarComponent::year: return 366 * millisPerDay + 3600000;
    }
    return 366 * millisPerDay;
}

// Takes ownership of the pointer, which must not be null because its id is read at once.
std::shared_ptr<const Calendar::Zone> makeZone(icu::TimeZone* timeZone) {
    auto zone = std::make_shared<Calendar::Zone>();
    zone->timeZone.reset(timeZone);
    icu::UnicodeString id;
    timeZone->getID(id);
    id.toUTF8String(zone->id);
    return zone;
}

}  // namespace

Calendar Calendar::current() { return Calendar(makeZone(icu::TimeZone::createDefault())); }

std::optional<Calendar> Calendar::inTimeZone(std::string_view timeZoneID) {
    if (timeZoneID.size() > 256) return std::nullopt;  // no zone has such a name
    auto id = icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneID.data(), static_cast<std::int32_t>(timeZoneID.size())));
    std::unique_ptr<icu::TimeZone> timeZone(icu::TimeZone::createTimeZone(id));
    // ICU answers an unrecognised name with its "unknown" zone instead of null, so that zone has
    // to be tested for as well.
    if (!timeZone || *timeZone == icu::TimeZone::getUnknown()) return std::nullopt;
    return Calendar(makeZone(timeZone.release()));
}

const std::string& Calendar::timeZoneID() const { return zone_->id; }

std::optional<Date> Calendar::startOfDay(Date date) const {
    auto parts = split(date);
    if (!parts) return std::nullopt;
    auto calendar = makeCalendar(*zone_->timeZone, parts->millis);
    if (!calendar) return std::nullopt;
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    // Setting fields only records them; ICU works out the instant in `getTime`, once all four are
    // zero.
    UErrorCode status = U_ZERO_ERROR;
    double millis = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return dateFromMillis(millis, 0);
}

std::optional<Date> Calendar::adding(CalendarComponent component, std::int64_t amount, Date date) const {
    // ICU's `add` takes a 32-bit amount, so the range is checked before the cast below could
    // change the value.
    if (amount < std::numeric_limits<std::int32_t>::min() || amount > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    auto parts = split(date);
    if (!parts) return std::nullopt;
    // The estimate overstates the distance on purpose. Ten million years come to about 3.2e17
    // milliseconds, above the limit of 1.8e17, and are refused; one million come to about 3.2e16
    // and pass for a present-day date.
    double estimate = parts->millis + static_cast<double>(amount) * longestUnitMillis(component);
    if (!(std::fabs(estimate) < largestMillis)) return std::nullopt;
    auto calendar = makeCalendar(*zone_->timeZone, parts->millis);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // A day the target month lacks is pinned to that month's last day: 31 January plus one month
    // gives 28 or 29 February.
    calendar->add(icuField(component), static_cast<std::int32_t>(amount), status);
    if (U_FAILURE(status)) return std::nullopt;
    double millis = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    // The fraction set aside by `split` is put back, so moving a date keeps its part of a second,
    // whereas `startOfDay` passes 0 to drop it.
    return dateFromMillis(millis, parts->fraction);
}

}  // namespace quillary::catalog
