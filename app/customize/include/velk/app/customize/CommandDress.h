#pragma once
// Puts an item on the current avatar at one location; undo puts the previous item back.
#include <string>

#include "velk/app/customize/ICommand.h"
#include "velk/sdk/avatar/AvatarTypes.h"

namespace velk {

class CommandDress final : public ICommand {
public:
    CommandDress(VelkSDK::ItemLocation location, std::string oldItemName, std::string newItemName);

    /// Changes the accessory at `location` to `newItemName`; nothing without an avatar.
    void Execute() override;
    /// Changes it back to `oldItemName`; nothing without an avatar.
    void UnExecute() override;
    std::string GetName() const override;
    /// "COMMAND_DRESS_<location>_<newItemName>", e.g. COMMAND_DRESS_HEAD_hairM01_10.
    std::string GetIdentifier() const override;

    VelkSDK::ItemLocation location;
    std::string oldItemName;
    std::string newItemName;

private:
    void Dress(const std::string& itemName) const;
};

}  // namespace velk
