#pragma once
// The avatar profile: the JSON text that records gender, the item at each accessory location,
// hair colour, three body-shape weights, background, and whether the profile is still the
// untouched first one. Builds the default profile, reads the profile off a live avatar and
// applies a profile to an avatar through the avatar behaviour.
#include <functional>
#include <optional>
#include <string>

#include "velk/json/Json.h"
#include "velk/sdk/avatar/AvatarTypes.h"

namespace VelkSDK {

class VelkAvatarBehavior;

/// What the profile needs of the app layer (background manager, content bundles, undo
/// history). Each hook is optional; a missing one skips its part of the profile.
struct VelkProfileEnvironment {
    /// The background picture key when the main image currently shows a texture, else none.
    static inline std::function<std::optional<std::string>()> backgroundKey;
    /// The main image's colour.
    static inline std::function<Color()> backgroundColor;
    /// Loads the background picture of `key` from the content bundles and shows it (nothing on
    /// a load error).
    static inline std::function<void(const std::string& key)> setBackgroundByKey;
    static inline std::function<void(const Color& color)> setBackgroundColor;
    /// Clears the undo history.
    static inline std::function<void()> clearUndo;
    static void Reset();
};

class VelkAvatarProfileUtil {
public:
    static constexpr const char* blendshape1 = "thin_body";
    static constexpr const char* blendshape2 = "muscular_body";
    static constexpr const char* blendshape3 = "thick_body";

    /// The default profile text (compact JSON).
    static std::string GetDefaultProfile(GenType gender, bool isCartoon);
    /// The profile text of a live avatar behaviour.
    static std::string GetCurrentProfile(const VelkAvatarBehavior* avatar);
    /// Parses and applies; false (nothing applied) when the text is not a JSON object.
    static bool ApplyProfile(VelkAvatarBehavior* avatar, const std::string& json,
                             bool changeGender);
    static bool ApplyProfile(VelkAvatarBehavior* avatar, const char* json, bool changeGender) {
        return ApplyProfile(avatar, std::string(json ? json : ""), changeGender);
    }
    static void ApplyProfile(VelkAvatarBehavior* avatar, velk::Json profile, bool changeGender);
    /// MALE when the lower-cased text is "male", else FEMALE.
    static GenType GetGenderEnum(const std::string& gender);
    /// GetGenderEnum of the profile's "gender" (FEMALE when the text is not JSON).
    static GenType GetGenderEnumProfile(const std::string& profile);

    /// "#RRGGBB" (or "RRGGBB" with `requireHash` false) → colour; none when it does not parse.
    static std::optional<Color> ParseHtmlColor(const std::string& text);
    /// Six uppercase hexadecimal digits RRGGBB.
    static std::string ToHex(const Color& color);
    /// The decimal text of a float (shortest form that reads back to the same value).
    static std::string FloatText(float value);
    /// The whole text as a finite decimal number, or none.
    static std::optional<float> ParseFloat(const std::string& text);
};

}  // namespace VelkSDK
