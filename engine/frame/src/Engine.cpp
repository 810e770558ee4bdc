/*
 * Tears down engine-wide state in sequence, stopping tasks both before and after the scene reset
 * and resetting time last.
 */
#include "velk/frame/Engine.h"

#include "velk/core/Resources.h"
#include "velk/core/SceneManager.h"
#include "velk/core/Time.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/Task.h"

namespace velk {
void ResetEngineState() {
    TaskScheduler::Reset();
    SceneManager::Reset();
    TaskScheduler::Reset();
    Resources::Reset();
    Dispatcher::Reset();
    Time::Reset();
}
}  // namespace velk
