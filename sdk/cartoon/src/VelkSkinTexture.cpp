/*
 * Chooses the skin texture whose listed colour is nearest to an avatar's skin colour and puts it
 * on the avatar. The matcher reads candidates from a JSON list, keeps those of one gender and
 * stores its choice as an index in currSkinID. The component's Init builds the matcher and has to
 * come first; SetFacialTexture then searches, loads the chosen body texture and applies it.
 * Changing the colour space or measure recomputes nothing and counts from the next search by
 * colour.
 */
#include "velk/sdk/cartoon/VelkSkinTexture.h"

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "velk/base/VelkDebug.h"
#include "velk/json/Json.h"
#include "velk/log/Log.h"
#include "velk/sdk/avatar/VelkAvatar.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/templates/Templates.h"

namespace VelkSDK {

namespace json = velk::json;
using velk::VelkDebug;

namespace {
constexpr size_t kMaxSkinListBytes = 1u << 20;
// Counts the entries kept after the gender filter, not the entries read.
constexpr size_t kMaxCandidates = 4096;

glm::vec3 Rgb(const Color& c) {
    return glm::vec3(c.r, c.g, c.b);
}
}  // namespace

VelkSkinTextureMatcher::VelkSkinTextureMatcher(const std::string& skinFile, GenType genType,
                                               ColorSpace cSpace, ColorMeasurement cMeasurement)
    : colorSpace(cSpace), colorMeasurement(cMeasurement) {
    auto text = velk::templates::BuiltinResources::LoadText(skinFile);
    // A missing list is only logged, and LoadText is not run.
    if (!text) {
        VelkDebug::LogWarning("Skin texture list " + skinFile + " not found");
        return;
    }
    LoadText(*text, genType);
}

VelkSkinTextureMatcher VelkSkinTextureMatcher::FromText(const std::string& text, GenType genType,
                                                        ColorSpace cSpace,
                                                        ColorMeasurement cMeasurement) {
    VelkSkinTextureMatcher m;
    m.colorSpace = cSpace;
    m.colorMeasurement = cMeasurement;
    m.LoadText(text, genType);
    return m;
}

void VelkSkinTextureMatcher::LoadText(const std::string& text, GenType genType) {
    // The old choice and list are dropped before the checks, so a rejected text leaves no
    // candidates instead of stale ones.
    currSkinID = 0;
    VelkSkinTextureInfoList.clear();
    if (text.size() > kMaxSkinListBytes) {
        VelkDebug::LogWarning("Skin texture list too large");
        return;
    }
    auto parsed = json::Parse(text);
    if (!parsed || !parsed->is_array()) {
        VelkDebug::LogWarning("Skin texture list is not a JSON array");
        return;
    }
    for (const velk::Json& e : *parsed) {
        if (VelkSkinTextureInfoList.size() >= kMaxCandidates) break;
        VelkSkinTextureInfo info;
        // Only the exact text "real" gives REAL; everything else counts as CARTOON.
        info.avatarType = json::Text(json::Member(e, "Avatar")) == "real" ? AvatarType::REAL
                                                                          : AvatarType::CARTOON;
        info.SkinName = json::Text(json::Member(e, "Name"));
        const std::string gender = json::Text(json::Member(e, "Gender"));
        // This comparison is case-sensitive, unlike GetGenderEnum.
        info.genType = gender == "male" ? GenType::MALE : GenType::FEMALE;
        if (info.genType != genType) continue;
        // The gender text becomes the last folder: assets "skins/a" with "male" give
        // "skins/a/male".
        info.SkinFolder = json::Text(json::Member(e, "Assets")) + "/" + gender;
        info.HeadTextureName = json::Text(json::Member(e, "Head"));
        info.FaceTextureName = json::Text(json::Member(e, "Face"));
        info.BodyTextureName = json::Text(json::Member(e, "Body"));
        // An entry whose colour does not parse is still kept, with the default SkinColor.
        if (auto c =
                VelkAvatarProfileUtil::ParseHtmlColor(json::Text(json::Member(e, "SkinColor"))))
            info.SkinColor = *c;
        VelkSkinTextureInfoList.push_back(std::move(info));
    }
}

// Throws for an id outside the list. The reference points into the list, so do not hold it across
// a LoadText.
const VelkSkinTextureInfo& VelkSkinTextureMatcher::GetSkinTextureInfo(int32_t skinID) const {
    if (skinID < 0 || skinID >= static_cast<int32_t>(VelkSkinTextureInfoList.size()))
        throw std::out_of_range("skin id " + std::to_string(skinID) +
                                " outside the candidate list");
    return VelkSkinTextureInfoList[static_cast<size_t>(skinID)];
}

// An id outside the list is ignored and the earlier choice stays, whereas GetSkinTextureInfo
// throws.
void VelkSkinTextureMatcher::SetCurrSkinTextureInfo(int32_t skinID) {
    if (skinID >= 0 && skinID < static_cast<int32_t>(VelkSkinTextureInfoList.size()))
        currSkinID = skinID;
}

void VelkSkinTextureMatcher::SetCurrSkin(const Color& skinColor) {
    const Color black(0, 0, 0, 1);
    // Opaque black, within 1e-5 per channel, takes the first candidate without a search. In RGB it
    // is a zero vector, for which the cosine measure would divide by zero. Alpha is compared too,
    // so a fully transparent black does go through the search.
    if (glm::all(glm::lessThan(glm::abs(skinColor - black), Color(1e-5f)))) {
        currSkinID = 0;
        return;
    }
    // Stays -1 if no distance is accepted, which leaves no candidate chosen.
    int32_t best = -1;
    float min = std::numeric_limits<float>::max();
    for (size_t i = 0; i < VelkSkinTextureInfoList.size(); ++i) {
        const float d = ComputeColorDistance(VelkSkinTextureInfoList[i].SkinColor, skinColor);
        // The strict comparison lets the earliest candidate win a tie.
        if (d < min) {  // false for NaN
            best = static_cast<int32_t>(i);
            min = d;
        }
    }
    currSkinID = best;
}

glm::vec3 VelkSkinTextureMatcher::Convert(const Color& c) const {
    switch (colorSpace) {
        case ColorSpace::LAB: {
            glm::vec3 xyz = RGBtoXYZ(c.r, c.g, c.b);
            Color lab = XYZtoLab(xyz.x, xyz.y, xyz.z);
            return glm::vec3(lab.r, lab.g, lab.b);
        }
        case ColorSpace::HSV:
            return RGBtoHSV(Rgb(c));
        default:
            return Rgb(c);
    }
}

// Both colours are converted to the current space first. Whatever the measure, a smaller result
// means a better match, because SetCurrSkin looks for the minimum.
float VelkSkinTextureMatcher::ComputeColorDistance(const Color& c1, const Color& c2) const {
    const glm::vec3 a = Convert(c1), b = Convert(c2);
    switch (colorMeasurement) {
        case ColorMeasurement::Euclidean:
            return ComputeEuclidean(a, b);
        case ColorMeasurement::CosineSimilarity:
            return ComputeCosineSimilarity(a, b);
        // Each candidate draws its own number, so the smallest one picks a candidate at random.
        // The generator is static: it is seeded once and shared by all matchers.
        case ColorMeasurement::Random: {
            static std::mt19937 rng{std::random_device{}()};
            const float r = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
            velk::log::Info(std::to_string(r));
            return r;
        }
        default:
            return ComputeRedMean(a, b);
    }
}

// Returns the squared distance; leaving out the root does not change which candidate is nearest.
float VelkSkinTextureMatcher::ComputeEuclidean(const glm::vec3& c1, const glm::vec3& c2) const {
    const glm::vec3 d = c1 - c2;
    switch (colorSpace) {
        case ColorSpace::LAB:
            // Lightness, held in x, is left out, so (60, 15, 20) and (80, 15, 20) have distance 0
            // and only the tint counts.
            return d.y * d.y + d.z * d.z;
        case ColorSpace::HSV:
            // Hue and saturation count here; the value in z is ignored.
            return d.x * d.x + d.y * d.y;
        default:
            return d.x * d.x + d.y * d.y + d.z * d.z;
    }
}

// Compares direction only: (0.8, 0.6, 0.4) and (0.4, 0.3, 0.2) give about 0, although one is twice
// as bright. A zero vector gives NaN, which SetCurrSkin never picks.
float VelkSkinTextureMatcher::ComputeCosineSimilarity(const glm::vec3& c1, const glm::vec3& c2) {
    return 1.0f - glm::dot(c1, c2) / (glm::length(c1) * glm::length(c2));
}

// Weights red and blue by the mean red level, brought to 0..255 for the formula; 0.00390625 is
// 1/256. If both reds are 1, the mean is 255, so red weighs about 2.996 and blue 2. The root is
// left out here too.
float VelkSkinTextureMatcher::ComputeRedMean(const glm::vec3& c1, const glm::vec3& c2) {
    const float rmean = (c1.r + c2.r) * 255.0f / 2.0f;
    const glm::vec3 d = c1 - c2;
    return (2.0f + rmean * 0.00390625f) * d.r * d.r + 4.0f * d.g * d.g +
           (2.0f + (255.0f - rmean) * 0.00390625f) * d.b * d.b;
}

glm::vec3 VelkSkinTextureMatcher::RGBtoXYZ(float red, float green, float blue) {
    auto lin = [](float c) {
        return c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.2f) : c / 12.92f;
    };
    const float r = lin(red), g = lin(green), b = lin(blue);
    // Each row sums to the white point, so white (1, 1, 1) becomes (0.9505, 1, 1.089), the same
    // values XYZtoLab divides by.
    return glm::vec3(0.4124f * r + 0.3576f * g + 0.1805f * b,
                     0.2126f * r + 0.7152f * g + 0.0722f * b,
                     0.0193f * r + 0.1192f * g + 0.9505f * b);
}

