/*
 * Returns the process-wide state to a known start: events and messenger cleared, avatar id blank,
 * debug flag on.
 */
#include "velk/base/BaseState.h"

#include "velk/base/AvatarSession.h"
#include "velk/base/Messenger.h"
#include "velk/base/UniEventSystem.h"
#include "velk/base/VelkDebug.h"
#include "velk/base/VelkEventSystem.h"

namespace velk {

void ResetBaseState() {
    VelkEventSystem::Instance()->Clear();
    UniEventSystem::Instance()->Clear();
    Messenger::Reset();
    AvatarSession::SetAvatarID("");
    VelkDebug::debug = true;
}

}  // namespace velk
