#pragma once
// The Action step: one grid item per animation of the avatar's gender from the labelled icon
// set and the "Config_Anim" table; a click makes the avatar perform it (through the GIF
// recorder manager). Main thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velk/app/content/ConfigTables.h"
#include "velk/core/Core.h"
#include "velk/frame/Task.h"
#include "velk/render/Texture.h"

namespace velk {

class UniActionPanel final : public Cloneable<UniActionPanel> {
public:
    Ref<GameObject> rootPath;
    /// An item with "Background/Preview" (raw image) and "Download" with "Arrows" and "Loading".
    Ref<GameObject> itemTemplate;
    std::map<std::string, std::shared_ptr<Texture2D>> dic_all_Icons;
    std::vector<DATA_Anim> itemList;
    std::vector<Ref<GameObject>> icon_Lists;

    void Start() override;
    void OnCloned(const CloneMap& map) override;

    /// Loads the labelled icons, then the table.
    static Task LoadIconData(Ref<UniActionPanel> self);
    void LoadConfig_BG(const std::string& name);
    /// Rebuilds the items for the current avatar's gender.
    void Reload();
    void CreateGridItem(const DATA_Anim& itemData);
    void OnGridButtonClick(const std::string& animName);

    bool loaded() const { return _loaded; }

private:
    bool _loaded = false;
};

}  // namespace velk
