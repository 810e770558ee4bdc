/*
 * Fills the background grid of the customize screen and turns clicks on pictures, on the
 * no-background item and on the colour strip into background commands. Start loads the icons
 * first, then the configuration table, and OnTable builds the grid from both. Picture selection
 * and colour strip exclude each other: choosing a picture clears the strip, and choosing no
 * background clears both. Asynchronous callbacks hold a Ref to the panel and give up once it is
 * gone.
 */
#include "velk/app/customize/UniBackgroundPanel.h"

#include <algorithm>

#include "velk/app/content/ABData.h"
#include "velk/app/content/ABManager.h"
#include "velk/app/customize/ColorScrollManager.h"
#include "velk/app/customize/CommandBackground.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/CustomizeTextures.h"
#include "velk/app/customize/SceneHelpers.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/base/UniEventSystem.h"
#include "velk/base/VelkDebug.h"
#include "velk/ui/Button.h"
#include "velk/ui/Image.h"
#include "velk/ui/RawImage.h"

namespace velk {

using customize::SetChildActive;

namespace {
// Accepts null and childless items, so callers can pass a selection that has since been destroyed.
// The mark is the item's first child.
void SetMark(GameObject* item, const std::shared_ptr<Sprite>& sprite) {
    if (!item || item->transform()->childCount() == 0) return;
    GameObject* mark = item->transform()->GetChild(0)->gameObject();
    if (auto* image = mark->GetComponent<Image>()) {
        image->sprite = sprite;
        // No picture, no mark: an image without a sprite would draw a plain rectangle.
        image->set_enabled(sprite != nullptr);
    }
}

// The item must not be null; one without a Button yields an empty connection and simply does not
// react.
ScopedConnection OnClick(GameObject* item, std::function<void()> action) {
    auto* button = item->GetComponent<Button>();
    return button ? button->onClick.Connect(std::move(action)) : ScopedConnection();
}
}  // namespace

void UniBackgroundPanel::Awake() {
    backgroundColorManager = gameObject()->GetComponent<ColorScrollManager>();
    Ref<UniBackgroundPanel> self(this);
    if (ColorScrollManager* strip = backgroundColorManager.get())
        strip->OnSwitchColorEvent = [self](const glm::vec4& color) {
            if (UniBackgroundPanel* me = self.get()) me->OnSwitchColor_Background(color);
        };
}

void UniBackgroundPanel::Start() {
    Ref<UniBackgroundPanel> self(this);
    if (ColorScrollManager* strip = backgroundColorManager.get())
        strip->mAciotn = [self] {
            if (UniBackgroundPanel* me = self.get()) me->ClearSelected();
        };
    // Any change of the background (a command, its undo, a profile) moves the strip's mark to
    // the colour now shown.
    if (UniBackgroundManager* bg = UniBackgroundManager::Instance())
        connections() += bg->Changed.Connect([self] {
            UniBackgroundPanel* me = self.get();
            ColorScrollManager* strip = me ? me->backgroundColorManager.get() : nullptr;
            // Until OnTable has finished, changes are ignored here; OnTable sets the strip itself
            // as its last step before raising _loaded.
            if (strip && me->_loaded) strip->SetDefault();
        });
    StartCoroutine(this, LoadAllAssetsByKey(self));
}

void UniBackgroundPanel::OnCloned(const CloneMap& map) {
    itemTemplate = map.Map(itemTemplate);
    rootPath = map.Map(rootPath);
    currentItem = map.Map(currentItem);
    backgroundColorManager = map.Map(backgroundColorManager);
    // The clone must own its list of items, because AddItemInUI destroys everything in it and
    // would otherwise remove the source's grid.
    for (auto& item : iconLists) item = map.Map(item);
    _loaded = false;
}

Task UniBackgroundPanel::LoadAllAssetsByKey(Ref<UniBackgroundPanel> self) {
    // Shared ownership keeps the flag and the map alive for the loader's callback even if this
    // task has already ended.
    auto done = std::make_shared<bool>(false);
    auto icons = std::make_shared<std::map<std::string, std::shared_ptr<Texture2D>>>();
    CustomizeTextures::LoadLabel("Icon_BG", [done, icons](auto textures) {
        *icons = std::move(textures);
        *done = true;
    });
    // A named awaitable: the compiler mishandles a temporary one with a capturing predicate.
    WaitUntil loaded{[done] { return *done; }};
    co_await loaded;
    // The panel may have been destroyed during the wait, so it is looked up only now.
    UniBackgroundPanel* me = self.get();
    if (!me) co_return;
    me->dict_bg = std::move(*icons);
    me->LoadConfig_BG("Config_BG");
}

void UniBackgroundPanel::LoadConfig_BG(const std::string& name) {
    Ref<UniBackgroundPanel> self(this);
    ABManager::Instance()->LoadObj<Config_Background_Table>(
        name, [self](std::shared_ptr<const Config_Background_Table> table, ABManager::ABStatus) {
            if (UniBackgroundPanel* me = self.get()) me->OnTable(std::move(table));
        });
}

void UniBackgroundPanel::OnTable(std::shared_ptr<const Config_Background_Table> table) {
    // A table that did not load leaves the grid with its no-background item only.
    itemList = table ? table->config_bg : std::vector<DATA_BG>{};
    // A stable sort keeps rows with equal order in table order: orders 2, 1, 1 become the second
    // row, the third, then the first.
    std::stable_sort(itemList.begin(), itemList.end(),
                     [](const DATA_BG& a, const DATA_BG& b) { return a.order < b.order; });
    AddItemInUI();
    SetDefault();
    if (ColorScrollManager* strip = backgroundColorManager.get()) strip->SetDefault();
    _loaded = true;
}

// Expects the template's first child to be the mark and its second to carry the icon's RawImage.
// The new item joins iconLists, so the next rebuild removes it; without a template or root nothing
// is created and null is returned.
GameObject* UniBackgroundPanel::NewItem(const std::string& name,
                                        const std::shared_ptr<Texture>& icon) {
    GameObject* tmpl = itemTemplate.get();
    GameObject* root = rootPath.get();
    if (!tmpl || !root) return nullptr;
    GameObject* item = GameObject::Instantiate(tmpl, root->transform());
    item->set_name(name);
    item->SetActive(true);
    SetMark(item, nullptr);
    if (item->transform()->childCount() > 1)
        if (auto* raw = item->transform()->GetChild(1)->gameObject()->GetComponent<RawImage>())
            raw->texture = icon;
    iconLists.emplace_back(item);
    return item;
}

void UniBackgroundPanel::AddItemInUI() {
    // Safe to repeat: the old items go at once, before new ones are added under the same root.
    for (auto& ref : iconLists)
        if (GameObject* go = ref.get()) GameObject::DestroyImmediate(go);
    iconLists.clear();
    currentItem = nullptr;
    Ref<UniBackgroundPanel> self(this);
    // Created before the table's rows, so it exists even when the table is empty.
    if (GameObject* none = NewItem(kNoBackgroundItem, noBackgroundIcon)) {
        SetChildActive(none, "Download", false);
        connections() += OnClick(none, [self] {
            UniBackgroundPanel* me = self.get();
            if (!me) return;
            me->ClearSelected();
            if (ColorScrollManager* strip = me->backgroundColorManager.get()) strip->ClealColor(2);
            CommandManager::Instance()->Execute(std::make_unique<CommandBackground>());
            UniEventSystem::Instance()->SendEvent(UniEventDef::Update_Redo_State);
        });
    }
    ABData* data = ABData::Instance();
    for (const DATA_BG& record : itemList) {
        auto icon = dict_bg.find(record.icon_name);
        // A row needs both a loaded icon and its enable flag; otherwise it gets no item.
        if (icon == dict_bg.end() || !record.enable) continue;
        GameObject* item = NewItem(record.pic_name, icon->second);
        if (!item) continue;
        if (data && data->IsDownloaded(kDownloadedKind, record.pic_name))
            SetChildActive(item, "Download", false);
        Ref<GameObject> itemRef(item);
        // Copied because the click happens later, when itemList, which the loop's reference points
        // into, may have been replaced.
        const std::string pic = record.pic_name;
        connections() += OnClick(item, [self, itemRef, pic] {
            UniBackgroundPanel* me = self.get();
            GameObject* go = itemRef.get();
            if (!me || !go) return;
            if (GameObject* previous = me->currentItem.get(); previous && previous != go)
                SetMark(previous, nullptr);
            // Set before SetBG, whose load callback puts the selection mark on currentItem.
            me->currentItem = go;
            me->SetBG(pic);
        });
    }
}

// curr_name changes only once the picture has arrived, so a failed load can be tried again by
// another click. Clicking the picture already shown does nothing.
void UniBackgroundPanel::SetBG(const std::string& name) {
    if (name == curr_name) return;
    Ref<UniBackgroundPanel> self(this);
    CustomizeTextures::Load(name, [self, name](std::shared_ptr<Texture2D> picture) {
        UniBackgroundPanel* me = self.get();
        if (!me || !picture) return;
        me->curr_name = name;
        const std::string pictureName = picture->name();
        CommandManager::Instance()->Execute(
            std::make_unique<CommandBackground>(picture, pictureName), false);
        if (ColorScrollManager* strip = me->backgroundColorManager.get())
            strip->ClealColor(ColorScrollManager::kBackgroundStrip);
        GameObject* item = me->currentItem.get();
        SetMark(item, me->s_selected);
        me->curr_Texture = std::move(picture);
        SetChildActive(item, "Download/Arrows", false);
        SetChildActive(item, "Download/Loading", true);
        // Remembered under the same kind and name that AddItemInUI queries, so the next grid hides
        // this item's download sign.
        ABData::RecordDownloaded(kDownloadedKind, name);
    });
}

// Goes through the command manager like the picture choice, then announces that the redo state may
// have changed.
void UniBackgroundPanel::OnSwitchColor_Background(const glm::vec4& color) {
    CommandManager::Instance()->Execute(std::make_unique<CommandBackground>(color));
    UniEventSystem::Instance()->SendEvent(UniEventDef::Update_Redo_State);
}

// Acts only when a picture is showing; for a plain colour the strip's mark is left as it is.
void UniBackgroundPanel::SetDefault() {
    UniBackgroundManager* bg = UniBackgroundManager::Instance();
    if (!bg || !bg->GetBackground().texture) return;
    if (ColorScrollManager* strip = backgroundColorManager.get())
        strip->ClealColor(ColorScrollManager::kBackgroundStrip);
    ClearSelected();
    // Covers items that currentItem does not track.
    for (auto& ref : iconLists) SetMark(ref.get(), nullptr);
}

void UniBackgroundPanel::ClearSelected() {
    if (GameObject* item = currentItem.get()) {
        SetMark(item, nullptr);
        currentItem = nullptr;
        // Forgetting the name lets the same picture be chosen again, which SetBG would otherwise
        // refuse as already current.
        curr_name.clear();
    }
}

}  // namespace velk
