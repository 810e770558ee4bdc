#include "velk/app/customize/CustomizeProfileEnvironment.h"

#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/CustomizeTextures.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/base/UniEventSystem.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"

namespace velk {

void InstallCustomizeProfileEnvironment() {
    using Env = VelkSDK::VelkProfileEnvironment;
    // The undo and redo buttons follow the emptied history.
    Env::clearUndo = [] {
        CommandManager::Instance()->Clear();
        UniEventSystem::Instance()->SendEvent(UniEventDef::Update_Redo_State);
    };
    // The key of a shown picture is the name it was set under (the content key), else the
    // texture's own name, which the bundle textures carry as their key.
    Env::backgroundKey = []() -> std::optional<std::string> {
        UniBackgroundManager* bg = UniBackgroundManager::Instance();
        if (!bg) return std::nullopt;
        std::shared_ptr<Texture> tex = bg->GetBackground().texture;
        if (!tex) return std::nullopt;
        if (bg->bgName && !bg->bgName->empty()) return bg->bgName;
        return tex->name();
    };
    Env::backgroundColor = []() -> VelkSDK::Color {
        UniBackgroundManager* bg = UniBackgroundManager::Instance();
        return bg ? bg->GetBackground().color : VelkSDK::Color(1.0f);
    };
    Env::setBackgroundByKey = [](const std::string& key) {
        CustomizeTextures::Load(key, [key](std::shared_ptr<Texture2D> tex) {
            if (!tex) return;
            if (UniBackgroundManager* bg = UniBackgroundManager::Instance())
                bg->SetBackground(std::move(tex), key);
        });
    };
    Env::setBackgroundColor = [](const VelkSDK::Color& color) {
        if (UniBackgroundManager* bg = UniBackgroundManager::Instance())
            bg->SetBackgroundColor(color);
    };
}

}  // namespace velk
