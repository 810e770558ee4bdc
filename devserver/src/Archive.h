#pragma once
// What the avatar service derives from a selfie: the attribute scores, skin and hair colours,
// the shape coefficients, and the two archive layouts (cartoon and realistic) built from them.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "Images.h"
#include "velk/json/Json.h"

namespace velk::devserver {

struct AvatarTraits {
    Json attributes;  // the whole "attribute.json" object
    std::array<int, 3> hairRgb{};
    std::array<int, 3> skinRgb{};
    std::vector<double> shape;  // 400 coefficients
    bool male = false;
};

/// Number of shape components of the service's model.
constexpr int kShapeComponents = 400;

/// Spread (eigenvalue) of shape component k of the model.
double ShapeSpread(int k);

/// Derives everything deterministically from the image. `genderHint` "male"/"female" forces
/// the gender score (seeded demo avatars); empty leaves it to the image.
AvatarTraits DeriveTraits(const RgbImage& image, const std::string& genderHint = "");

/// "shape.param": one coefficient per line.
std::string ShapeParamText(const std::vector<double>& shape);

/// Zip archive from (entry name, bytes) pairs in order. Empty on failure.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);

/// Cartoon layout: "attribute.json" and "shape.param".
std::string CartoonArchive(const AvatarTraits& traits);
/// Realistic layout: "attribute.json", "hair_color.txt", and per gender folder the head, teeth
/// and eye OBJ files and the head, hand and body JPEG textures.
std::string RealisticArchive(const AvatarTraits& traits);

/// A synthetic selfie (for seeded demo avatars): a face-coloured disc under a hair band.
RgbImage SyntheticSelfie(std::array<int, 3> skin, std::array<int, 3> hair, int size = 96);

}  // namespace velk::devserver
