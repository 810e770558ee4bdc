#pragma once
// Connects the avatar SDK's accessory code to the app's content: item names resolve through
// the catalogue (ABData) and item templates load from the content bundles (ABManager, asset
// type bundles::TemplateAsset).
#include <memory>

#include "velk/sdk/avatar/VelkAccessory.h"

namespace velk {

/// Installs the catalogue and the template source as the SDK's accessory services. A key that
/// no content bundle holds is asked of `fallback` (when given), e.g. the built-in resources.
void InstallAccessoryServices(
    std::shared_ptr<VelkSDK::VelkAccessoryTemplateSource> fallback = nullptr);

}  // namespace velk
