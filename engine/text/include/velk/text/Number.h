#pragma once
// Numbers written for files, protocols and logs: a decimal point whatever the process locale
// (printf's %f writes "0,5" under a German locale, which no reader of these texts takes).
#include <string>

namespace velk::text {

/// `value` rounded to `decimals` (0 to 17) digits after the point: FixedPoint(-0.5, 3) is
/// "-0.500"; "inf", "-inf" and "nan" for values that are not finite.
std::string FixedPoint(double value, int decimals);

}  // namespace velk::text
