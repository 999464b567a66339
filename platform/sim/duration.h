#pragma once
// Virtual time. One tick is 100 ns, the unit of every Windows time value (waits, timers, system time,
// interrupt time). The performance counter runs at 10 MHz, so its counts are ticks too.
#include <compare>
#include <cstdint>
#include <limits>

namespace sim {

using Ticks = int64_t;  // a point on a machine's clock: ticks since the machine booted

struct Duration {
    int64_t ticks = 0;
    constexpr auto operator<=>(const Duration&) const = default;
    constexpr Duration operator+(Duration other) const { return { ticks + other.ticks }; }
    constexpr Duration operator-(Duration other) const { return { ticks - other.ticks }; }
    constexpr Duration operator*(int64_t factor) const { return { ticks * factor }; }
};

constexpr Duration Ticks100ns(int64_t ticks) { return { ticks }; }
constexpr Duration Microseconds(int64_t us) { return { us * 10 }; }
constexpr Duration Milliseconds(int64_t ms) { return { ms * 10'000 }; }
constexpr Duration Seconds(int64_t s) { return { s * 10'000'000 }; }
constexpr double ToSeconds(Duration d) { return double(d.ticks) / 1e7; }

constexpr Ticks kNever = std::numeric_limits<Ticks>::max();

static_assert(Milliseconds(1).ticks == 10'000 && Seconds(5) == Milliseconds(5000));

}  // namespace sim
