#pragma once
// Reading the arguments that several steps share: seconds, screen points, targets, frames.
#include <string>

#include "velk/host/runner/ScriptRunner.h"

namespace velk::host {

/// The longest time a step may name, in seconds.
constexpr double kMaxStepSeconds = 86400.0;

/// A finite number.
bool IsNumber(const Json& v);

/// [x, y] in screen pixels (origin bottom left).
bool ReadPoint(const Json& v, double& x, double& y);

/// A point: [x, y] in screen pixels, or the name or path of what to touch (its centre). On
/// BadLine `error` says why, naming the argument as `what`.
StepStatus ReadTarget(const Json& v, double& x, double& y, const char* what, std::string& error);

/// The optional "frames" of `d`, 1..3600 (`fallback` when it is missing).
bool ReadFrames(const Json& d, int& n, int fallback);

}  // namespace velk::host
