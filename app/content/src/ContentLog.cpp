/*
 * Forwards content messages to the shared log, with one function for each severity level.
 */
#include "velk/app/content/ContentLog.h"

#include "velk/log/Log.h"

namespace velk::content {
void LogInfo(std::string_view text) { log::Info(text); }
void LogWarning(std::string_view text) { log::Warning(text); }
void LogError(std::string_view text) { log::Error(text); }
}  // namespace velk::content
