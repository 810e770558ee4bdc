#pragma once
// Shared value types of the avatar SDK: genders, accessory locations, the parts, meshes and
// texture slots of an avatar, and colours.
#include <cstdint>
#include <string>

#include <glm/glm.hpp>

// AvatarBodyPart, TexMap, VelkGenderAsset and Color are shared with the asset downloaders.
#include "velk/sdk/assets/AssetTypes.h"

namespace VelkSDK {

/// Avatar gender.
enum class GenType : int { FEMALE = 0, MALE = 1, Max = 2 };

/// Gender of accessory lists and catalogue lookups (numbered the other way round from GenType).
enum class ItemGender : int { MALE = 0, FEMALE = 1, UNISEX = 2 };

/// Body location of an accessory, one item per location.
enum class ItemLocation : int {
    HEAD = 0,
    TORSO = 1,
    LEGS = 2,
    FEET = 3,
    CHIN = 4,
    MISC = 5,
    MAX = 6
};

/// Mesh parts of an avatar.
enum class GeoModel : int { HEAD = 0, BODY = 1, LEYE = 2, REYE = 3, TEETH = 4 };

enum class OpacityMap : int { HEAD = 0, TORSO = 1, LEGS = 2, FEET = 3 };
enum class HairColor : int { BLACK = 0, BLOND = 1, BROWN = 2, GRAY = 3 };
enum class AvatarType : int { REAL = 0, CARTOON = 1 };

struct HeadModelInfo {
    int32_t headId = 0;
    std::string headVersion;
};

inline constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};

}  // namespace VelkSDK
