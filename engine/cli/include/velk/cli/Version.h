#pragma once
// The version of this build: the project version and the git commit it was built from.
#include <string>

namespace velk::cli {

/// "0.1.0 (commit 1a2b3c4d5e6f)"; "(commit unknown)" when the build had no git checkout.
const std::string& VersionText();
/// "0.1.0".
const char* ProjectVersion();
/// The short commit id, or "unknown".
const char* GitCommit();

}  // namespace velk::cli
