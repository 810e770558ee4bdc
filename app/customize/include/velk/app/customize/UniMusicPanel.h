#pragma once
// The music list of the Action step. The content holds no music records yet, so the panel
// offers its "no music" item, selected; records given to `itemList` become items after it.
// Main thread.
#include <memory>
#include <string>
#include <vector>

#include "velk/app/content/ConfigTables.h"
#include "velk/core/Core.h"
#include "velk/render/Texture.h"

namespace velk {

class Sprite;

class UniMusicPanel final : public Cloneable<UniMusicPanel> {
public:
    static constexpr const char* kNoMusicItem = "musicNone";

    Ref<GameObject> itemTemplate;
    std::shared_ptr<Texture> noMusicIcon;
    Ref<GameObject> rootPath;
    std::shared_ptr<Sprite> s_selected;
    std::string curr_name;
    Ref<GameObject> currentItem;
    std::vector<DATA_BG> itemList;
    std::vector<Ref<GameObject>> iconLists;

    void Start() override;
    void OnCloned(const CloneMap& map) override;
    void AddItemInUI();
    void ClearSelected();

private:
    GameObject* NewItem(const std::string& name, const std::shared_ptr<Texture>& icon);
    void Select(GameObject* item, const std::string& name);
};

}  // namespace velk
