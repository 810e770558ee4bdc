/*
 * Plays a script one line at a time: Run reads a line, ParseStep turns it into a checked JSON
 * step, and RunStep calls the handler registered under the step's first key. Messages from the
 * host arrive separately through Sink, which writes them out and counts them by type, and
 * TakeMessage consumes those counts one by one. Steps have to be registered before Run reaches
 * them, since an unknown name ends the run.
 */
#include "velk/host/runner/ScriptRunner.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "velk/bridge/HostChannel.h"
#include "velk/log/Log.h"

#include "StepTable.h"

namespace velk::host {

namespace {
// The extra 4096 bytes leave room for the step written around a host message of the largest size.
constexpr size_t kMaxLineBytes = kMaxHostMessageBytes + 4096;
constexpr int kMaxStepDepth = kMaxHostMessageDepth + 1;
}  // namespace

ScriptRunner::ScriptRunner(velk_host* host, std::ostream& out) : _host(host), _out(out) {
    // The host keeps this pointer, so the runner must stay at its address and be destroyed before
    // the host is.
    velk_host_set_message_sink(_host, &ScriptRunner::Sink, this);
    AddEngineSteps(*this);
}

ScriptRunner::~ScriptRunner() {
    // Detached before the file is closed, so no later message can reach a closed file.
    velk_host_set_message_sink(_host, nullptr, nullptr);
    if (_copy) std::fclose(_copy);
}

void ScriptRunner::AddStep(std::string name, std::vector<std::string> params, StepHandler handler) {
    // Registering a name again replaces the earlier step.
    _steps[std::move(name)] = Step{std::move(params), std::move(handler)};
}

void ScriptRunner::SetMessageCopy(const std::string& path) {
    if (_copy) std::fclose(_copy);
    // Opening truncates an earlier copy; an empty path just ends the copying. A failed open is
    // logged and the run goes on without a copy.
    _copy = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (!path.empty() && !_copy) log::Warning("Cannot write the message copy " + path);
}

void ScriptRunner::Sink(void* self, const char* message, size_t length) {
    auto* runner = static_cast<ScriptRunner*>(self);
    runner->_out.write(message, static_cast<std::streamsize>(length));
    runner->_out.put('\n');
    // Flushed per message, so a program reading the output sees each one as it arrives.
    runner->_out.flush();
    if (runner->_copy) {
        std::fwrite(message, 1, length, runner->_copy);
        std::fputc('\n', runner->_copy);
        std::fflush(runner->_copy);
    }
    auto parsed = json::Parse(std::string_view(message, length));
    std::string type = parsed ? json::Text(json::Member(*parsed, "type")) : std::string();
    // Bounds the map: once kMaxMessageTypes entries exist, a new type is counted under the empty
    // name, while known types keep their own counts. Messages that do not parse land there too.
    if (runner->_received.size() >= kMaxMessageTypes && !runner->_received.count(type))
        type.clear();
    ++runner->_received[type];
}

size_t ScriptRunner::ReceivedCount(std::string_view type) const {
    auto it = _received.find(type);
    return it == _received.end() ? 0 : it->second;
}

bool ScriptRunner::TakeMessage(const std::string& type) {
    // Both counts only grow. With 3 received and 2 taken, this call succeeds and the next returns
    // false until a fourth arrives, so messages that came before the call still count.
    if (ReceivedCount(type) <= (_taken.count(type) ? _taken.find(type)->second : 0)) return false;
    ++_taken[type];
    return true;
}

StepStatus ScriptRunner::ParseStep(const std::string& line, Json& step, std::string& error) const {
    if (line.size() > kMaxLineBytes) {
        error = "line too long";
        return StepStatus::BadLine;
    }
    // A step wraps its host message in one more level.
    if (json::ExceedsDepth(line, kMaxStepDepth)) {
        error = "nested deeper than " + std::to_string(kMaxStepDepth) +
                " levels (a host message may nest " + std::to_string(kMaxHostMessageDepth) + ")";
        return StepStatus::BadLine;
    }
    std::optional<Json> parsed = json::Parse(line, nullptr, kMaxStepDepth);
    if (!parsed) {
        error = "not valid JSON";
        return StepStatus::BadLine;
    }
    if (!parsed->is_object() || parsed->empty()) {
        error = "a step must be a JSON object";
        return StepStatus::BadLine;
    }
    // The first key names the step, which relies on Json keeping members in written order.
    const std::string& name = parsed->begin().key();
    auto it = _steps.find(name);
    if (it == _steps.end()) {
        error = "unknown step \"" + name + "\"";
        return StepStatus::BadLine;
    }
    // Starts after the name; any other key must be a declared parameter, so a misspelt one stops
    // the run instead of being ignored.
    for (auto member = std::next(parsed->begin()); member != parsed->end(); ++member) {
        const auto& params = it->second.params;
        if (std::find(params.begin(), params.end(), member.key()) == params.end()) {
            error = "unexpected key \"" + member.key() + "\" in a \"" + name + "\" step";
            return StepStatus::BadLine;
        }
    }
    // The output is set only on success.
    step = std::move(*parsed);
    return StepStatus::Ok;
}

StepStatus ScriptRunner::RunStep(const Json& step, std::string& error) {
    // Looked up again because a caller may pass a step that did not come from ParseStep.
    auto it = step.is_object() && !step.empty() ? _steps.find(step.begin().key()) : _steps.end();
    if (it == _steps.end()) {
        error = "not a step";
        return StepStatus::BadLine;
    }
    return it->second.handler(step, *this, error);
}

bool ScriptRunner::IsBlankOrComment(const std::string& line) {
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') continue;
        return c == '#';
    }
    return true;
}

int ScriptRunner::Run(std::istream& script, std::ostream& err) {
    std::string line;
    size_t number = 0;
    while (std::getline(script, line)) {
        // Blank and comment lines count too, so the reported number matches the script file.
        ++number;
        // Checked after a line is read and before it runs; a stop is a success, not an error.
        if (stopped()) return 0;
        if (IsBlankOrComment(line)) continue;
        std::string error;
        Json step;
        StepStatus status = ParseStep(line, step, error);
        if (status == StepStatus::Ok) status = RunStep(step, error);
        if (status != StepStatus::Ok) {
            err << "velk-host: line " << number << ": " << error << "\n";
            return status == StepStatus::Timeout ? 3 : 2;
        }
    }
    // getline ends the loop at the end of the script and on a read error alike; only bad() tells
    // them apart.
    if (script.bad()) {
        err << "velk-host: the script could not be read\n";
        return 2;
    }
    return 0;
}

}  // namespace velk::host
