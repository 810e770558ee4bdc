/*
 * Exposes the constants of VersionInfo.h; the combined text is built once, on first use, and its
 * reference stays valid.
 */
#include <string>

#include "VersionInfo.h"
#include "velk/cli/Version.h"

namespace velk::cli {

const std::string& VersionText() {
    static const std::string text = std::string(kProjectVersion) + " (commit " + kGitCommit + ")";
    return text;
}

const char* ProjectVersion() {
    return kProjectVersion;
}
const char* GitCommit() {
    return kGitCommit;
}

}  // namespace velk::cli
