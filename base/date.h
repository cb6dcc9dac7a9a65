#pragma once

#include <chrono>
#include <compare>
#include <memory>

namespace quillary {

// A point in time as seconds since 2001-01-01 00:00:00 UTC (Unix time 978307200),
// the form every stored and exchanged record uses.
struct Date {
    static constexpr double unixTimeOfReferenceDate = 978307200.0;

    double secondsSinceReferenceDate = 0;

    constexpr Date() = default;
    constexpr explicit Date(double seconds) : secondsSinceReferenceDate(seconds) {}

    static constexpr Date fromUnixTime(double unixSeconds) { return Date(unixSeconds - unixTimeOfReferenceDate); }
    constexpr double unixTime() const { return secondsSinceReferenceDate + unixTimeOfReferenceDate; }

    static Date fromSystemTime(std::chrono::system_clock::time_point time);
    std::chrono::system_clock::time_point systemTime() const;

    constexpr Date addingSeconds(double seconds) const { return Date(secondsSinceReferenceDate + seconds); }
    constexpr double secondsSince(Date other) const { return secondsSinceReferenceDate - other.secondsSinceReferenceDate; }

    friend constexpr auto operator<=>(Date, Date) = default;
    friend constexpr bool operator==(Date, Date) = default;
};

// The source of "now". Code that asks for the current time takes a Clock so tests can pin it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;

    // The process-wide wall clock.
    static const Clock& system();
};

class SystemClock final : public Clock {
public:
    Date now() const override;
};

// A clock that reads whatever a test sets.
class FixedClock final : public Clock {
public:
    explicit FixedClock(Date now) : now_(now) {}
    Date now() const override { return now_; }
    void set(Date now) { now_ = now; }
    void advance(double seconds) { now_ = now_.addingSeconds(seconds); }

private:
    Date now_;
};

}  // namespace quillary
