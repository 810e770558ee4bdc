/*
 * Builds rich-text log lines from a source tag, a class name and a message, then logs or throws
 * them. The Write methods differ only in level and share WriteAt, which also tells the log where
 * the header ends. The Raise methods put the text of FormatLine into an exception, whatever log
 * level is enabled.
 */
#include "velk/base/VelkDebug.h"

#include "velk/log/Log.h"

namespace velk {

std::string_view VelkDebugDll::TagText(DebugSource source) {
    switch (source) {
        case DebugSource::Debug:
            return "<color=orange>[Debug]</color> ";
        case DebugSource::App:
            return "<color=green>[VeLK-App]</color> ";
        case DebugSource::API:
            return "<color=aqua>[VeLK-API]</color> ";
        case DebugSource::SDK:
            return "<color=blue>[VeLK-SDK]</color> ";
    }
    // Reached only by a value outside the enumerators; it gets the debug tag without colour.
    return "[Debug] ";
}

std::string VelkDebugDll::Prefix(DebugSource source) {
    std::string out = "<b>";
    out += TagText(source);
    out += "</b>";
    return out;
}

// Takes the class name from the caller's file name: src/ui/Panel.test.cpp loses its folders and
// everything from the first dot, which leaves Panel. Both kinds of slash count as separators.
std::string VelkDebugDll::CurrentClass(const char* callerFile) {
    // A string_view must not be built from a null pointer, so null becomes empty text.
    std::string_view file = callerFile ? callerFile : "";
    size_t slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    size_t dot = file.find('.');
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    // This covers a null path, a path that ends in a slash and a name that starts with a dot.
    if (file.empty()) return "{NoClass}";
    std::string out = "<i><color=grey>(";
    out += file;
    out += ")</color></i>";
    return out;
}

std::string VelkDebugDll::FormatLine(std::string_view message, DebugSource source,
                                     const char* callerFile) {
    std::string line = Prefix(source);
    line += CurrentClass(callerFile);
    line += ": ";
    line += message;
    return line;
}

// Gives the source name without markup, for sinks that do not want the rich-text tag.
std::string_view VelkDebugDll::SourceName(DebugSource source) {
    switch (source) {
        case DebugSource::Debug:
            return "Debug";
        case DebugSource::App:
            return "VeLK-App";
        case DebugSource::API:
            return "VeLK-API";
        case DebugSource::SDK:
            return "VeLK-SDK";
    }
    return "Debug";
}

void VelkDebugDll::WriteAt(log::Level level, std::string_view message, DebugSource source,
                           const char* callerFile) {
    // Checked first, so a disabled level costs no string building.
    if (!log::Enabled(level)) return;
    // The line as the formatter builds it; the sinks learn where its rich-text header ends.
    std::string line = Prefix(source);
    // The offsets are taken while the line grows, so the pieces must be added in this order, the
    // same as in FormatLine. For App and Foo.cpp the prefix is 39 characters, the class part 32
    // and the colon with its space 2, so tag is 39, header is 73 and the message starts at index
    // 73.
    const size_t tag = line.size();
    line += CurrentClass(callerFile);
    line += ": ";
    const size_t header = line.size();
    line += message;
    log::Write(level, line, header, tag, SourceName(source));
}
void VelkDebugDll::WriteDebug(std::string_view message, DebugSource source,
                              const char* callerFile) {
    WriteAt(log::Level::Debug, message, source, callerFile);
}
void VelkDebugDll::WriteLog(std::string_view message, DebugSource source, const char* callerFile) {
    WriteAt(log::Level::Info, message, source, callerFile);
}
void VelkDebugDll::WriteWarning(std::string_view message, DebugSource source,
                                const char* callerFile) {
    WriteAt(log::Level::Warning, message, source, callerFile);
}
void VelkDebugDll::WriteError(std::string_view message, DebugSource source,
                              const char* callerFile) {
    WriteAt(log::Level::Error, message, source, callerFile);
}
void VelkDebugDll::RaiseNullReference(std::string_view message, DebugSource source,
                                      const char* callerFile) {
    throw NullReferenceError(FormatLine(message, source, callerFile));
}
void VelkDebugDll::RaiseNotImplemented(std::string_view message, DebugSource source,
                                       const char* callerFile) {
    throw NotImplementedError(FormatLine(message, source, callerFile));
}
void VelkDebugDll::RaiseArgumentOutOfRange(std::string_view message, DebugSource source,
                                           const char* callerFile) {
    throw std::out_of_range(FormatLine(message, source, callerFile));
}

}  // namespace velk
