#pragma once
// The engine log: debug, info, warning and error entries delivered to pluggable sinks. Safe to
// call from any thread; sinks are called under the log's lock, one entry at a time. An entry
// below the minimum level costs one atomic load.
//
// Sinks render an entry as one line: wall time, frame time, level, source, text. A terminal
// gets ANSI colours (unless NO_COLOR is set or the output is not a terminal); files always get
// plain text. Newlines and other control characters inside a text are escaped, so one entry is
// always one line. The text of an SDK entry starts with rich-text markup ("<b>", "<i>",
// "<color=...>"); `markup` says how many bytes of it there are, and sinks turn that part into
// colours or strip it, while the rest is printed as it is (escaped).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velk::log {

enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3 };

/// "debug", "info", "warning", "error".
const char* LevelName(Level level);
/// Reads "error", "warn" (or "warning"), "info", "debug"; false for anything else.
bool ParseLevel(std::string_view text, Level& level);

struct Line {
    Level level = Level::Info;
    /// The text as written (for SDK entries, with its rich-text header).
    std::string text;
    /// Bytes of rich-text markup at the start of `text` (0: none): the source tag and the class.
    size_t markup = 0;
    /// Bytes of `markup` that are the source tag (the rest is the class suffix and ": ").
    size_t tagMarkup = 0;
    /// Who wrote it: "VeLK-SDK", "VeLK-API", ... for SDK entries, "engine" otherwise.
    std::string source = "engine";
    /// Frame time in seconds when it was written, negative when no frame loop runs.
    double frameTime = -1;
    std::chrono::system_clock::time_point wallTime{};

    /// The text without the rich-text header's markup (what a plain sink prints after the
    /// source), not yet escaped.
    std::string PlainText() const;
    /// The message after the header (for SDK entries: what the caller logged).
    std::string_view Body() const { return std::string_view(text).substr(markup); }
};

/// A long piece of work in progress, shown only on a terminal.
struct Progress {
    std::string task;  // "generating avatar", "downloading avatar", "encoding GIF", ...
    int64_t done = 0;
    int64_t total = 0;  // 0: unknown
    enum class Unit { Percent, Bytes, Frames } unit = Unit::Percent;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void Write(const Line& line) = 0;
    /// The work in progress changed (every task still running, oldest first; empty when all
    /// ended). Only terminal sinks show it.
    virtual void OnProgress(const std::vector<Progress>& running) { (void)running; }
};

/// Escapes control characters so that `text` stays on one line: "\n" as \n, "\r" as \r, the
/// rest (tabs aside) as \xNN. Appends to `out`.
void AppendEscaped(std::string& out, std::string_view text);

/// One line for `line` without its newline: "HH:MM:SS.mmm t=12.367 info  [source] text" (frame
/// time "t=-" when there is none). With `ansi`, colours and the header's bold and italics as
/// ANSI escapes.
std::string Render(const Line& line, bool ansi);

/// Writes rendered lines to a stream of the terminal (standard error by default), with colours
/// when it is a terminal and NO_COLOR is unset or empty, and one updating progress line below
/// them while work is in progress (terminal only).
class TerminalSink final : public Sink {
public:
    enum class Colour { Auto, Always, Never };
    explicit TerminalSink(std::FILE* stream = stderr, Colour colour = Colour::Auto);
    void Write(const Line& line) override;
    void OnProgress(const std::vector<Progress>& running) override;
    bool ansi() const { return _ansi; }
    bool terminal() const { return _terminal; }

private:
    void ClearProgress();
    void DrawProgress();
    std::FILE* _stream;
    bool _terminal = false;
    bool _ansi = false;
    std::string _progress;  // the progress line now shown ("" when none)
};

/// The terminal sink's old name.
using StderrSink = TerminalSink;

/// Appends plain lines to a file (opened once, flushed per line). Never shows progress.
class FileSink final : public Sink {
public:
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    bool IsOpen() const { return _file != nullptr; }
    void Write(const Line& line) override;

private:
    std::FILE* _file = nullptr;
    std::string _buffer;
};

/// Keeps every line in memory; tests read them back.
class CaptureSink final : public Sink {
public:
    void Write(const Line& line) override;
    std::vector<Line> Lines() const;
    /// All texts joined with '\n'.
    std::string Joined() const;
    bool Contains(std::string_view fragment) const;
    void Clear();

private:
    mutable std::mutex _mutex;
    std::vector<Line> _lines;
};

/// Adds a sink; returns an id for RemoveSink (0, and nothing added, when called from inside a
/// sink).
int AddSink(std::shared_ptr<Sink> sink);
/// Removes a sink (ignored when called from inside a sink).
void RemoveSink(int id);
/// Removes every sink and puts the default terminal sink back.
void ResetSinks();
/// Takes the default terminal sink out (true) or puts it back (false), e.g. while an app's log
/// callback receives every entry instead.
void SetTerminalMuted(bool muted);
/// Entries below this level are dropped (default Info).
void SetMinimumLevel(Level level);
Level MinimumLevel();
/// Whether an entry of `level` would be written (one atomic load).
bool Enabled(Level level);
/// The frame time stamped on entries from now on (the frame loop sets it every frame; negative:
/// none).
void SetFrameTime(double seconds);

void Write(Level level, std::string_view text);
/// An entry with its rich-text header (`markup` bytes, of which `tagMarkup` are the source
/// tag) and its source name.
void Write(Level level, std::string_view text, size_t markup, size_t tagMarkup,
           std::string_view source);
inline void Debug(std::string_view text) {
    Write(Level::Debug, text);
}
inline void Info(std::string_view text) {
    Write(Level::Info, text);
}
inline void Warning(std::string_view text) {
    Write(Level::Warning, text);
}
inline void Error(std::string_view text) {
    Write(Level::Error, text);
}

/// Progress of `task` (shown on terminals only; never written to a file or a callback).
void ReportProgress(std::string_view task, int64_t done, int64_t total,
                    Progress::Unit unit = Progress::Unit::Percent);
/// `task` is over: its progress disappears.
void EndProgress(std::string_view task);

/// Sets the minimum level for the lifetime of the object, then puts the previous one back.
class ScopedMinimumLevel {
public:
    explicit ScopedMinimumLevel(Level level) : _previous(MinimumLevel()) { SetMinimumLevel(level); }
    ~ScopedMinimumLevel() { SetMinimumLevel(_previous); }
    ScopedMinimumLevel(const ScopedMinimumLevel&) = delete;
    ScopedMinimumLevel& operator=(const ScopedMinimumLevel&) = delete;

private:
    Level _previous;
};

/// Adds a capture sink for the lifetime of the object and, when `quiet`, silences the terminal.
class ScopedCapture {
public:
    explicit ScopedCapture(bool quiet = true);
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;
    CaptureSink& sink() { return *_sink; }

private:
    std::shared_ptr<CaptureSink> _sink;
    int _id;
    bool _quiet;
};

}  // namespace velk::log
