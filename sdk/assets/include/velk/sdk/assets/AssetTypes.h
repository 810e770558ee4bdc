#pragma once
// Asset parts, texture slots and colours shared by the downloaders and the avatar model.
#include <string>
#include <utility>

#include <glm/vec4.hpp>

namespace VelkSDK {

/// Parts of an avatar's downloaded assets.
enum class AvatarBodyPart : int {
    ROOT = 0,
    HEAD = 1,
    TEETH = 2,
    HAND = 3,
    BODY = 4,
    EYE_LEFT = 5,
    EYE_RIGHT = 6
};

/// Texture slots of an avatar.
enum class TexMap : int { HEAD = 0, BODY = 1, HAND = 2, EYE = 3, TEETH = 4 };

/// Colour as four floats r, g, b, a in 0..1.
using Color = glm::vec4;

/// Local paths of the male and the female variant of one asset part.
struct VelkGenderAsset {
    std::string maleAsset;
    std::string femaleAsset;

    VelkGenderAsset() = default;
    VelkGenderAsset(std::string male, std::string female)
        : maleAsset(std::move(male)), femaleAsset(std::move(female)) {}
    bool operator==(const VelkGenderAsset&) const = default;
};

}  // namespace VelkSDK
