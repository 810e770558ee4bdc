/*
 * An undoable change of the item worn at one location. The caller supplies the old and new item
 * names; the command doesn't read the old one from the avatar.
 */
#include "velk/app/customize/CommandDress.h"

#include "velk/app/customize/CommandConst.h"
#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

CommandDress::CommandDress(VelkSDK::ItemLocation location, std::string oldItemName,
                           std::string newItemName)
    : location(location),
      oldItemName(std::move(oldItemName)),
      newItemName(std::move(newItemName)) {}

// The avatar is looked up on each call, so undo and redo act on the one that is current then, or
// do nothing without one.
void CommandDress::Dress(const std::string& itemName) const {
    if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar())
        avatar->ChangeAccessory(location, itemName);
}

void CommandDress::Execute() {
    Dress(newItemName);
}

void CommandDress::UnExecute() {
    Dress(oldItemName);
}

std::string CommandDress::GetName() const {
    return CommandConst::COMMAND_DRESS;
}

std::string CommandDress::GetIdentifier() const {
    return std::string(CommandConst::COMMAND_DRESS) + "_" + ItemLocationName(location) + "_" +
           newItemName;
}

}  // namespace velk
