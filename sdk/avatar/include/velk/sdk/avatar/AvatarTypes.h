#pragma once
// Shared value types of the avatar SDK: genders, accessory locations, the parts, meshes and
// texture slots of an avatar, and colours.
#include <cstdint>
#include <string>

#include <glm/glm.hpp>

namespace VelkSDK {

/// Avatar gender.
enum class GenType : int { FEMALE = 0, MALE = 1, Max = 2 };

/// Gender of accessory lists and catalogue lookups (numbered the other way round from GenType).
enum class ItemGender : int { MALE = 0, FEMALE = 1, UNISEX = 2 };

/// Body location of an accessory, one item per location.
enum class ItemLocation : int { HEAD = 0, TORSO = 1, LEGS = 2, FEET = 3, CHIN = 4, MISC = 5, MAX = 6 };

/// Asset parts of an avatar.
enum class AvatarBodyPart : int { ROOT = 0, HEAD = 1, TEETH = 2, HAND = 3, BODY = 4, EYE_LEFT = 5, EYE_RIGHT = 6 };

/// Mesh parts of an avatar.
enum class GeoModel : int { HEAD = 0, BODY = 1, LEYE = 2, REYE = 3, TEETH = 4 };

/// Texture slots of an avatar.
enum class TexMap : int { HEAD = 0, BODY = 1, HAND = 2, EYE = 3, TEETH = 4 };

enum class OpacityMap : int { HEAD = 0, TORSO = 1, LEGS = 2, FEET = 3 };
enum class HairColor : int { BLACK = 0, BLOND = 1, BROWN = 2, GRAY = 3 };
enum class AvatarType : int { REAL = 0, CARTOON = 1 };

struct HeadModelInfo {
    int32_t headId = 0;
    std::string headVersion;
};

/// Local paths of the male and female variant of one asset part.
struct VelkGenderAsset {
    std::string maleAsset;
    std::string femaleAsset;
    VelkGenderAsset() = default;
    VelkGenderAsset(std::string male, std::string female)
        : maleAsset(std::move(male)), femaleAsset(std::move(female)) {}
};

/// r, g, b, a in 0..1.
using Color = glm::vec4;

inline constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};

}  // namespace VelkSDK
