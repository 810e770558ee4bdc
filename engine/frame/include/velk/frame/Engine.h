#pragma once
// Resets every engine-wide store (scenes, tasks, resources, dispatcher, time). Used at engine
// shutdown and between tests.
namespace velk {
void ResetEngineState();
}
