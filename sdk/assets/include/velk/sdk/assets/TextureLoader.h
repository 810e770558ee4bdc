#pragma once
// Head textures for the realistic avatar: from a local file, or from bytes held in the
// download cache. A frame task; success raises OnTextureloadSuccess with the texture slot it is
// for, failures are logged.
#include <memory>
#include <string>

#include "velk/core/Component.h"
#include "velk/events/Delegate.h"
#include "velk/frame/Task.h"
#include "velk/sdk/assets/AssetTypes.h"

namespace velk {
class Texture2D;
}

namespace VelkSDK {

class VelkAvatar;

class TextureLoader : public velk::Component {
public:
    velk::Delegate<void(VelkAvatar*, const std::shared_ptr<velk::Texture2D>&, TexMap)>
        OnTextureloadSuccess;

    /// `fromFile`: `url` is a local path, read in the next frame. Otherwise the bytes cached
    /// under `url` in VelkDownloadCache are decoded.
    void LoadTexture(VelkAvatar* avatar, const std::string& url, TexMap name, bool fromFile);

private:
    velk::Task LoadTask(VelkAvatar* avatar, std::string url, TexMap name, bool fromFile);
};

}  // namespace VelkSDK
