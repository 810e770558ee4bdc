#pragma once
// The on-screen notices overlay: a toast text, a loading indicator, a confirmation mark and a
// failure notice shown above the views. The overlay object has four children addressed by
// position: 0 toast (holds a Text), 1 loading indicator, 2 confirmation mark, 3 failure
// notice. The most recently created overlay is the one in use. Main thread only.
#include <functional>
#include <string>

#include "velk/base/UserNotices.h"
#include "velk/core/Core.h"
#include "velk/frame/Task.h"
#include "velk/ui/Text.h"

namespace velk {

/// A text element of the overlay and the panels (the toast's message, a panel's progress).
using NoticeLabel = Text;

class UniLogTxt : public Cloneable<UniLogTxt>, public UserNotices {
public:
    enum Child { Toast = 0, Loading = 1, Flag = 2, Fail = 3 };

    /// The overlay in use, or null when none exists.
    static UniLogTxt* Instance() { return _instance.get(); }

    /// Becomes the overlay in use and the notices the layers below ask for.
    void Awake() override;

    /// ShowLog without a callback.
    void ShowNotice(const std::string& text) override;
    /// Exits the panel through the panel manager.
    void ExitPanel(UIPanelType type) override;

    /// Puts `text` into the toast, shows it at once and hides it about 2 s later; `callback`
    /// (optional) runs once the toast is hidden.
    void ShowLog(const std::string& text, std::function<void()> callback = nullptr);
    /// Shows `element` at once, then runs the timed display on it (no callback).
    void ShowDelayNoF(GameObject* element);
    /// Runs the timed display of the confirmation mark (visible from 0.5 s to 2 s).
    void ShowFlag();
    /// Whether the confirmation mark is showing.
    bool IsFlag() const;
    /// Shows the failure notice at once, then runs its timed display.
    void ShowFail();
    void ShowLoading();
    void HideLoading();

    /// Child by position (see Child), or null when the overlay lacks it.
    GameObject* ChildAt(int index) const;
    /// Text of the toast's label ("" when there is none).
    std::string ToastText() const;

    /// The timed display: after 0.5 s show `element` (if it still exists), 1.5 s later hide it,
    /// then call `callback` when given.
    static Task WaitForDis(Ref<GameObject> element, std::function<void()> callback);

private:
    static inline Ref<UniLogTxt> _instance;
};

}  // namespace velk
