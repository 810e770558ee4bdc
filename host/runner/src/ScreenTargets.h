#pragma once
// Finds what a script step names on screen: the active UI element or scene object whose name,
// or whose path of names from its scene root ("A/B/C", or its last segments), is the name.
#include <string>

namespace velk::host {

enum class TargetOutcome { Found, None, Several, OffScreen };

/// The screen point (pixels, origin bottom left) at the centre of what `name` names: the centre
/// of a UI element's rectangle, or where the main camera sees a scene object. On anything but
/// Found, `error` says why (several matches are listed by path).
TargetOutcome FindScreenPoint(const std::string& name, double& x, double& y, std::string& error);

}  // namespace velk::host
