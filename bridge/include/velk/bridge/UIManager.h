#pragma once
// Overlay panels: made on demand from built-in resources, pooled by type and shown above the
// rest under the "Loading" child of the object tagged "RootCanvas". Main thread only.
#include <any>
#include <map>
#include <string>

#include "velk/base/UserNotices.h"
#include "velk/core/Core.h"

namespace velk {

struct UIDefines {
    /// Resource path of every panel type.
    static const std::map<UIPanelType, std::string>& PanelPathDic();
};

/// Base of every panel: enter, resume and exit through the panel's CanvasGroup.
class BasePanel : public Cloneable<BasePanel> {
public:
    /// Creation hook: takes (or adds) the CanvasGroup of the panel's object. Derived panels that
    /// override it call BasePanel::Awake first.
    void Awake() override;
    /// Activates the panel's object and makes it interactable.
    virtual void OnEnter();
    /// As OnEnter(); derived panels read `param`.
    virtual void OnEnter(const std::any& param);
    /// Makes the panel interactable again.
    virtual void OnResume();
    /// Destroys the panel's object when `isDestroy`, otherwise hides it and makes it inert.
    virtual void OnExit(bool isDestroy = false);

    CanvasGroup* canvasGroup() const { return _canvasGroup.get(); }
    /// Whether this panel is the one for panels of `type`. A resource shared by two panel
    /// types (the GIF panels) carries a panel for each; the rest serve every type.
    virtual bool Serves(UIPanelType type) const {
        (void)type;
        return true;
    }

protected:
    Ref<CanvasGroup> _canvasGroup;

private:
    void SetActive(bool active);
    void SetInteractable(bool interactable);
    CanvasGroup* Group();
};

/// The avatar loading panel (no behaviour of its own).
class UniLoadingAvatarPanel final : public Cloneable<UniLoadingAvatarPanel, BasePanel> {};

class UIManager final : public Component {
public:
    /// The manager, created on first use on an object "UIManager" kept across scene loads.
    static UIManager* Instance();
    /// The manager if one exists (never creates).
    static UIManager* Existing() { return _instance.get(); }

    void Awake() override;

    void Show(UIPanelType type);
    void Show(UIPanelType type, const std::any& param);
    /// Exits the panel (making it first if it never existed); `isDestroy` also drops it from the
    /// pool so the next Show makes a new one.
    void Exit(UIPanelType type, bool isDestroy = false);

    /// The pooled live panel of `type`, or null (never creates).
    BasePanel* PooledPanel(UIPanelType type) const;
    Transform* uiRoot() const { return _uiRoot.get(); }

private:
    BasePanel* GetPanel(UIPanelType type);

    static inline Ref<UIManager> _instance;
    std::map<UIPanelType, Ref<BasePanel>> panelPool;
    Ref<Transform> _uiRoot;
};

}  // namespace velk
