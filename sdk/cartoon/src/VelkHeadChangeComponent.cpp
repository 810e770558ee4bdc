/*
 * Gives an avatar the head, body and hand textures and the head, eye and teeth shapes listed for
 * its gender. ChangeHeadModel requests the textures through a shared loader, whose callback leads
 * to OnTextureloadSuccess, and sets the mesh vertices itself within the same call. The three load
 * flags are cleared at the start of a change and set again as textures arrive.
 */
#include "velk/sdk/cartoon/VelkHeadChangeComponent.h"

#include "CartoonDownloads.h"
#include "velk/render/Mesh.h"
#include "velk/sdk/avatar/VelkAvatar.h"

namespace VelkSDK {

// A part missing from the map gives an empty path. Any gender other than MALE takes the female
// asset.
std::string VelkHeadChangeComponent::PathFor(const VelkAvatar& avatar,
                                             const std::map<AvatarBodyPart, VelkGenderAsset>& map,
                                             AvatarBodyPart part) {
    auto it = map.find(part);
    if (it == map.end()) return {};
    return avatar.gender == GenType::MALE ? it->second.maleAsset : it->second.femaleAsset;
}

void VelkHeadChangeComponent::Init() {
    geoLoader = GeometryLoader{};
    // Calling Init again renews the geometry loader but must not attach a second texture loader.
    if (_texLoader) return;
    // The callback holds this reference, not a bare `this`, and tests it before use, since the
    // loader belongs to another object.
    velk::Ref<VelkHeadChangeComponent> self(this);
    // The loader lives on the SDK's hidden object: the avatar's own object stays inactive until
    // its outfit has loaded, and an inactive owner would stop the loads.
    _texLoader = cartoon::AttachTextureLoader(
        VelkComponentFactory::pluginObject(),
        [self](VelkAvatar* avatar, const std::shared_ptr<velk::Texture2D>& texture, int slot) {
            // Only for the avatar this component still belongs to (the pointer is compared, never
            // followed, since that avatar may be gone).
            auto* me = self.get();
            if (me && me->Owner() && me->Owner() == avatar)
                me->OnTextureloadSuccess(me->Owner(), texture, static_cast<TexMap>(slot));
        });
}

void VelkHeadChangeComponent::OnDestroy() {
    // The loader sits on the plugin object, so destroying the avatar's own object would not remove
    // it.
    if (velk::Component* loader = _texLoader.get()) velk::GameObject::Destroy(loader);
}

void VelkHeadChangeComponent::ChangeHeadModel() {
    // Cleared before any request goes out, so a texture that arrives during the loop below does
    // not have its flag wiped.
    isLoadHeadTex = isLoadBodyTex = isLoadHandTex = false;
    VelkAvatar* owner = Owner();
    if (!owner) return;
    if (!_texLoader) Init();
    const std::pair<TexMap, AvatarBodyPart> textures[] = {{TexMap::HEAD, AvatarBodyPart::HEAD},
                                                          {TexMap::BODY, AvatarBodyPart::BODY},
                                                          {TexMap::HAND, AvatarBodyPart::HAND}};
    // The slot travels as an int and is cast back to TexMap in the callback, which is how an
    // arriving texture finds its place.
    for (const auto& [slot, part] : textures)
        cartoon::LoadTextureFile(_texLoader.get(), owner, PathFor(*owner, owner->TextureMap, part),
                                 static_cast<int>(slot));

    const std::pair<GeoModel, AvatarBodyPart> meshes[] = {
        {GeoModel::HEAD, AvatarBodyPart::HEAD},
        {GeoModel::LEYE, AvatarBodyPart::EYE_LEFT},
        {GeoModel::REYE, AvatarBodyPart::EYE_RIGHT},
        {GeoModel::TEETH, AvatarBodyPart::TEETH}};
    for (const auto& [model, part] : meshes) {
        std::shared_ptr<velk::Mesh> mesh = owner->GetSharedMesh(model);
        // An avatar without this mesh skips just this part; the remaining ones are still updated.
        if (!mesh) continue;
        std::vector<glm::vec3> positions;
        // Vertices are replaced only when updateGeometry reports success, otherwise the mesh keeps
        // its shape.
        if (geoLoader.updateGeometry(positions, static_cast<size_t>(mesh->vertexCount()),
                                     PathFor(*owner, owner->ObjectMap, part), true, 0.01f))
            owner->SetVertices(model, positions);
    }
}

void VelkHeadChangeComponent::OnTextureloadSuccess(VelkAvatar* avatar,
                                                   const std::shared_ptr<velk::Texture2D>& texture,
                                                   TexMap name) {
    if (!avatar) return;
    switch (name) {
        case TexMap::HEAD:
            isLoadHeadTex = true;
            avatar->SetTexture(TexMap::HEAD, texture);
            break;
        case TexMap::BODY:
            isLoadBodyTex = true;
            avatar->SetTexture(TexMap::BODY, texture);
            break;
        case TexMap::HAND:
            isLoadHandTex = true;
            avatar->SetTexture(TexMap::HAND, texture);
            break;
        // Other slots change neither a flag nor a texture.
        default:
            break;
    }
}

}  // namespace VelkSDK
