#pragma once
// The table of script steps: each step's name, keys, handler and help come from its file in
// steps/; adding a step is its file and one line in StepTable.cpp.
#include "velk/host/runner/ScriptRunner.h"

namespace velk::devserver {
class Server;
}

namespace velk::host {

/// Adds the steps that speak to the engine only.
void AddEngineSteps(ScriptRunner& runner);

/// Adds the steps that speak to the local services running in process.
void AddLocalServiceSteps(ScriptRunner& runner, devserver::Server& local);

}  // namespace velk::host
