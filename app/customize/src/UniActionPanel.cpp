/*
 * Builds a grid of animation buttons for the current avatar's gender and starts a GIF recording of
 * the one clicked. The steps run in a chain: Start loads the icons, LoadIconData then asks for the
 * config table, and its callback sorts the records and calls Reload, which makes the items. The
 * icons have to come first because CreateGridItem looks each one up only once, when it builds the
 * item.
 */
#include "velk/app/customize/UniActionPanel.h"

#include <algorithm>

#include "velk/app/content/ABData.h"
#include "velk/app/content/ABManager.h"
#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/app/customize/CustomizeTextures.h"
#include "velk/app/customize/SceneHelpers.h"
#include "velk/app/customize/UniBackgroundPanel.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/Controllers.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/ui/Button.h"
#include "velk/ui/RawImage.h"

namespace velk {

using customize::SetChildActive;

namespace {
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}
}  // namespace

void UniActionPanel::Start() {
    StartCoroutine(this, LoadIconData(Ref<UniActionPanel>(this)));
}

void UniActionPanel::OnCloned(const CloneMap& map) {
    rootPath = map.Map(rootPath);
    itemTemplate = map.Map(itemTemplate);
    for (auto& item : icon_Lists) item = map.Map(item);
    // The copy has loaded nothing itself; its own Start runs the chain again.
    _loaded = false;
}

Task UniActionPanel::LoadIconData(Ref<UniActionPanel> self) {
    // Flag and map are shared with the callback, so they stay valid even if this task ends before
    // the textures arrive.
    auto done = std::make_shared<bool>(false);
    auto icons = std::make_shared<std::map<std::string, std::shared_ptr<Texture2D>>>();
    CustomizeTextures::LoadLabel("Icon_Anim", [done, icons](auto textures) {
        *icons = std::move(textures);
        *done = true;
    });
    // A named awaitable: the compiler mishandles a temporary one with a capturing predicate.
    WaitUntil loaded{[done] { return *done; }};
    co_await loaded;
    // The panel may be gone after the wait, so the pointer is taken only now.
    UniActionPanel* me = self.get();
    if (!me) co_return;
    me->dic_all_Icons = std::move(*icons);
    me->LoadConfig_BG("Config_Anim");
}

void UniActionPanel::LoadConfig_BG(const std::string& name) {
    Ref<UniActionPanel> self(this);
    ABManager::Instance()->LoadObj<Config_Animation_Table>(
        name, [self](std::shared_ptr<const Config_Animation_Table> table, ABManager::ABStatus) {
            UniActionPanel* me = self.get();
            if (!me) return;
            // A table that did not load gives an empty grid.
            me->itemList = table ? table->config_anim : std::vector<DATA_Anim>{};
            // A stable sort keeps records of equal order as the table lists them: orders 2, 1, 1
            // become the two 1s in their old sequence, then the 2.
            std::stable_sort(
                me->itemList.begin(), me->itemList.end(),
                [](const DATA_Anim& a, const DATA_Anim& b) { return a.order < b.order; });
            me->Reload();
            me->_loaded = true;
        });
}

void UniActionPanel::Reload() {
    // Old items are destroyed before the list is cleared, as the list holds the references needed
    // to find them.
    for (auto& ref : icon_Lists)
        if (GameObject* go = ref.get()) GameObject::DestroyImmediate(go);
    icon_Lists.clear();
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    // Without an avatar there is no gender to filter by, so the grid stays empty until Reload runs
    // again.
    if (!avatar) return;
    const std::string gender = avatar->GetGender() == VelkSDK::GenType::MALE ? "male" : "female";
    for (const DATA_Anim& record : itemList)
        if (Lower(GenderName(record.gender)) == gender) CreateGridItem(record);
}

void UniActionPanel::CreateGridItem(const DATA_Anim& itemData) {
    GameObject* tmpl = itemTemplate.get();
    GameObject* root = rootPath.get();
    if (!tmpl || !root) return;
    GameObject* item = GameObject::Instantiate(tmpl, root->transform());
    item->set_name(itemData.anim_name);
    item->SetActive(true);
    if (GameObject* preview = customize::ChildAt(item, "Background/Preview"))
        if (auto* raw = preview->GetComponent<RawImage>()) {
            auto icon = dic_all_Icons.find(itemData.icon_name);
            // An icon that is not in the map leaves the preview without a texture, and the item
            // still works.
            raw->texture = icon == dic_all_Icons.end() ? nullptr : icon->second;
        }
    const std::string panelName = gameObject()->name();
    ABData* data = ABData::Instance();
    // The record is kept under the panel object's name, not the animation's, so one record hides
    // the download mark on all items built afterwards.
    if (data && data->IsDownloaded(UniBackgroundPanel::kDownloadedKind, panelName))
        SetChildActive(item, "Download", false);
    // The click handler keeps references and copies of the names, since itemData belongs to a list
    // that a later load replaces.
    Ref<UniActionPanel> self(this);
    Ref<GameObject> itemRef(item);
    const std::string anim = itemData.anim_name;
    if (auto* button = item->GetComponent<Button>())
        connections() += button->onClick.Connect([self, itemRef, anim, panelName] {
            UniActionPanel* me = self.get();
            if (!me) return;
            me->OnGridButtonClick(anim);
            SetChildActive(itemRef.get(), "Download/Arrows", false);
            SetChildActive(itemRef.get(), "Download/Loading", true);
            ABData::RecordDownloaded(UniBackgroundPanel::kDownloadedKind, panelName);
        });
    // Makes the animation known to the avatar while the grid is built, before a click can ask for
    // it.
    if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar())
        avatar->AddExtraAnimation(anim);
    icon_Lists.emplace_back(item);
}

void UniActionPanel::OnGridButtonClick(const std::string& animName) {
    // Looked up at each click, so a recorder created after the grid is found too.
    if (auto* recorder = GameObject::FindObjectOfType<IGifRecorderManager>())
        recorder->StartRecordGif(animName);
    else
        VelkDebug::LogError("No GIF recorder manager to play " + animName, DebugSource::App);
}

}  // namespace velk