// The straight part replaces the cube root near zero, and the two meet at about 0.2069. The
// constant is 16/116, so t = 0 gives a lightness of 116 * 0.13793103 - 16, which is 0.
float VelkSkinTextureMatcher::Fxyz(float t) {
    return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f;
}

// Carries lightness in r and the two colour axes in g and b; alpha is mere filler. White gives 1
// for all three Fxyz values, hence lightness 100 and both axes 0.
Color VelkSkinTextureMatcher::XYZtoLab(float x, float y, float z) {
    const float fy = Fxyz(y / 1.0f);
    return Color(116.0f * fy - 16.0f, 500.0f * (Fxyz(x / 0.9505f) - fy),
                 200.0f * (fy - Fxyz(z / 1.089f)), 1.0f);
}

// All three results lie in 0..1 for input in that range. Greys have no spread between channels and
// get hue 0.
glm::vec3 VelkSkinTextureMatcher::RGBtoHSV(const glm::vec3& c) {
    const float max = std::max({c.r, c.g, c.b}), min = std::min({c.r, c.g, c.b});
    const float delta = max - min;
    float h = 0.0f;
    if (delta > 0.0f) {
        if (max == c.r)
            h = (c.g - c.b) / delta;
        else if (max == c.g)
            h = 2.0f + (c.b - c.r) / delta;
        else
            h = 4.0f + (c.r - c.g) / delta;
        h /= 6.0f;
        // Hues between magenta and red come out negative and wrap round: (1, 0, 0.5) gives -0.5,
        // then -0.083, then 0.917.
        if (h < 0.0f) h += 1.0f;
    }
    // Black has a maximum of 0, so the test avoids dividing by it.
    const float s = max > 0.0f ? delta / max : 0.0f;
    return glm::vec3(h, s, max);
}

