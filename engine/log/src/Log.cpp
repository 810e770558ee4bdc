#include "velk/log/Log.h"

#include <algorithm>
#include <cstdio>

namespace velk::log {
namespace {

struct Registry {
    std::recursive_mutex mutex;
    std::vector<std::pair<int, std::shared_ptr<Sink>>> sinks;
    int nextId = 1;
    int stderrId = 0;
    Level minimum = Level::Info;
    bool stderrMuted = false;

    Registry() { stderrId = Add(std::make_shared<StderrSink>()); }
    int Add(std::shared_ptr<Sink> sink) {
        int id = nextId++;
        sinks.emplace_back(id, std::move(sink));
        return id;
    }
};

Registry& Reg() {
    static Registry* reg = new Registry();  // never destroyed: logging works during exit
    return *reg;
}

}  // namespace

const char* LevelName(Level level) {
    switch (level) {
        case Level::Info:
            return "info";
        case Level::Warning:
            return "warning";
        case Level::Error:
            return "error";
    }
    return "info";
}

void StderrSink::Write(const Line& line) {
    std::fprintf(stderr, "[%s] %s\n", LevelName(line.level), line.text.c_str());
}

FileSink::FileSink(const std::string& path) {
    _file = std::fopen(path.c_str(), "ab");
}
FileSink::~FileSink() {
    if (_file) std::fclose(_file);
}
void FileSink::Write(const Line& line) {
    if (!_file) return;
    std::fprintf(_file, "[%s] %s\n", LevelName(line.level), line.text.c_str());
    std::fflush(_file);
}

void CaptureSink::Write(const Line& line) {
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
    return std::any_of(_lines.begin(), _lines.end(),
                       [&](const Line& l) { return l.text.find(fragment) != std::string::npos; });
}
void CaptureSink::Clear() {
    std::lock_guard lock(_mutex);
    _lines.clear();
}

int AddSink(std::shared_ptr<Sink> sink) {
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    return r.Add(std::move(sink));
}

void RemoveSink(int id) {
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    r.sinks.erase(std::remove_if(r.sinks.begin(), r.sinks.end(),
                                 [id](const auto& p) { return p.first == id; }),
                  r.sinks.end());
}

void ResetSinks() {
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    r.sinks.clear();
    r.stderrId = r.Add(std::make_shared<StderrSink>());
    r.stderrMuted = false;
}

void SetMinimumLevel(Level level) {
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    r.minimum = level;
}

namespace {
void SetStderrMuted(bool muted) {
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    r.stderrMuted = muted;
}
}  // namespace

void Write(Level level, std::string_view text) {
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    if (static_cast<int>(level) < static_cast<int>(r.minimum)) return;
    Line line{level, std::string(text)};
    for (auto& [id, sink] : r.sinks) {
        if (id == r.stderrId && r.stderrMuted) continue;
        sink->Write(line);
    }
}

ScopedCapture::ScopedCapture(bool quiet) : _sink(std::make_shared<CaptureSink>()), _quiet(quiet) {
    _id = AddSink(_sink);
    if (_quiet) SetStderrMuted(true);
}

ScopedCapture::~ScopedCapture() {
    RemoveSink(_id);
    if (_quiet) SetStderrMuted(false);
}

}  // namespace velk::log
