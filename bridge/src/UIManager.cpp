/*
 * Creates UI panels on demand, keeps one per type in a pool and shows, hides or destroys them.
 * Show and Exit both get their panel from GetPanel, and the panel itself then changes its active
 * flag and its CanvasGroup. The manager survives scene changes while its panels may not, so a
 * pooled entry is checked each time before it is used.
 */
#include "velk/bridge/UIManager.h"

namespace velk {

const std::map<UIPanelType, std::string>& UIDefines::PanelPathDic() {
    static const std::map<UIPanelType, std::string> paths = {
        {UIPanelType::UI_Loading_Avatar, "Prefabs/UI_Loading_Avatar"},
        {UIPanelType::UI_Loading_Gif, "Prefabs/UI_Loading_Gif"},
        // The list panel is another instance of the single GIF panel's resource.
        {UIPanelType::UI_Loading_Gif_List, "Prefabs/UI_Loading_Gif"},
        {UIPanelType::UI_Record_Gif, "Prefabs/UILoadGif"},
    };
    return paths;
}

// --- BasePanel ---

void BasePanel::Awake() {
    Group();
}

// Tries the cached handle, then a group already on the object, and only then adds one. Null means
// there is no game object.
CanvasGroup* BasePanel::Group() {
    if (CanvasGroup* g = _canvasGroup.get()) return g;
    GameObject* go = gameObject();
    if (!go) return nullptr;
    CanvasGroup* g = go->GetComponent<CanvasGroup>();
    if (!g) g = go->AddComponent<CanvasGroup>();
    _canvasGroup = g;
    return g;
}

void BasePanel::SetActive(bool active) {
    if (GameObject* go = gameObject()) go->SetActive(active);
}

void BasePanel::SetInteractable(bool interactable) {
    if (CanvasGroup* g = Group()) {
        g->interactable = interactable;
        // Switched together with interactable, so a disabled panel also lets pointers through to
        // what lies beneath.
        g->blocksRaycasts = interactable;
    }
}

void BasePanel::OnEnter() {
    SetActive(true);
    SetInteractable(true);
}

void BasePanel::OnEnter(const std::any& param) {
    (void)param;
    // The qualified name runs the base version even where a subclass overrides OnEnter().
    BasePanel::OnEnter();
}

// Restores input only; a hidden panel stays hidden.
void BasePanel::OnResume() {
    SetInteractable(true);
}

void BasePanel::OnExit(bool isDestroy) {
    if (isDestroy) {
        if (GameObject* go = gameObject()) GameObject::Destroy(go);
        return;
    }
    SetActive(false);
    SetInteractable(false);
}

// --- UIManager ---

UIManager* UIManager::Instance() {
    if (UIManager* m = _instance.get()) return m;
    GameObject* go = GameObject::Create("UIManager");
    SceneManager::DontDestroyOnLoad(go);
    _instance = go->AddComponent<UIManager>();
    return _instance.get();
}

void UIManager::Awake() {
    panelPool.clear();
    // Done once, when the manager is created. Without a tagged canvas at that moment _uiRoot is
    // not set, and GetPanel then leaves new panels without a parent.
    if (GameObject* canvas = GameObject::FindWithTag("RootCanvas"))
        _uiRoot = canvas->transform()->Find("Loading");
}

BasePanel* UIManager::PooledPanel(UIPanelType type) const {
    auto it = panelPool.find(type);
    if (it == panelPool.end()) return nullptr;
    BasePanel* panel = it->second.get();
    // A component can still be reachable after its object was marked for destruction, so that mark
    // is tested as well.
    if (!panel || !panel->gameObject() || panel->gameObject()->IsDestroyed()) return nullptr;
    return panel;
}

BasePanel* UIManager::GetPanel(UIPanelType type) {
    if (BasePanel* live = PooledPanel(type)) return live;
    const auto& paths = UIDefines::PanelPathDic();
    auto path = paths.find(type);
    if (path == paths.end()) return nullptr;
    GameObject* go = Resources::Instantiate(path->second);
    if (!go) return nullptr;
    if (Transform* root = _uiRoot.get()) go->transform()->SetParent(root, false);
    // The resource's panel for this type: the first that serves it.
    BasePanel* panel = nullptr;
    for (BasePanel* candidate : go->GetComponents<BasePanel>())
        if (candidate->Serves(type)) {
            panel = candidate;
            break;
        }
    if (!panel) {
        // A resource without a matching panel is removed at once, as nothing else would refer to
        // it.
        GameObject::DestroyImmediate(go);
        return nullptr;
    }
    // Also replaces a dead entry left under this type.
    panelPool[type] = panel;
    return panel;
}

void UIManager::Show(UIPanelType type) {
    BasePanel* panel = GetPanel(type);
    if (!panel) return;
    panel->OnEnter();
    // Repeated on every show, so a reused panel moves above those shown since.
    panel->transform()->SetAsLastSibling();
}

void UIManager::Show(UIPanelType type, const std::any& param) {
    BasePanel* panel = GetPanel(type);
    if (!panel) return;
    panel->OnEnter(param);
    panel->transform()->SetAsLastSibling();
}

void UIManager::Exit(UIPanelType type, bool isDestroy) {
    BasePanel* panel = GetPanel(type);
    if (!panel) return;
    // Taken out of the pool before it is destroyed, so the next Show builds a new panel.
    if (isDestroy) panelPool.erase(type);
    panel->OnExit(isDestroy);
}

}  // namespace velk
