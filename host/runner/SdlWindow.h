#pragma once
// The SDL2 window of velk-host --window.
#include <memory>

#include "velk/host/runner/ScriptRunner.h"

namespace velk::host {

std::unique_ptr<HostWindow> MakeSdlWindow();

}  // namespace velk::host
