#pragma once
// The script steps of velk-host, one file each. A step is its name, the other keys it takes,
// its handler and its lines in --help; StepTable.cpp lists them.
#include <string>
#include <vector>

#include "velk/host/runner/ScriptRunner.h"

namespace velk::devserver {
class Server;
}

namespace velk::host {

/// Runs a step against the engine.
using EngineStepHandler = StepStatus (*)(const Json& step, ScriptRunner& runner,
                                         std::string& error);
/// Runs a step against the local services in process (only there when they run).
using LocalStepHandler = StepStatus (*)(const Json& step, devserver::Server& local,
                                        std::string& error);

struct StepDef {
    const char* name;
    std::vector<std::string> params;  // the keys besides the name the step takes
    EngineStepHandler engine;         // one of the two handlers is set
    LocalStepHandler local;
    const char* help;  // its lines in the step list of --help, each ending in '\n'
};

StepDef HostStep();
StepDef WaitStep();
StepDef UntilStep();
StepDef BackgroundStep();
StepDef SnapshotStep();
StepDef TapStep();
StepDef DragStep();
StepDef PinchStep();
StepDef KeyStep();
StepDef TaskStep();
StepDef UploadedStep();
StepDef NetworkStep();

}  // namespace velk::host
