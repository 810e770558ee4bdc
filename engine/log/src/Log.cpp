/*
 * Delivers each log entry to the registered sinks on the calling thread, one entry at a time,
 * under one process-wide recursive mutex. An entry is first checked against an atomic minimum
 * level, then stamped with wall and frame time before the lock is taken, and each sink gets the
 * same record. Running tasks share that registry and lock: a change to the list sends the whole
 * list to the sinks. A per-thread counter marks code running inside a sink, so that the sink list
 * and the progress list can't change while they are being walked. Terminal and file output share
 * one renderer, which escapes control characters so that an entry stays on one line.
 */
#include "velk/log/Log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>

#include "velk/text/Number.h"

namespace velk::log {
namespace {

// Relaxed access is enough for both atomics: each value stands alone and no other data is
// published through it.
std::atomic<int> g_minimum{static_cast<int>(Level::Info)};
std::atomic<double> g_frameTime{-1.0};
// Set while this thread runs inside a sink: sinks must not add or remove sinks.
thread_local int t_inSink = 0;

// Everything here is guarded by `mutex`. It is recursive because a sink may itself log: the nested
// Write locks again on the same thread instead of deadlocking.
struct Registry {
    std::recursive_mutex mutex;
    std::vector<std::pair<int, std::shared_ptr<Sink>>> sinks;
    // Ids start at 1 and are not reused, so 0 can mean "not added" and an old id can't match a
    // later sink.
    int nextId = 1;
    // Id of the default terminal sink, the one sink that muting affects. A TerminalSink added
    // through AddSink has another id and keeps writing.
    int terminalId = 0;
    // Kept apart from `terminalMuted` so that a capture ending doesn't undo a mute set by
    // SetTerminalMuted, and the reverse.
    int captureMutes = 0;  // live quiet ScopedCaptures
    bool terminalMuted = false;
    // Tasks still running, oldest first because new ones are appended.
    std::vector<Progress> progress;