// ---- Facial texture component ---------------------------------------------------------------

void VelkCartoonFacialTextureComponent::Init() {
    auto* avatar = dynamic_cast<VelkCartoonAvatar*>(Owner());
    if (!avatar)
        throw std::logic_error(
            "VelkCartoonFacialTextureComponent: the owner is not a cartoon avatar");
    cartoonAvatar = avatar;
    _skinMatcher = std::make_shared<VelkSkinTextureMatcher>(
        skinJsonPath, avatar->gender, ColorSpace::RGB, ColorMeasurement::CosineSimilarity);
}

void VelkCartoonFacialTextureComponent::SetFacialTexture() {
    VelkCartoonAvatar* avatar = cartoonAvatar.get();
    // Does nothing before Init has built the matcher.
    if (!avatar || !_skinMatcher) return;
    SetSkinTexture(avatar->skinColor);
    UpdateSkinTexture();
}

ColorSpace VelkCartoonFacialTextureComponent::GetColorSpace() const {
    return _skinMatcher ? _skinMatcher->colorSpace : ColorSpace::RGB;
}
void VelkCartoonFacialTextureComponent::SetColorSpace(ColorSpace cSpace) {
    // Without a matcher the value is dropped, so set it after Init.
    if (_skinMatcher) _skinMatcher->colorSpace = cSpace;
}
ColorMeasurement VelkCartoonFacialTextureComponent::GetColorMeasurement() const {
    return _skinMatcher ? _skinMatcher->colorMeasurement : ColorMeasurement::CosineSimilarity;
}
void VelkCartoonFacialTextureComponent::SetColorMeasurement(ColorMeasurement cMeasure) {
    if (_skinMatcher) _skinMatcher->colorMeasurement = cMeasure;
}

