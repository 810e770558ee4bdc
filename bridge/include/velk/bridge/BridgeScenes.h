#pragma once
// The built-in content of the host entry: view templates with stand-in controllers, the
// loading object, the host avatar preset, and the start-up and main scenes.
#include "velk/core/Core.h"

namespace velk {

/// Template paths of the three views.
constexpr const char* kCustomizeViewPath = "Views/Customize";
constexpr const char* kRecordViewPath = "Views/Record";
constexpr const char* kCreateViewPath = "Views/Create";
constexpr const char* kInitGameObjectPath = "Prefabs/InitGameObject";
constexpr const char* kHostAvatarPath = "VelkAvatar";

/// Registers the base templates and this layer's: the views, "Prefabs/InitGameObject" (a
/// UniLoadingPanel that hands the screen back to the host) and the "VelkAvatar" preset.
void RegisterBridgeTemplates();

/// Builds the main scene into the active scene: the "RootCanvas" with its "Loading" root and
/// the notices overlay, the avatar manager, a camera controller and the bridge object (named
/// after HostChannel::BridgeObjectName()) holding the three views, all inactive.
void BuildMainScene();

/// Registers the start-up scene (index 0, StartUpLoading) and the main scene (index 1).
void RegisterBridgeScenes();

/// When the UniLoadingPanel starts it asks the host to take the screen back (through the
/// bridge, if there is one) and destroys its own object.
class UniLoadingPanel final : public Cloneable<UniLoadingPanel> {
public:
    void Start() override;
};

}  // namespace velk
