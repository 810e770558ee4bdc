#pragma once
// The script runner behind velk-host: JSON Lines steps played against an engine made through
// the C ABI. Steps come from a table, so later steps are one AddStep call each.
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/host/velk_host.h"
#include "velk/json/Json.h"

namespace velk::host {

enum class StepStatus { Ok, BadLine, Timeout };

class ScriptRunner;

/// What a step handler gets: the step object, the runner (engine, messages) and a place for
/// the reason of a failure.
using StepHandler =
    std::function<StepStatus(const Json& step, ScriptRunner& runner, std::string& error)>;

class ScriptRunner {
public:
    /// Messages the host receives go to `out`, one per line, flushed.
    ScriptRunner(velk_host* host, std::ostream& out);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    /// Adds (or replaces) the step named `name`; `params` are the other keys it accepts.
    void AddStep(std::string name, std::vector<std::string> params, StepHandler handler);

    /// Plays a script. Returns the exit code: 0 ok, 2 bad line, 3 until time-out; the reason
    /// goes to `err`, naming the line.
    int Run(std::istream& script, std::ostream& err);
    /// One line, checked before anything runs: its size and nesting, JSON, an object named by
    /// its first key after a known step, no keys that step does not take. BadLine with the
    /// reason in `error`, or Ok with the step in `step`.
    StepStatus ParseStep(const std::string& line, Json& step, std::string& error) const;
    /// Runs a step ParseStep gave.
    StepStatus RunStep(const Json& step, std::string& error);
    /// Blank lines and lines starting with '#' (after blanks) are no steps.
    static bool IsBlankOrComment(const std::string& line);

    velk_host* host() const { return _host; }
    /// How many messages of `type` were received so far (a count per type, so a long run keeps
    /// no growing list of its messages).
    size_t ReceivedCount(std::string_view type) const;
    /// Takes the oldest not yet taken message of `type`; false when none.
    bool TakeMessage(const std::string& type);
    /// Also writes every message to this file (empty: none).
    void SetMessageCopy(const std::string& path);
    /// In a window: a check that the window was closed; steps then stop at once and the
    /// script ends with 0.
    void SetStopCheck(std::function<bool()> stopped) { _stopped = std::move(stopped); }
    bool stopped() const { return _stopped && _stopped(); }
    bool hasStopCheck() const { return static_cast<bool>(_stopped); }
    /// The --out folder (empty when none was given), for steps that write files.
    const std::string& outDir() const { return _outDir; }
    void SetOutDir(std::string dir) { _outDir = std::move(dir); }

private:
    static void Sink(void* self, const char* message, size_t length);
    struct Step {
        std::vector<std::string> params;
        StepHandler handler;
    };
    velk_host* _host;
    std::ostream& _out;
    std::map<std::string, Step, std::less<>> _steps;
    // Per message type: received so far, and taken by TakeMessage. At most kMaxMessageTypes
    // types are counted; messages of further types count under "".
    static constexpr size_t kMaxMessageTypes = 256;
    std::map<std::string, size_t, std::less<>> _received;
    std::map<std::string, size_t, std::less<>> _taken;
    std::FILE* _copy = nullptr;
    std::string _outDir;
    std::function<bool()> _stopped;
};

/// The desktop window of velk-host --window: each frame shows the screen and passes the
/// window's mouse, wheel and keys to the engine through the embedding API.
class HostWindow {
public:
    virtual ~HostWindow() = default;
    /// Opens a window of width x height pixels; false with the reason when it cannot.
    virtual bool Open(int width, int height, std::string& error) = 0;
    /// Shows one picture (rows from the top) and injects the input that came since the last
    /// frame; false once the window was closed.
    virtual bool Present(velk_host* host, const uint8_t* rgba, int width, int height) = 0;
    /// The engine exists: the window may start playing its sound and feeding its microphone
    /// (from the sound system's threads, through the embedding API).
    virtual void Attach(velk_host* host) { (void)host; }
    /// The engine is about to end: every call into it from the window's threads stops here.
    virtual void Detach() {}
};
using WindowFactory = std::function<std::unique_ptr<HostWindow>()>;

/// Adds steps to a runner before the script plays (later modules: snapshots, touches).
using RunnerExtension = std::function<void(ScriptRunner&)>;

/// The whole velk-host command: options, engine, script. Returns the exit code.
int RunMain(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err,
            const RunnerExtension& extend = {}, const WindowFactory& window = {});

/// The part of --help below the options: the script steps, the outputs and the exit status.
std::string StepsText();

}  // namespace velk::host
