#pragma once
// What the customisation and create-avatar scenes share: the preset avatar they create, where a
// loaded avatar stands, the on-screen notice with its follow-up, and the loading panel.
#include <functional>
#include <string>

namespace VelkSDK {
class VelkAvatarBehavior;
}

namespace velk {
class GameObject;
}

namespace velk::customize {

/// Instantiates the cartoon preset "VelkCartoonAvatar" at (100, 0, 0) without rotation (out of
/// view until it has loaded) and returns its behaviour; `initGender` other than "" or "null"
/// becomes its gender preset. Null (with an error log) when the preset is missing.
VelkSDK::VelkAvatarBehavior* CreatePresetAvatar(const std::string& initGender);

/// Moves a generated avatar into view: the origin for a male avatar, 0.08 up otherwise.
void PlaceLoadedAvatar(VelkSDK::VelkAvatarBehavior& avatar);

/// Shows `text` as the toast of the notices overlay and runs `then` once it is hidden; without
/// an overlay the text goes to the log and `then` runs at once.
void ShowNotice(const std::string& text, std::function<void()> then = nullptr);

void ShowAvatarLoading();
/// Exits the avatar loading panel and drops it (the next show makes a new one).
void HideAvatarLoading();

/// The object at `path` below `parent`, or null.
GameObject* ChildAt(GameObject* parent, const char* path);
/// Activates or deactivates the object at `path` below `parent`, when there is one.
void SetChildActive(GameObject* parent, const char* path, bool active);

/// Gives the avatar its "Player" collider (a child box around the standing avatar) when it has
/// none, so a ray from the camera finds it.
void EnsurePlayerCollider(VelkSDK::VelkAvatarBehavior& avatar);

}  // namespace velk::customize
