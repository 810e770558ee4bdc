#pragma once
// Built-in templates of this layer and the reset of its stores.
#include <string>

namespace velk {

class GameObject;

/// A loading panel's template object (no panel component yet): the screen dimmed (it takes the
/// pointers meant for what lies below), a card in the middle with a spinner, and its "Text"
/// label (showing `text`) under it.
GameObject* NewLoadingPanel(const std::string& name, const std::string& text);

/// Registers the minimal built-in templates: the notices overlay "Prefabs/UniLogTxt" and the
/// panels "Prefabs/UI_Loading_Avatar", "Prefabs/UI_Loading_Gif", "Prefabs/UILoadGif". Real
/// content registered later under the same paths replaces them.
void RegisterBaseTemplates();

/// Resets the layer below (ResetBaseState); nothing of the bridge's own needs emptying.
void ResetBridgeBaseState();

}  // namespace velk
