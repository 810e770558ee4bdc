#pragma once
// The SDK log: VelkDebug is a gate with one global switch in front of VelkDebugDll, which
// formats tagged, coloured lines ("<b>" tag "</b>" class-suffix ": " message) and writes them to
// the engine log. Safe to call from any thread.
//
// The class suffix names the class that logs. It is taken from the caller's source file name
// (files are named after their main class), captured at the call site through a defaulted
// argument, so callers write VelkDebug::Log("text") and nothing more.
#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "velk/json/Json.h"
#include "velk/log/Log.h"

namespace velk {

/// Source of a log line; decides the tag. Values outside the named ones use "[Debug] ".
enum class DebugSource : int { Debug = 0, App = 1, API = 2, SDK = 3 };

/// Raised by NullReference.
class NullReferenceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
/// Raised by NotImplementedException.
class NotImplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};
// ArgumentOutOfRangeException raises std::out_of_range.

namespace detail {
/// The printable text of any value: text as it is, JSON compact, anything else through <<.
template <class T>
std::string Printable(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "True" : "False";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_same_v<T, Json>) {
        return json::Compact(value);
    } else {
        std::ostringstream out;
        out << value;
        return out.str();
    }
}
}  // namespace detail

class VelkDebugDll {
public:
    /// The tag text of a source ("<color=blue>[VeLK-SDK]</color> "; unknown values "[Debug] ").
    static std::string_view TagText(DebugSource source);
    /// "<b>" + tag text + "</b>".
    static std::string Prefix(DebugSource source);
    /// "<i><color=grey>(ClassName)</color></i>" for the calling file, "{NoClass}" when unknown.
    static std::string CurrentClass(const char* callerFile = __builtin_FILE());
    /// The full line: prefix, class suffix, ": ", message.
    static std::string FormatLine(std::string_view message, DebugSource source,
                                  const char* callerFile);

    /// The source's name as sinks show it: "VeLK-SDK", "VeLK-API", "VeLK-App", "Debug".
    static std::string_view SourceName(DebugSource source);

    /// Writes the line at `level` (the header's markup marked, so sinks can render it).
    static void WriteAt(log::Level level, std::string_view message, DebugSource source,
                        const char* callerFile);
    static void WriteDebug(std::string_view message, DebugSource source, const char* callerFile);
    static void WriteLog(std::string_view message, DebugSource source, const char* callerFile);
    static void WriteWarning(std::string_view message, DebugSource source, const char* callerFile);
    static void WriteError(std::string_view message, DebugSource source, const char* callerFile);
    [[noreturn]] static void RaiseNullReference(std::string_view message, DebugSource source,
                                                const char* callerFile);
    [[noreturn]] static void RaiseNotImplemented(std::string_view message, DebugSource source,
                                                 const char* callerFile);
    [[noreturn]] static void RaiseArgumentOutOfRange(std::string_view message, DebugSource source,
                                                     const char* callerFile);

    // A level that is filtered out costs one check: the message is not even made printable.
    /// Detail below the information level (shown with --log-level debug).
    template <class M>
    static void LogDebug(const M& message, DebugSource source = DebugSource::SDK,
                         const char* callerFile = __builtin_FILE()) {
        if (log::Enabled(log::Level::Debug))
            WriteDebug(detail::Printable(message), source, callerFile);
    }
    template <class M>
    static void Log(const M& message, DebugSource source = DebugSource::SDK,
                    const char* callerFile = __builtin_FILE()) {
        if (log::Enabled(log::Level::Info))
            WriteLog(detail::Printable(message), source, callerFile);
    }
    template <class M>
    static void LogWarning(const M& message, DebugSource source = DebugSource::SDK,
                           const char* callerFile = __builtin_FILE()) {
        if (log::Enabled(log::Level::Warning))
            WriteWarning(detail::Printable(message), source, callerFile);
    }
    template <class M>
    static void LogError(const M& message, DebugSource source = DebugSource::SDK,
                         const char* callerFile = __builtin_FILE()) {
        if (log::Enabled(log::Level::Error))
            WriteError(detail::Printable(message), source, callerFile);
    }
    template <class M>
    [[noreturn]] static void NullReference(const M& message, DebugSource source = DebugSource::SDK,
                                           const char* callerFile = __builtin_FILE()) {
        RaiseNullReference(detail::Printable(message), source, callerFile);
    }
    template <class M>
    [[noreturn]] static void NotImplementedException(const M& message,
                                                     DebugSource source = DebugSource::SDK,
                                                     const char* callerFile = __builtin_FILE()) {
        RaiseNotImplemented(detail::Printable(message), source, callerFile);
    }
    template <class M>
    [[noreturn]] static void ArgumentOutOfRangeException(
        const M& message, DebugSource source = DebugSource::SDK,
        const char* callerFile = __builtin_FILE()) {
        RaiseArgumentOutOfRange(detail::Printable(message), source, callerFile);
    }
};

class VelkDebug {
public:
    /// The global switch (true for the whole run unless a test changes it).
    static inline std::atomic<bool> debug{true};

    static bool Enabled(bool overrideDebug) { return overrideDebug || debug.load(); }

    template <class M>
    static void LogDebug(const M& message, DebugSource source = DebugSource::SDK,
                         bool overrideDebug = false, const char* callerFile = __builtin_FILE()) {
        if (Enabled(overrideDebug)) VelkDebugDll::LogDebug(message, source, callerFile);
    }
    template <class M>
    static void Log(const M& message, DebugSource source = DebugSource::SDK,
                    bool overrideDebug = false, const char* callerFile = __builtin_FILE()) {
        if (Enabled(overrideDebug)) VelkDebugDll::Log(message, source, callerFile);
    }
    template <class M>
    static void LogWarning(const M& message, DebugSource source = DebugSource::SDK,
                           bool overrideDebug = false, const char* callerFile = __builtin_FILE()) {
        if (Enabled(overrideDebug)) VelkDebugDll::LogWarning(message, source, callerFile);
    }
    template <class M>
    static void LogError(const M& message, DebugSource source = DebugSource::SDK,
                         bool overrideDebug = false, const char* callerFile = __builtin_FILE()) {
        if (Enabled(overrideDebug)) VelkDebugDll::LogError(message, source, callerFile);
    }
    /// Raises NullReferenceError when the gate is open; does nothing otherwise.
    template <class M>
    static void NullReference(const M& message, DebugSource source = DebugSource::SDK,
                              bool overrideDebug = false,
                              const char* callerFile = __builtin_FILE()) {
        if (Enabled(overrideDebug)) VelkDebugDll::NullReference(message, source, callerFile);
    }
    template <class M>
    static void NotImplementedException(const M& message, DebugSource source = DebugSource::SDK,
                                        bool overrideDebug = false,
                                        const char* callerFile = __builtin_FILE()) {
        if (Enabled(overrideDebug))
            VelkDebugDll::NotImplementedException(message, source, callerFile);
    }
    template <class M>
    static void ArgumentOutOfRangeException(const M& message, DebugSource source = DebugSource::SDK,
                                            bool overrideDebug = false,
                                            const char* callerFile = __builtin_FILE()) {
        if (Enabled(overrideDebug))
            VelkDebugDll::ArgumentOutOfRangeException(message, source, callerFile);
    }
};

}  // namespace velk
