#include "machine/command_options.h"

#include <cstdlib>

namespace qhda {

sim::WindowsRelease WindowsReleaseOrUsage(std::string_view name, void (*usage)(const std::string& problem))
{
    const std::optional<sim::WindowsRelease> release = WindowsReleaseNamed(name);
    if (!release) {
        usage("--windows takes " + sim::WindowsReleaseNames() + ", not '" + std::string(name) + "'");
    }
    return release.value_or(sim::WindowsRelease::Seven);
}

std::optional<unsigned long> UnsignedNumber(const std::string& text, unsigned long max)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> NumberInRange(std::string_view text, double min, double max)
{
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || *end != '\0' || !(value >= min && value <= max)) {
        return std::nullopt;
    }
    return value;
}

double NumberOrUsage(std::string_view text, double min, double max, const char* option,
                     void (*usage)(const std::string& problem))
{
    const std::optional<double> value = NumberInRange(text, min, max);
    if (!value) {
        usage(std::string(option) + " takes a number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return value.value_or(min);
}

}  // namespace qhda
