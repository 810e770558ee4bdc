#pragma once
// The head change of a realistic avatar: puts the generated head, body and hand textures and
// the generated head, eye and teeth geometry that the realistic downloader stored onto the
// owner, reading the male or female files by the owner's gender. The geometry takes effect on
// avatar types that apply vertex positions (SetVertices).
#include <map>
#include <memory>
#include <string>

#include "velk/core/Core.h"
#include "velk/render/Texture.h"
#include "velk/sdk/assets/GeometryLoader.h"
#include "velk/sdk/avatar/AvatarTypes.h"
#include "velk/sdk/avatar/VelkComponent.h"

namespace VelkSDK {

class VelkAvatar;

class VelkHeadChangeComponent final
    : public velk::Cloneable<VelkHeadChangeComponent, VelkComponent> {
public:
    /// The texture loader component (on the SDK's hidden object), or null before Init.
    velk::Component* texLoader() const { return _texLoader.get(); }
    GeometryLoader geoLoader;
    bool isLoadHeadTex = false;
    bool isLoadBodyTex = false;
    bool isLoadHandTex = false;

    /// Creates both loaders and subscribes OnTextureloadSuccess to the texture loader.
    void Init() override;
    void OnDestroy() override;
    /// Clears the flags, starts the three texture loads and changes the geometry.
    void ChangeHeadModel();
    void OnTextureloadSuccess(VelkAvatar* avatar, const std::shared_ptr<velk::Texture2D>& texture,
                              TexMap name);

    /// The owner's path of `part` for its gender ("" when the map has none).
    static std::string PathFor(const VelkAvatar& avatar,
                               const std::map<AvatarBodyPart, VelkGenderAsset>& map,
                               AvatarBodyPart part);

private:
    velk::Ref<velk::Component> _texLoader;
};

}  // namespace VelkSDK
