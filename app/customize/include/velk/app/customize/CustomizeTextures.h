#pragma once
// Pictures of the content bundles (item icons, background pictures) as textures: the picture
// asset of a key is decoded by the bundle loader and copied into a texture named after the key.
#include <cstddef>
#include <functional>
#include <map>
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
    /// The same for small pictures shown again and again (item icons): a key loaded before
    /// answers at once with the same texture. At most kIconCacheSize keys are kept.
    static void LoadIcon(const std::string& key, Callback done);
    static constexpr size_t kIconCacheSize = 512;
    /// Every picture carrying `label`, in one request: textures by asset name, handed to `done`
    /// once on the main thread (empty when the load failed).
    using LabelCallback = std::function<void(std::map<std::string, std::shared_ptr<Texture2D>>)>;
    static void LoadLabel(const std::string& label, LabelCallback done);
    /// Forgets the kept icons.
    static void ClearIconCache();
};

}  // namespace velk