// Needs the matcher from Init. It only selects and loads; UpdateSkinTexture puts the result on the
// avatar.
void VelkCartoonFacialTextureComponent::SetSkinTexture(const Color& skinColor) {
    _skinMatcher->SetCurrSkin(skinColor);
    LoadChosen();
}

// An id outside the list loads the candidate already chosen once more.
void VelkCartoonFacialTextureComponent::SetSkinTexture(int32_t skinID) {
    _skinMatcher->SetCurrSkinTextureInfo(skinID);
    LoadChosen();
}

void VelkCartoonFacialTextureComponent::LoadChosen() {
    // No candidate chosen (empty list, or no distance was a number): the avatar keeps the
    // texture it has, and the log says why.
    if (!_skinMatcher->HasCurrSkin()) {
        // Clearing both keeps UpdateSkinTexture from applying an earlier texture again and sends
        // it to its log message.
        bodyDiffuseTex.reset();
        bodyDiffusePath.clear();
        return;
    }
    // The path is stored before loading, so UpdateSkinTexture can name it if the load gives
    // nothing.
    bodyDiffusePath = _skinMatcher->GetCurrSkinTextureInfo().GetBodyTexturePath();
    bodyDiffuseTex = velk::templates::BuiltinResources::LoadTexture(bodyDiffusePath);
}

void VelkCartoonFacialTextureComponent::UpdateSkinTexture() {
    if (bodyDiffuseTex) {
        if (VelkCartoonAvatar* avatar = cartoonAvatar.get()) {
            avatar->SetTexture(TexMap::HEAD, bodyDiffuseTex);
            // The body (neck, arms, hands) takes the same candidate: one tone on every skin
            // part. The content's body samples the texture's plain skin.
            avatar->SetTexture(TexMap::BODY, bodyDiffuseTex);
        }
    } else {
        VelkDebug::Log("Texture did not load correctly: " + bodyDiffusePath);
    }
}

}  // namespace VelkSDK
