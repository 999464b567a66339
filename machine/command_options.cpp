#include "machine/command_options.h"

#include <cstdlib>

namespace qhda {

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
