/*
 * Shows a list of music entries with one selected at a time. Start builds the list, with the
 * no-music item first and selected, followed by the enabled records. Selecting moves the mark and
 * stores the name in curr_name. Clicks reach Select through weak references to the panel and the
 * item.
 */
#include "velk/app/customize/UniMusicPanel.h"

#include "velk/app/customize/SceneHelpers.h"
#include "velk/ui/Button.h"
#include "velk/ui/Image.h"
#include "velk/ui/RawImage.h"

namespace velk {

namespace {
// The mark is child 0, and a null sprite disables it so that no blank rectangle is drawn.
void SetMark(GameObject* item, const std::shared_ptr<Sprite>& sprite) {
    if (!item || item->transform()->childCount() == 0) return;
    if (auto* image = item->transform()->GetChild(0)->gameObject()->GetComponent<Image>()) {
        image->sprite = sprite;
        image->set_enabled(sprite != nullptr);
    }
}
}  // namespace

void UniMusicPanel::Start() {
    AddItemInUI();
}

void UniMusicPanel::OnCloned(const CloneMap& map) {
    itemTemplate = map.Map(itemTemplate);
    rootPath = map.Map(rootPath);
    currentItem = map.Map(currentItem);
    for (auto& item : iconLists) item = map.Map(item);
}

// Returns null when the template or root is gone. The click handler captures the name by value, so
// it does not depend on itemList staying unchanged.
GameObject* UniMusicPanel::NewItem(const std::string& name, const std::shared_ptr<Texture>& icon) {
    GameObject* tmpl = itemTemplate.get();
    GameObject* root = rootPath.get();
    if (!tmpl || !root) return nullptr;
    GameObject* item = GameObject::Instantiate(tmpl, root->transform());
    item->set_name(name);
    item->SetActive(true);
    SetMark(item, nullptr);
    customize::SetChildActive(item, "Download", false);
    if (item->transform()->childCount() > 1)
        if (auto* raw = item->transform()->GetChild(1)->gameObject()->GetComponent<RawImage>())
            raw->texture = icon;
    Ref<UniMusicPanel> self(this);
    Ref<GameObject> ref(item);
    if (auto* button = item->GetComponent<Button>())
        connections() += button->onClick.Connect([self, ref, name] {
            if (UniMusicPanel* me = self.get()) me->Select(ref.get(), name);
        });
    iconLists.emplace_back(item);
    return item;
}

void UniMusicPanel::AddItemInUI() {
    // Old items are destroyed first, so calling this again rebuilds the list instead of extending
    // it.
    for (auto& ref : iconLists)
        if (GameObject* go = ref.get()) GameObject::DestroyImmediate(go);
    iconLists.clear();
    currentItem = nullptr;
    GameObject* none = NewItem(kNoMusicItem, noMusicIcon);
    for (const DATA_BG& record : itemList)
        if (record.enable) NewItem(record.pic_name, nullptr);
    // The empty name stands for no music. If the item could not be created, Select ignores the
    // null.
    Select(none, "");
}

void UniMusicPanel::Select(GameObject* item, const std::string& name) {
    if (!item) return;
    // Clicking the selected item again skips the unmarking and simply sets the same mark once
    // more.
    if (GameObject* previous = currentItem.get(); previous && previous != item)
        SetMark(previous, nullptr);
    SetMark(item, s_selected);
    currentItem = item;
    curr_name = name;
}

void UniMusicPanel::ClearSelected() {
    if (GameObject* item = currentItem.get()) {
        SetMark(item, nullptr);
        currentItem = nullptr;
        curr_name.clear();
    }
}

}  // namespace velk
