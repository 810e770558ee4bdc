/*
 * Shows short notices and a loading indicator by switching fixed children of the overlay on and
 * off. The toast, the flag and the failure notice share the coroutine WaitForDis, which hides them
 * again after a set time. The loading indicator has no timer and stays until HideLoading.
 */
#include "velk/bridge/UniLogTxt.h"

#include "velk/bridge/UIManager.h"

namespace velk {

void UniLogTxt::Awake() {
    // The overlay that awoke last becomes the instance.
    _instance = this;
    MakeCurrent(this);
}

void UniLogTxt::ShowNotice(const std::string& text) {
    ShowLog(text);
}

void UniLogTxt::ExitPanel(UIPanelType type) {
    UIManager::Instance()->Exit(type);
}

GameObject* UniLogTxt::ChildAt(int index) const {
    Transform* t = transform();
    if (!t || index < 0 || index >= t->childCount()) return nullptr;
    return t->GetChild(index)->gameObject();
}

std::string UniLogTxt::ToastText() const {
    GameObject* toast = ChildAt(Toast);
    if (!toast) return {};
    // The argument includes inactive objects, which is needed because the toast is hidden between
    // notices.
    auto* label = toast->GetComponentInChildren<NoticeLabel>(true);
    return label ? label->text : std::string();
}

// Switches the element on at 0.5 s, off at 2.0 s, and then runs the callback. An element destroyed
// meanwhile is skipped, but the callback still runs.
Task UniLogTxt::WaitForDis(Ref<GameObject> element, std::function<void()> callback) {
    co_await WaitSeconds{0.5f};
    if (GameObject* go = element.get()) go->SetActive(true);
    co_await WaitSeconds{1.5f};
    if (GameObject* go = element.get()) go->SetActive(false);
    if (callback) callback();
}

void UniLogTxt::ShowLog(const std::string& text, std::function<void()> callback) {
    GameObject* toast = ChildAt(Toast);
    if (!toast) {
        // Without a toast the callback still comes after the same two seconds.
        if (callback) StartCoroutine(this, WaitForDis(Ref<GameObject>(), std::move(callback)));
        return;
    }
    if (auto* label = toast->GetComponentInChildren<NoticeLabel>(true)) label->text = text;
    // Shown at once rather than after the coroutine's first half second, so the toast is visible
    // for about 2 s.
    toast->SetActive(true);
    StartCoroutine(this, WaitForDis(Ref<GameObject>(toast), std::move(callback)));
}

void UniLogTxt::ShowDelayNoF(GameObject* element) {
    if (!element) return;
    element->SetActive(true);
    StartCoroutine(this, WaitForDis(Ref<GameObject>(element), nullptr));
}

void UniLogTxt::ShowFlag() {
    // Not activated here, so the flag appears half a second later and IsFlag is false until then.
    if (GameObject* flag = ChildAt(Flag)) StartCoroutine(this, WaitForDis(flag, nullptr));
}

bool UniLogTxt::IsFlag() const {
    GameObject* flag = ChildAt(Flag);
    return flag && flag->activeSelf();
}

void UniLogTxt::ShowFail() {
    ShowDelayNoF(ChildAt(Fail));
}

void UniLogTxt::ShowLoading() {
    if (GameObject* loading = ChildAt(Loading)) loading->SetActive(true);
}

void UniLogTxt::HideLoading() {
    if (GameObject* loading = ChildAt(Loading)) loading->SetActive(false);
}

}  // namespace velk
