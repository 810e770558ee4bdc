#include "velk/customize/CustomizeProfileEnvironment.h"

#include "velk/customize/CommandManager.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"

namespace velk {

void InstallCustomizeProfileEnvironment() {
    using Env = VelkSDK::VelkProfileEnvironment;
    Env::clearUndo = [] { CommandManager::Instance()->Clear(); };
}

}  // namespace velk
