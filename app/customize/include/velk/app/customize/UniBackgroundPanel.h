#pragma once
// The Background step: a grid of background pictures (from the labelled icon set and the
// "Config_BG" table), an item for no background, and the background colour strip on the same
// object. A picture is shown at once and is not undoable; a colour and the no-background item
// go through the undo history. Main thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "velk/app/content/ConfigTables.h"
#include "velk/core/Core.h"
#include "velk/frame/Task.h"
#include "velk/render/Texture.h"

namespace velk {

class ColorScrollManager;
class Sprite;

class UniBackgroundPanel final : public Cloneable<UniBackgroundPanel> {
public:
    /// Record kind under which shown backgrounds (and tried actions) are remembered.
    static constexpr const char* kDownloadedKind = "AABG";
    /// Name of the no-background item.
    static constexpr const char* kNoBackgroundItem = "bgNone";

    /// Child 0 an image (selection mark), child 1 a raw image (icon), "Download" with "Arrows"
    /// and "Loading".
    Ref<GameObject> itemTemplate;
    /// Picture of the no-background item's icon.
    std::shared_ptr<Texture> noBackgroundIcon;
    Ref<GameObject> rootPath;
    std::shared_ptr<Sprite> s_selected;
    std::string curr_name;
    std::shared_ptr<Texture2D> curr_Texture;
    Ref<GameObject> currentItem;
    std::vector<DATA_BG> itemList;
    std::map<std::string, std::shared_ptr<Texture2D>> dict_bg;
    std::vector<Ref<GameObject>> iconLists;
    Ref<ColorScrollManager> backgroundColorManager;

    void Awake() override;
    void Start() override;
    void OnCloned(const CloneMap& map) override;

    /// Loads the labelled icons, then the table.
    static Task LoadAllAssetsByKey(Ref<UniBackgroundPanel> self);
    void LoadConfig_BG(const std::string& name);
    /// Rebuilds the items: the no-background item, then one per enabled record with an icon.
    void AddItemInUI();
    /// While a picture is shown: no selection in the grid or the strip.
    void SetDefault();
    /// Shows the picture `name` (nothing when it is already shown or cannot be fetched).
    void SetBG(const std::string& name);
    void OnSwitchColor_Background(const glm::vec4& color);
    void ClearSelected();

    bool loaded() const { return _loaded; }

private:
    GameObject* NewItem(const std::string& name, const std::shared_ptr<Texture>& icon);
    void OnTable(std::shared_ptr<const Config_Background_Table> table);
    bool _loaded = false;
};

}  // namespace velk
