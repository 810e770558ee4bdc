#include "velk/text/Number.h"

#include <algorithm>
#include <charconv>

namespace velk::text {

std::string FixedPoint(double value, int decimals) {
    char buffer[400];  // the largest double has 309 digits before the point
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                 std::clamp(decimals, 0, 17));
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string();
}

}  // namespace velk::text
