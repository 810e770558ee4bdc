#pragma once
// The cartoon avatar behind the host entry: the preset the session manager instantiates for the
// host's own avatar, the main scene's camera (with the camera controller the camera commands
// reach), the content the avatar is built from and the real customisation and create views.
#include <string>

namespace velk::host {

/// Mounts `contentDir` (the build's generated sample content when empty) and, when it holds
/// the preset models, registers the cartoon host avatar and the main scene with a camera.
/// Returns false (stand-ins stay) when no content with presets is found.
bool RegisterCartoonHost(const std::string& contentDir);

/// The sample content: the installed one relative to the library (or program) that holds this
/// code, so a moved install tree still finds it; else the one this build generated.
std::string DefaultContentDir();
/// The folder of the sample content this build generated.
std::string DefaultBuildContentDir();

}  // namespace velk::host
