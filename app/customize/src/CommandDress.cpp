#include "velk/app/customize/CommandDress.h"

#include "velk/app/content/Configuration.h"
#include "velk/app/customize/CommandConst.h"
#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

CommandDress::CommandDress(VelkSDK::ItemLocation location, std::string oldItemName,
                           std::string newItemName)
    : location(location),
      oldItemName(std::move(oldItemName)),
      newItemName(std::move(newItemName)) {}

namespace {

// The item that stands for "nothing worn" at a location that may be empty (beard, glasses), for
// the avatar's gender; empty for the locations that always hold an item.
std::string NothingWorn(VelkSDK::ItemLocation location, VelkSDK::GenType gender) {
    const bool male = gender == VelkSDK::GenType::MALE;
    switch (location) {
        case VelkSDK::ItemLocation::CHIN:
            return male ? Configuration::CONFIG_DEFAULTCHINM : Configuration::CONFIG_DEFAULTCHINF;
        case VelkSDK::ItemLocation::MISC:
            return male ? Configuration::CONFIG_DEFAULTGLASSM : Configuration::CONFIG_DEFAULTGLASSF;
        default:
            return {};
    }
}

}  // namespace

void CommandDress::Dress(const std::string& itemName) const {
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    if (!avatar) return;
    // An empty name is the empty slot the command found (no beard, no glasses): going back to
    // it takes the item off.
    avatar->ChangeAccessory(
        location, itemName.empty() ? NothingWorn(location, avatar->GetGender()) : itemName);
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
