#pragma once
// Option values the qhda-sim commands read alike: a Windows release by its name, and numbers within a
// range. Each command words its own usage message; a parse that fails changes nothing.
#include <optional>
#include <string>
#include <string_view>

#include "user/core/system_info.h"

namespace qhda {

// The release of a --windows name (sim::kWindowsVersions' names), or nullopt.
inline std::optional<sim::WindowsRelease> WindowsReleaseNamed(std::string_view name)
{
    for (const sim::WindowsVersion& v : sim::kWindowsVersions) {
        if (name == v.name) {
            return v.release;
        }
    }
    return std::nullopt;
}

// WindowsReleaseNamed, or `usage` (which does not return) told "--windows takes xp, ... or 10, not 'NAME'".
sim::WindowsRelease WindowsReleaseOrUsage(std::string_view name, void (*usage)(const std::string& problem));

// The whole text as an unsigned number as C writes it (0x prefix for hexadecimal) up to max, or nullopt.
std::optional<unsigned long> UnsignedNumber(const std::string& text, unsigned long max = 0xFFFFFFFFul);

// The whole text as a number (as strtod reads it) from min to max, or nullopt.
std::optional<double> NumberInRange(std::string_view text, double min, double max);

// NumberInRange for an option, or `usage` (which does not return) told "OPTION takes a number from MIN
// to MAX".
double NumberOrUsage(std::string_view text, double min, double max, const char* option,
                     void (*usage)(const std::string& problem));

}  // namespace qhda
