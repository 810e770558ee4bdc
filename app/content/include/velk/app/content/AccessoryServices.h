#pragma once
// Connects the avatar SDK's accessory code to the app's content: item names resolve through
// the catalogue (ABData) and item templates load from the content bundles (ABManager, asset
// type bundles::TemplateAsset).
namespace velk {

/// Installs the catalogue and the template source as the SDK's accessory services.
void InstallAccessoryServices();

}  // namespace velk
