#pragma once
// Built-in templates of this layer and the reset of its stores.
namespace velk {

/// Registers the minimal built-in templates: the notices overlay "Prefabs/UniLogTxt" and the
/// panels "Prefabs/UI_Loading_Avatar", "Prefabs/UI_Loading_Gif", "Prefabs/UILoadGif". Real
/// content registered later under the same paths replaces them.
void RegisterBaseTemplates();

/// Resets the layer below (ResetBaseState); nothing of the bridge's own needs emptying.
void ResetBridgeBaseState();

}  // namespace velk