    Registry() { terminalId = Add(std::make_shared<TerminalSink>()); }
    int Add(std::shared_ptr<Sink> sink) {
        int id = nextId++;
        sinks.emplace_back(id, std::move(sink));
        return id;
    }
    bool Skip(int id) const { return id == terminalId && (terminalMuted || captureMutes > 0); }
    // The caller must hold `mutex`. Raising t_inSink makes a sink's own calls to AddSink,
    // RemoveSink or ReportProgress return early, since they would otherwise change the vectors
    // being read here.
    void SendProgress() {
        ++t_inSink;
        for (auto& [id, sink] : sinks)
            if (!Skip(id)) sink->OnProgress(progress);
        --t_inSink;
    }
};

Registry& Reg() {
    static Registry* reg = new Registry();  // never destroyed: logging works during exit
    return *reg;
}

// Names padded to five characters, so the text after the level starts in the same column on each
// line.
const char* ShortLevel(Level level) {
    switch (level) {
        case Level::Debug:
            return "debug";
        case Level::Info:
            return "info ";
        case Level::Warning:
            return "warn ";
        case Level::Error:
            return "error";
    }
    return "info ";
}

// "HH:MM:SS." for the second of `t`, cached: localtime_r costs far more than the rest.
void AppendClock(std::string& out, std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // The milliseconds are what is left after the whole seconds: 1700000000123 ms has secs
    // 1700000000, which leaves 123, written below as the digits 1, 2 and 3.
    const auto since = t.time_since_epoch();
    const int64_t secs = duration_cast<seconds>(since).count();
    const int ms = static_cast<int>(duration_cast<milliseconds>(since).count() - secs * 1000);
    // No real time equals INT64_MIN, so the first call on a thread always fills the cache. Being
    // per thread, the cache needs no lock.
    thread_local int64_t cachedSecond = INT64_MIN;
    thread_local char cached[16] = {};
    if (secs != cachedSecond) {
        std::time_t tt = static_cast<std::time_t>(secs);
        std::tm tm{};
        localtime_r(&tt, &tm);
        std::snprintf(cached, sizeof cached, "%02d:%02d:%02d.", tm.tm_hour, tm.tm_min, tm.tm_sec);
        cachedSecond = secs;
    }
    out += cached;
    const char msText[4] = {static_cast<char>('0' + ms / 100),
                            static_cast<char>('0' + ms / 10 % 10), static_cast<char>('0' + ms % 10),
                            0};
    out += msText;
}

void AppendFrameTime(std::string& out, double t) {
    // Written as a negation so that NaN, which fails every comparison, also prints as "no frame
    // time".
    if (!(t >= 0)) {
        out += "t=-";
        return;
    }
    out += "t=" + text::FixedPoint(t, 3);
}

// The ANSI colour of a rich-text colour name (the few the SDK's tags use, and the usual ones).
const char* AnsiColour(std::string_view name) {
    // Results are the parameters of an ANSI colour sequence, which AppendMarkup places between ';'
    // and 'm'. Names must match exactly; any other name gets 39, the terminal's default
    // foreground.
    if (name == "orange") return "38;5;208";
    if (name == "green") return "32";
    if (name == "aqua" || name == "cyan") return "36";
    if (name == "blue") return "94";
    if (name == "grey" || name == "gray") return "90";
    if (name == "red") return "31";
    if (name == "yellow") return "33";
    if (name == "white") return "97";
    return "39";
}

// Renders rich-text markup (<b>, <i>, <color=NAME> and their closing tags): as ANSI escapes, or
// stripped. Anything else is text.
void AppendMarkup(std::string& out, std::string_view text, bool ansi) {
    // Bold and italic are depths, not flags, so nested tags of one kind end only at the outermost
    // closing tag. A stray closing tag leaves the depth at 0.
    int bold = 0, italic = 0;
    std::vector<std::string_view> colours;
    // Each sequence starts from a full reset and restates what is still open, since a closing tag
    // must end one style and keep the others. "<color=red><b>x</b>y" gives 0;31 then 0;1;31 before
    // x, and 0;31 again before y.
    auto restyle = [&] {
        if (!ansi) return;
        out += "\x1b[0";
        if (bold) out += ";1";
        if (italic) out += ";3";
        if (!colours.empty()) {
            out += ';';
            out += AnsiColour(colours.back());
        }
        out += 'm';
    };
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            const size_t close = text.find('>', i);
            if (close != std::string_view::npos) {
                const std::string_view tag = text.substr(i + 1, close - i - 1);
                bool known = true;
                if (tag == "b")
                    ++bold;
                else if (tag == "/b")
                    bold = std::max(0, bold - 1);
                else if (tag == "i")
                    ++italic;
                else if (tag == "/i")
                    italic = std::max(0, italic - 1);
                else if (tag.rfind("color=", 0) == 0)
                    colours.push_back(tag.substr(6));
                else if (tag == "/color") {
                    if (!colours.empty()) colours.pop_back();
                } else
                    known = false;
                if (known) {
                    restyle();
                    i = close + 1;
                    continue;
                }
            }
        }
        // Reached for plain text and for a '<' that opens no known tag. Searching from i + 1 makes
        // that '<' part of the text and guarantees that the loop advances.
        const size_t next = text.find('<', i + 1);
        AppendEscaped(out, text.substr(i, next == std::string_view::npos ? std::string_view::npos
                                                                         : next - i));
        i = next == std::string_view::npos ? text.size() : next;
    }
    // Tags left open in the header must not colour the message that follows.
    if (ansi && (bold || italic || !colours.empty())) out += "\x1b[0m";
}

bool IsTerminal(std::FILE* stream) {
    // The null test has to come first, as fileno needs a valid stream.
    return stream && isatty(fileno(stream)) == 1;
}

bool NoColorSet() {
    const char* v = std::getenv("NO_COLOR");
    return v && *v;
}

