#pragma once
// The engine log: info, warning and error lines delivered to pluggable sinks. Safe to call from
// any thread; sinks are called under the log's lock, one line at a time.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velk::log {

enum class Level { Info = 0, Warning = 1, Error = 2 };

const char* LevelName(Level level);

struct Line {
    Level level = Level::Info;
    std::string text;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void Write(const Line& line) = 0;
};

/// Writes "[level] text" lines to standard error.
class StderrSink final : public Sink {
public:
    void Write(const Line& line) override;
};

/// Appends lines to a file (opened once, flushed per line).
class FileSink final : public Sink {
public:
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    bool IsOpen() const { return _file != nullptr; }
    void Write(const Line& line) override;

private:
    std::FILE* _file = nullptr;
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

/// Adds a sink; returns an id for RemoveSink.
int AddSink(std::shared_ptr<Sink> sink);
void RemoveSink(int id);
/// Removes every sink and puts the default stderr sink back.
void ResetSinks();
/// Lines below this level are dropped (default Info).
void SetMinimumLevel(Level level);

void Write(Level level, std::string_view text);
inline void Info(std::string_view text) {
    Write(Level::Info, text);
}
inline void Warning(std::string_view text) {
    Write(Level::Warning, text);
}
inline void Error(std::string_view text) {
    Write(Level::Error, text);
}

/// Adds a capture sink for the lifetime of the object and, when `quiet`, silences stderr.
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
