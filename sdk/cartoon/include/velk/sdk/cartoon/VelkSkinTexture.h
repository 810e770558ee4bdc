#pragma once
// Skin texture matching: the app ships skin textures, each labelled with a representative skin
// colour; the avatar gets the one nearest to the skin colour the avatar service measured. The
// matcher loads the candidates of one gender and picks the nearest under a colour space and a
// distance measure; the facial texture component owns a matcher and puts the texture on.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "velk/core/Core.h"
#include "velk/render/Texture.h"
#include "velk/sdk/avatar/AvatarTypes.h"
#include "velk/sdk/avatar/VelkComponent.h"

namespace VelkSDK {

class VelkCartoonAvatar;

enum class ColorSpace : int { RGB = 0, LAB = 1, HSV = 2 };
enum class ColorMeasurement : int {
    Euclidean = 0,
    CosineSimilarity = 1,
    RedMean = 2,
    Random = 3,
    Customized = 4
};

struct VelkSkinTextureInfo {
    std::string SkinName;
    std::string SkinFolder;
    AvatarType avatarType = AvatarType::CARTOON;
    GenType genType = GenType::FEMALE;
    std::string FaceTextureName, HeadTextureName, BodyTextureName;
    std::string PreviewName;
    Color SkinColor{0.0f};

    std::string GetFaceTexturePath() const { return SkinFolder + "/" + FaceTextureName; }
    std::string GetHeadTexturePath() const { return SkinFolder + "/" + HeadTextureName; }
    std::string GetBodyTexturePath() const { return SkinFolder + "/" + BodyTextureName; }
};

class VelkSkinTextureMatcher {
public:
    /// Loads the candidates of `genType` from the built-in text resource `skinFile` (a JSON
    /// array; anything else gives no candidates).
    VelkSkinTextureMatcher(const std::string& skinFile, GenType genType, ColorSpace cSpace,
                           ColorMeasurement cMeasurement);
    /// The same from the list's text itself.
    static VelkSkinTextureMatcher FromText(const std::string& text, GenType genType,
                                           ColorSpace cSpace, ColorMeasurement cMeasurement);

    ColorSpace colorSpace = ColorSpace::RGB;
    ColorMeasurement colorMeasurement = ColorMeasurement::CosineSimilarity;
    std::vector<VelkSkinTextureInfo> VelkSkinTextureInfoList;
    int32_t currSkinID = 0;

    /// The candidate at `skinID`; throws std::out_of_range outside the list.
    const VelkSkinTextureInfo& GetSkinTextureInfo(int32_t skinID) const;
    int32_t GetCurrSkinID() const { return currSkinID; }
    /// The chosen candidate; throws std::out_of_range when none is chosen.
    const VelkSkinTextureInfo& GetCurrSkinTextureInfo() const {
        return GetSkinTextureInfo(currSkinID);
    }
    bool HasCurrSkin() const {
        return currSkinID >= 0 && currSkinID < static_cast<int32_t>(VelkSkinTextureInfoList.size());
    }
    /// Ignored unless 0 <= skinID < count.
    void SetCurrSkinTextureInfo(int32_t skinID);
    /// Chooses the nearest candidate (-1 when none wins).
    void SetCurrSkin(const Color& skinColor);

    float ComputeColorDistance(const Color& c1, const Color& c2) const;
    float ComputeEuclidean(const glm::vec3& c1, const glm::vec3& c2) const;
    static float ComputeCosineSimilarity(const glm::vec3& c1, const glm::vec3& c2);
    static float ComputeRedMean(const glm::vec3& c1, const glm::vec3& c2);
    static glm::vec3 RGBtoXYZ(float red, float green, float blue);
    static Color XYZtoLab(float x, float y, float z);
    static glm::vec3 RGBtoHSV(const glm::vec3& rgb);

private:
    VelkSkinTextureMatcher() = default;
    void LoadText(const std::string& text, GenType genType);
    glm::vec3 Convert(const Color& c) const;
    static float Fxyz(float t);
};

class VelkCartoonFacialTextureComponent final
    : public velk::Cloneable<VelkCartoonFacialTextureComponent, VelkComponent> {
public:
    std::shared_ptr<velk::Texture> bodyDiffuseTex;
    std::string bodyDiffusePath;
    velk::Ref<VelkCartoonAvatar> cartoonAvatar;
    std::string skinJsonPath = "skin_texture";

    /// The owner must be a cartoon avatar (throws std::logic_error otherwise).
    void Init() override;
    /// Chooses the texture for the owner's skin colour and puts it on the head.
    void SetFacialTexture();
    std::shared_ptr<velk::Texture> GetBodyTexture() const { return bodyDiffuseTex; }
    ColorSpace GetColorSpace() const;
    void SetColorSpace(ColorSpace cSpace);
    ColorMeasurement GetColorMeasurement() const;
    void SetColorMeasurement(ColorMeasurement cMeasure);
    VelkSkinTextureMatcher* matcher() const { return _skinMatcher.get(); }

private:
    void SetSkinTexture(const Color& skinColor);
    void SetSkinTexture(int32_t skinID);
    void LoadChosen();
    void UpdateSkinTexture();

    std::shared_ptr<VelkSkinTextureMatcher> _skinMatcher;
};

}  // namespace VelkSDK
