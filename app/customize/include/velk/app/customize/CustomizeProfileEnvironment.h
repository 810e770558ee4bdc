#pragma once
// Connects the avatar profile to the customisation layer: applying a profile clears the undo
// history, and the profile's background keys read and set the scene's background manager
// (pictures by key from the content bundles).
namespace velk {

/// Installs the hooks of VelkSDK::VelkProfileEnvironment (safe to call again).
void InstallCustomizeProfileEnvironment();

}  // namespace velk
