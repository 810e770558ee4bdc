#pragma once
// Pictures of the content bundles (item icons, background pictures) as textures: the picture
// asset of a key is decoded by the bundle loader and copied into a texture named after the key.
#include <functional>
#include <memory>
#include <string>

#include "velk/render/Texture.h"

namespace velk {

class CustomizeTextures {
public:
    /// Called once on the main thread, with the texture or null when the key gave no picture.
    using Callback = std::function<void(std::shared_ptr<Texture2D>)>;
    /// Loads the picture `key` through the content bundle manager.
    static void Load(const std::string& key, Callback done);
};

}  // namespace velk
