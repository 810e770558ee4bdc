/*
 * Holds the single table of steps from which both the handlers and the help text are taken. A step
 * carries an engine handler, a handler for the local services, or both, and each registration
 * function picks the entries that have its kind.
 */
#include "StepTable.h"

#include "steps/Steps.h"

namespace velk::host {
namespace {

// Every step, in the order --help lists them.
const std::vector<StepDef>& Steps() {
    // Built on the first call, so it does not depend on the initialization order of other globals.
    static const std::vector<StepDef> steps = {
        HostStep(), WaitStep(),  UntilStep(), BackgroundStep(), SnapshotStep(), TapStep(),
        DragStep(), PinchStep(), KeyStep(),   TaskStep(),       UploadedStep(), NetworkStep(),
    };
    return steps;
}

}  // namespace

void AddEngineSteps(ScriptRunner& runner) {
    for (const StepDef& step : Steps())
        if (step.engine) runner.AddStep(step.name, step.params, step.engine);
}

void AddLocalServiceSteps(ScriptRunner& runner, devserver::Server& local) {
    for (const StepDef& step : Steps()) {
        // Without this registration such a step is unknown to the runner, though the help still
        // lists it.
        if (!step.local) continue;
        runner.AddStep(
            step.name, step.params,
            [&local, run = step.local](const Json& s, ScriptRunner&, std::string& error) {
                return run(s, local, error);
            });
    }
}

std::string StepsText() {
    std::string text =
        R"(SCRIPT is a JSON Lines file, or - for standard input. Blank lines and lines starting
with # are skipped. Each other line is one step, a JSON object named by its first key:

)";
    // Nothing is put between the entries, so each help text brings its own line breaks.
    for (const StepDef& step : Steps()) text += step.help;
    text += R"(
Standard output carries exactly the messages the host receives, one per line, byte for byte
as sent, and nothing else. The engine log goes to standard error (colours on a terminal unless
NO_COLOR is set; a progress line while work runs) and, with --out, to DIR/engine.log.

Exit status: 0 success, 2 bad option or script line (the message names the line),
3 an until step timed out.
)";
    return text;
}

}  // namespace velk::host