// Joins the tasks into one line, such as "encoding GIF 12 of 48 frames | downloading avatar 1.5 MB
// of 3.0 MB".
std::string ProgressText(const std::vector<Progress>& running) {
    std::string out;
    char buf[96];
    for (const Progress& p : running) {
        if (!out.empty()) out += " | ";
        out += p.task;
        out += ' ';
        switch (p.unit) {
            case Progress::Unit::Percent:
                // For this unit `done` already is the percentage; `total` isn't used.
                std::snprintf(buf, sizeof buf, "%lld%%", static_cast<long long>(p.done));
                break;
            case Progress::Unit::Frames:
                if (p.total > 0)
                    std::snprintf(buf, sizeof buf, "%lld of %lld frames",
                                  static_cast<long long>(p.done), static_cast<long long>(p.total));
                else
                    std::snprintf(buf, sizeof buf, "%lld frames", static_cast<long long>(p.done));
                break;
            case Progress::Unit::Bytes: {
                const double kb = 1024.0;
                // Picks the unit by size: 1572864 bytes is 1572864 / 1048576 = 1.5 MB, 2048 is 2
                // KB, and 1023 stays 1023 B. Done and total are scaled separately, so their units
                // can differ.
                auto fmt = [&](int64_t v, char* o, size_t n) {
                    if (v >= 1024 * 1024)
                        std::snprintf(o, n, "%s MB", text::FixedPoint(v / (kb * kb), 1).c_str());
                    else if (v >= 1024)
                        std::snprintf(o, n, "%s KB", text::FixedPoint(v / kb, 0).c_str());
                    else
                        std::snprintf(o, n, "%lld B", static_cast<long long>(v));
                };
                char a[32], b[32];
                fmt(p.done, a, sizeof a);
                if (p.total > 0) {
                    fmt(p.total, b, sizeof b);
                    std::snprintf(buf, sizeof buf, "%s of %s", a, b);
                } else {
                    std::snprintf(buf, sizeof buf, "%s", a);
                }
                break;
            }
        }
        out += buf;
    }
    return out;
}

}  // namespace

const char* LevelName(Level level) {
    switch (level) {
        case Level::Debug:
            return "debug";
        case Level::Info:
            return "info";
        case Level::Warning:
            return "warning";
        case Level::Error:
            return "error";
    }
    return "info";
}

// Matching is exact and in lower case. `level` keeps its old value when the result is false.
bool ParseLevel(std::string_view text, Level& level) {
    if (text == "debug")
        level = Level::Debug;
    else if (text == "info")
        level = Level::Info;
    else if (text == "warn" || text == "warning")
        level = Level::Warning;
    else if (text == "error")
        level = Level::Error;
    else
        return false;
    return true;
}

