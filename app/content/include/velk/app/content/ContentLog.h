#pragma once
// Log lines of the content catalogue, in one place so the sink can follow the SDK log.
#include <string_view>

namespace velk::content {
void LogInfo(std::string_view text);
void LogWarning(std::string_view text);
void LogError(std::string_view text);
}  // namespace velk::content
