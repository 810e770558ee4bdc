/*
 * Turns the JSON arguments of steps into checked numbers, so that handlers can refuse a line
 * before acting on it. ReadTarget sends a string to the screen lookup and anything else to
 * ReadPoint, which relies on IsNumber for both coordinates.
 */
#include "StepArgs.h"

#include <cmath>

#include "ScreenTargets.h"

namespace velk::host {

bool IsNumber(const Json& v) {
    return v.is_number() && std::isfinite(v.get<double>());
}

bool ReadPoint(const Json& v, double& x, double& y) {
    if (!v.is_array() || v.size() != 2 || !IsNumber(v[0]) || !IsNumber(v[1])) return false;
    x = v[0].get<double>();
    y = v[1].get<double>();
    // x and y are already written when the range is tested, so a caller may use them only after a
    // true result.
    return std::abs(x) <= 1e6 && std::abs(y) <= 1e6;
}

StepStatus ReadTarget(const Json& v, double& x, double& y, const char* what, std::string& error) {
    if (v.is_string()) {
        if (FindScreenPoint(v.get<std::string>(), x, y, error) == TargetOutcome::Found)
            return StepStatus::Ok;
        return StepStatus::BadLine;
    }
    if (ReadPoint(v, x, y)) return StepStatus::Ok;
    error = std::string(what) + " must be [x, y] in screen pixels or the name of an element";
    return StepStatus::BadLine;
}

bool ReadFrames(const Json& d, int& n, int fallback) {
    n = fallback;
    if (!d.contains("frames")) return true;
    const Json& frames = d["frames"];
    // Compared as long long before narrowing, so a count beyond int is refused instead of wrapping
    // into the range.
    if (!frames.is_number_integer() || frames.get<long long>() < 1 ||
        frames.get<long long>() > 3600)
        return false;
    n = static_cast<int>(frames.get<long long>());
    return true;
}

}  // namespace velk::host