std::string Line::PlainText() const {
    std::string out;
    // A Line can be filled in by hand, so `markup` may exceed the text; the clamp keeps both
    // substr calls in range.
    const size_t m = std::min(markup, text.size());
    std::string_view head = std::string_view(text).substr(0, m);
    // Tags are stripped; the header's own text stays (escaped control characters aside).
    size_t i = 0;
    while (i < head.size()) {
        // Anything between '<' and the next '>' in the header is dropped, whatever the tag; a '<'
        // with no '>' after it is kept. With markup 12, "<b>[x]</b>: hi" becomes "[x]: hi".
        if (head[i] == '<') {
            const size_t close = head.find('>', i);
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        out += head[i++];
    }
    out += text.substr(m);
    return out;
}

void AppendEscaped(std::string& out, std::string_view text) {
    // Start of the run not yet copied. Ordinary bytes are appended as whole runs, when a control
    // character or the end of the text is met.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and be taken for
        // control characters; as it is they pass through unchanged.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7f) continue;
        if (c == '\t') continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            // High half first: the escape byte 0x1b gives 1 and then 11, written as \x1b.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(text.data() + start, text.size() - start);
}

std::string Render(const Line& line, bool ansi) {
    std::string out;
    out.reserve(line.text.size() + 48);
    if (ansi) out += "\x1b[2m";
    AppendClock(out, line.wallTime);
    out += ' ';
    AppendFrameTime(out, line.frameTime);
    if (ansi) out += "\x1b[0m";
    out += ' ';
    if (ansi) {
        switch (line.level) {
            case Level::Debug:
                out += "\x1b[2m";
                break;
            case Level::Info:
                out += "\x1b[32m";
                break;
            case Level::Warning:
                out += "\x1b[1;33m";
                break;
            case Level::Error:
                out += "\x1b[1;31m";
                break;
        }
    }
    out += ShortLevel(line.level);
    if (ansi) out += "\x1b[0m";
    out += ' ';
    const size_t m = std::min(line.markup, line.text.size());
    // Without markup the source name is printed in brackets. With markup the header is printed in
    // its place, so `source` itself doesn't appear.
    if (m == 0) {
        out += '[';
        AppendEscaped(out, line.source);
        out += "] ";
    } else {
        AppendMarkup(out, std::string_view(line.text).substr(0, m), ansi);
    }
    // Tags in the message body are not interpreted: a "<b>" logged by the caller is printed as
    // those three characters.
    AppendEscaped(out, std::string_view(line.text).substr(m));
    return out;
}

TerminalSink::TerminalSink(std::FILE* stream, Colour colour) : _stream(stream) {
    _terminal = IsTerminal(stream);
    // Always overrides both NO_COLOR and the terminal test. Progress depends on `_terminal` alone,
    // so it still shows when colours are off.
    _ansi = colour == Colour::Always || (colour == Colour::Auto && _terminal && !NoColorSet());
}

void TerminalSink::ClearProgress() {
    if (_progress.empty()) return;
    // Goes back to the first column and erases to the end of the line. `_progress` is kept, so
    // DrawProgress can put the same text back after an entry.
    std::fputs("\r\x1b[K", _stream);
}

void TerminalSink::DrawProgress() {
    if (_progress.empty()) return;
    std::fputs(_progress.c_str(), _stream);
}

void TerminalSink::Write(const Line& line) {
    std::string text = Render(line, _ansi);
    text += '\n';
    // The progress line has no newline, so the cursor rests at its end. It must be erased before
    // the entry is written, then redrawn on the fresh line below.
    ClearProgress();
    std::fwrite(text.data(), 1, text.size(), _stream);
    DrawProgress();
    std::fflush(_stream);
}

void TerminalSink::OnProgress(const std::vector<Progress>& running) {
    if (!_terminal) return;  // a pipe or a file never sees progress
    std::string next = ProgressText(running);
    if (next.size() > 200) next.resize(200);
    if (next == _progress) return;
    // Has to run before `_progress` is replaced, because it looks at the old text to decide
    // whether there is anything to erase. When the new text is empty, this erasing is all that
    // happens.
    ClearProgress();
    _progress = std::move(next);
    DrawProgress();
    std::fflush(_stream);
}

FileSink::FileSink(const std::string& path) {
    // Append mode keeps what the file already holds. If opening fails, `_file` stays null, IsOpen
    // reports it, and Write drops its lines.
    _file = std::fopen(path.c_str(), "ab");
}
FileSink::~FileSink() {
    if (_file) std::fclose(_file);
}
void FileSink::Write(const Line& line) {
    if (!_file) return;
    _buffer = Render(line, false);
    _buffer += '\n';
    std::fwrite(_buffer.data(), 1, _buffer.size(), _file);
    std::fflush(_file);
}

void CaptureSink::Write(const Line& line) {
    // Readers such as Lines and Contains don't take the registry's lock, so the captured lines
    // need a mutex of their own.
    std::lock_guard lock(_mutex);
    _lines.push_back(line);
}
std::vector<Line> CaptureSink::Lines() const {
    std::lock_guard lock(_mutex);
    return _lines;
}
std::string CaptureSink::Joined() const {
    std::lock_guard lock(_mutex);
    std::string out;
    for (const auto& l : _lines) {
        if (!out.empty()) out += '\n';
        out += l.text;
    }
    return out;
}
bool CaptureSink::Contains(std::string_view fragment) const {
    std::lock_guard lock(_mutex);
    // Looks at one entry at a time, in its text as written, markup included; a fragment that spans
    // two entries is not found.
    return std::any_of(_lines.begin(), _lines.end(),
                       [&](const Line& l) { return l.text.find(fragment) != std::string::npos; });
}
void CaptureSink::Clear() {
    std::lock_guard lock(_mutex);
    _lines.clear();
}

int AddSink(std::shared_ptr<Sink> sink) {
    // A null sink is refused too, so the loops over the registry can call each entry without a
    // check.
    if (t_inSink || !sink) return 0;
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    return r.Add(std::move(sink));
}

void RemoveSink(int id) {
    if (t_inSink) return;
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    // An unknown id, 0 included, removes nothing. Entries are delivered under this same lock, so
    // once the removal is done no thread is still inside the sink on the log's behalf.
    r.sinks.erase(std::remove_if(r.sinks.begin(), r.sinks.end(),
                                 [id](const auto& p) { return p.first == id; }),
                  r.sinks.end());
}

void ResetSinks() {
    if (t_inSink) return;
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    r.sinks.clear();
    // The new terminal sink gets a new id, so `terminalId` must follow it or muting would stop
    // working.
    r.terminalId = r.Add(std::make_shared<TerminalSink>());
    r.terminalMuted = false;
    // Quiet captures may still be alive here; their destructors allow for a count that is already
    // 0.
    r.captureMutes = 0;
    r.progress.clear();
}

void SetTerminalMuted(bool muted) {
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    r.terminalMuted = muted;
}

void SetMinimumLevel(Level level) {
    g_minimum.store(static_cast<int>(level), std::memory_order_relaxed);
}
Level MinimumLevel() {
    return static_cast<Level>(g_minimum.load(std::memory_order_relaxed));
}
bool Enabled(Level level) {
    // Relies on the enum values rising with severity: with the minimum at Warning (2), Info (1) is
    // dropped and Error (3) passes.
    return static_cast<int>(level) >= g_minimum.load(std::memory_order_relaxed);
}
void SetFrameTime(double seconds) {
    g_frameTime.store(seconds, std::memory_order_relaxed);
}

void Write(Level level, std::string_view text) {
    Write(level, text, 0, 0, "engine");
}

void Write(Level level, std::string_view text, size_t markup, size_t tagMarkup,
           std::string_view source) {
    // Tested before any copying or locking, which keeps a dropped entry cheap.
    if (!Enabled(level)) return;
    Line line;
    line.level = level;
    line.text.assign(text);
    // Clamped in this order so that tagMarkup <= markup <= text size always holds: for a 10-byte
    // text, 14 and 12 both become 10.
    line.markup = std::min(markup, text.size());
    line.tagMarkup = std::min(tagMarkup, line.markup);
    line.source.assign(source);
    line.frameTime = g_frameTime.load(std::memory_order_relaxed);
    // Taken before the lock, so entries from different threads can reach the sinks slightly out of
    // time order.
    line.wallTime = std::chrono::system_clock::now();
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    // A count, not a flag: if a sink logs, the nested Write returns with the count still at 1, and
    // the outer loop stays protected.
    ++t_inSink;
    for (auto& [id, sink] : r.sinks) {
        if (r.Skip(id)) continue;
        sink->Write(line);
    }
    --t_inSink;
}

void ReportProgress(std::string_view task, int64_t done, int64_t total, Progress::Unit unit) {
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    if (t_inSink) return;
    // Tasks are told apart by name alone, so two callers using the same name update one entry.
    auto it = std::find_if(r.progress.begin(), r.progress.end(),
                           [&](const Progress& p) { return p.task == task; });
    if (it == r.progress.end()) {
        // A ninth task is ignored until one of the eight ends; tasks already listed keep updating.
        if (r.progress.size() >= 8) return;  // a line, not a table
        r.progress.push_back(Progress{std::string(task), done, total, unit});
    } else {
        // Repeated identical reports stop here and don't reach the sinks.
        if (it->done == done && it->total == total && it->unit == unit) return;
        it->done = done;
        it->total = total;
        it->unit = unit;
    }
    r.SendProgress();
}

void EndProgress(std::string_view task) {
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    if (t_inSink) return;
    auto it = std::find_if(r.progress.begin(), r.progress.end(),
                           [&](const Progress& p) { return p.task == task; });
    if (it == r.progress.end()) return;
    r.progress.erase(it);
    // When the last task ends the sinks receive an empty list, which makes the terminal erase its
    // progress line.
    r.SendProgress();
}

ScopedCapture::ScopedCapture(bool quiet) : _sink(std::make_shared<CaptureSink>()), _quiet(quiet) {
    // The id is 0 when constructed inside a sink; nothing is captured then, and the destructor's
    // RemoveSink finds nothing to remove.
    _id = AddSink(_sink);
    if (_quiet) {
        auto& r = Reg();
        std::lock_guard lock(r.mutex);
        // Counted so that nested quiet captures work: when the inner one ends, the count drops
        // from 2 to 1 and the terminal stays silent.
        ++r.captureMutes;
    }
}

ScopedCapture::~ScopedCapture() {
    RemoveSink(_id);
    if (_quiet) {
        auto& r = Reg();
        std::lock_guard lock(r.mutex);
        // ResetSinks may have zeroed the count during this object's life. Going to -1 would make
        // the next quiet capture raise it only to 0 and leave the terminal audible.
        if (r.captureMutes > 0) --r.captureMutes;
    }
}

}  // namespace velk::log
