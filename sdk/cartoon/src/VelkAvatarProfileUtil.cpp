/*
 * Converts an avatar's look to a compact JSON profile and applies such a profile back to an
 * avatar. Writing the current look and applying one share the slot table below, so accessory keys
 * match in both directions; colours travel as six hex digits without '#', and weights as decimal
 * text. The string form of ApplyProfile parses and hands over to the JSON form, which settles
 * gender before it touches accessories, hair, background and blend shapes. Backgrounds and the
 * undo reset go through static callbacks in VelkProfileEnvironment that may be unset, so each call
 * is guarded.
 */
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "velk/base/IAvatarManager.h"
#include "velk/base/VelkDebug.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/text/Text.h"

namespace VelkSDK {

namespace json = velk::json;
using velk::VelkDebug;

namespace {
// ApplyProfile changes accessories in this order. GetDefaultProfile spells the same keys by hand,
// so a new slot has to be added there as well.
constexpr std::pair<ItemLocation, const char*> kSlots[] = {
    {ItemLocation::HEAD, "head"}, {ItemLocation::TORSO, "torso"}, {ItemLocation::LEGS, "legs"},
    {ItemLocation::FEET, "feet"}, {ItemLocation::CHIN, "chin"},   {ItemLocation::MISC, "glass"},
};

// Gives -1 for a character that is not a hex digit, which ParseHtmlColor tests before doing any
// arithmetic.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint8_t Channel(float v) {
    // Only NaN differs from itself. It would pass through the clamp, and casting it to an integer
    // is undefined.
    if (!(v == v)) return 0;
    // Clamping after scaling keeps the cast in range: 0.5 gives 127.5 and rounds to 128, while 1.2
    // gives 306 and is held at 255.
    const float scaled = std::round(v * 255.0f);
    return static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// The text of a key: the "ai" value when it is not empty, else the profile's own.
std::string Chosen(const velk::Json& profile, const velk::Json& ai, const char* key) {
    std::string fromAi = json::Text(json::Member(ai, key));
    return fromAi.empty() ? json::Text(json::Member(profile, key)) : fromAi;
}
}  // namespace

// With the callbacks cleared, GetCurrentProfile writes an empty background1 and kWhite as
// background2, and ApplyProfile leaves the background alone.
void VelkProfileEnvironment::Reset() {
    backgroundKey = nullptr;
    backgroundColor = nullptr;
    setBackgroundByKey = nullptr;
    setBackgroundColor = nullptr;
    clearUndo = nullptr;
}

// The '#' is required, so ApplyProfile puts one in front of the bare digits that ToHex writes.
// Forms without alpha digits get alpha 1.
std::optional<Color> VelkAvatarProfileUtil::ParseHtmlColor(const std::string& text) {
    // "#RGB", "#RRGGBB", "#RRGGBBAA" as HTML colour texts are written.
    if (text.size() < 2 || text[0] != '#') return std::nullopt;
    const std::string digits = text.substr(1);
    // The whole text is checked first, so the lambdas below never compute with HexDigit's -1.
    for (char c : digits)
        if (HexDigit(c) < 0) return std::nullopt;
    auto pair = [&](size_t i) {
        return static_cast<float>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])) / 255.0f;
    };
    // Multiplying by 17 repeats the digit: '8' becomes 136, which is 0x88, and 'F' becomes 255.
    auto single = [&](size_t i) { return static_cast<float>(HexDigit(digits[i]) * 17) / 255.0f; };
    switch (digits.size()) {
        case 3:
            return Color(single(0), single(1), single(2), 1.0f);
        case 4:
            return Color(single(0), single(1), single(2), single(3));
        case 6:
            return Color(pair(0), pair(2), pair(4), 1.0f);
        case 8:
            return Color(pair(0), pair(2), pair(4), pair(6));
        default:
            return std::nullopt;
    }
}

std::string VelkAvatarProfileUtil::ToHex(const Color& color) {
    // Channel yields at most two hex digits, so six digits and the terminator take seven bytes.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", Channel(color.r), Channel(color.g),
                  Channel(color.b));
    return buf;
}

std::string VelkAvatarProfileUtil::FloatText(float value) {
    char buf[32];
    // Without a precision argument, to_chars writes the shortest text that reads back as the same
    // float, whatever the locale. It adds no terminator, so the string is built from the end
    // pointer.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

std::optional<float> VelkAvatarProfileUtil::ParseFloat(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    if (begin == end) return std::nullopt;
    const char* first = text.data() + begin;
    // from_chars does not accept a leading plus sign, so "+0.5" would fail without this step.
    if (*first == '+') ++first;
    float value = 0;
    auto [ptr, ec] = std::from_chars(first, text.data() + end, value);
    // The pointer test rejects trailing characters, as in "0.5x"; the finite test rejects "inf"
    // and "nan", which from_chars does accept.
    if (ec != std::errc() || ptr != text.data() + end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Any text other than "male", in whatever case, yields FEMALE, the empty string included.
GenType VelkAvatarProfileUtil::GetGenderEnum(const std::string& gender) {
    return velk::text::EqualsIgnoreCase(gender, "male") ? GenType::MALE : GenType::FEMALE;
}

GenType VelkAvatarProfileUtil::GetGenderEnumProfile(const std::string& profile) {
    auto parsed = json::Parse(profile);
    return parsed ? GetGenderEnum(json::Text(json::Member(*parsed, "gender"))) : GenType::FEMALE;
}

std::string VelkAvatarProfileUtil::GetDefaultProfile(GenType gender, bool isCartoon) {
    const bool male = gender == GenType::MALE;
    velk::Json p = velk::Json::object();
    p["gender"] = male ? "male" : "female";
    if (isCartoon) {
        p["head"] = male ? "hairM0101" : "hairF0101";
        p["torso"] = male ? "tShirtM01_01" : "tShirtF01_01";
        p["legs"] = male ? "pantsM01_01" : "pantsF01_01";
        p["feet"] = male ? "shoesM0101" : "shoesF0101";
        p["hairColor"] = male ? "B07B67" : "F8A47E";
        p["chin"] = male ? "moustacheM_undo" : "moustacheF_undo";
        p["glass"] = male ? "glassesM_undo" : "glassesF_undo";
    }
    p["blendshape1"] = "0";
    p["blendshape2"] = "0";
    p["blendshape3"] = "0";
    // ApplyProfile does not read this entry; GetCurrentProfile writes "0" in its place.
    p["init"] = "1";
    return json::Compact(p);
}

// A null avatar gives an empty JSON object instead of an error.
std::string VelkAvatarProfileUtil::GetCurrentProfile(const VelkAvatarBehavior* avatar) {
    velk::Json p = velk::Json::object();
    if (!avatar) return json::Compact(p);
    p["gender"] = avatar->GetGender() == GenType::MALE ? "male" : "female";
    for (const auto& [location, key] : kSlots) p[key] = avatar->GetCurrentAccName(location);
    p["hairColor"] = ToHex(avatar->GetHairColor());
    p["blendshape1"] = FloatText(avatar->GetBlendshapeWeight(blendshape1));
    p["blendshape2"] = FloatText(avatar->GetBlendshapeWeight(blendshape2));
    p["blendshape3"] = FloatText(avatar->GetBlendshapeWeight(blendshape3));
    p["init"] = "0";
    std::optional<std::string> bg;
    if (VelkProfileEnvironment::backgroundKey) bg = VelkProfileEnvironment::backgroundKey();
    p["background1"] = bg.value_or("");
    p["background2"] =
        ToHex(VelkProfileEnvironment::backgroundColor ? VelkProfileEnvironment::backgroundColor()
                                                      : kWhite);
    return json::Compact(p);
}

// The result only tells whether the text held a JSON object. A null avatar or a gender mismatch is
// dealt with in the other overload and still returns true here.
bool VelkAvatarProfileUtil::ApplyProfile(VelkAvatarBehavior* avatar, const std::string& text,
                                         bool changeGender) {
    auto parsed = json::Parse(text);
    if (!parsed || !parsed->is_object()) {
        VelkDebug::LogError("The profile is not a JSON object; nothing applied");
        return false;
    }
    ApplyProfile(avatar, std::move(*parsed), changeGender);
    return true;
}

// Takes the profile by value because it may insert an "ai" entry into it.
void VelkAvatarProfileUtil::ApplyProfile(VelkAvatarBehavior* avatar, velk::Json profile,
                                         bool changeGender) {
    if (!avatar || !profile.is_object()) return;
    const GenType g = GetGenderEnum(json::Text(json::Member(profile, "gender")));
    if (changeGender) {
        avatar->ChangeGender(g);
    } else if (g != avatar->GetGender()) {
        VelkDebug::LogWarning("Profile gender mismatch!");
        return;
    }
    // A missing or non-object "ai" becomes an empty object, so Chosen falls back to the profile's
    // own values.
    if (!profile.contains("ai") || !profile["ai"].is_object()) profile["ai"] = velk::Json::object();
    const velk::Json ai = profile["ai"];

    for (const auto& [location, key] : kSlots)
        avatar->ChangeAccessory(location, Chosen(profile, ai, key));

    // One colour serves hair, brows and chin; if it does not parse, all three stay as they are.
    if (auto color = ParseHtmlColor("#" + Chosen(profile, ai, "hairColor"))) {
        avatar->UpdateHairColor(*color);
        avatar->UpdateBrowColor(*color);
        avatar->UpdateChinColor(*color);
    }

    const velk::IAvatarManager* manager = velk::IAvatarManager::Current();
    // The background is left alone in the INIT scene. Without a manager the scene counts as an
    // ordinary one.
    const bool creating = manager && manager->CurrentSceneType() == velk::SceneType::INIT;
    if (!creating) {
        const std::string key = json::Text(json::Member(profile, "background1"));
        // A key takes precedence over the colour: background2 is looked at only when background1
        // is empty, even if no key callback is set.
        if (!key.empty()) {
            if (VelkProfileEnvironment::setBackgroundByKey)
                VelkProfileEnvironment::setBackgroundByKey(key);
        } else if (auto color =
                       ParseHtmlColor("#" + json::Text(json::Member(profile, "background2")))) {
            if (VelkProfileEnvironment::setBackgroundColor)
                VelkProfileEnvironment::setBackgroundColor(*color);
        }
    }

    const std::pair<const char*, const char*> shapes[] = {
        {"blendshape1", blendshape1}, {"blendshape2", blendshape2}, {"blendshape3", blendshape3}};
    // A weight that does not parse is skipped, so that shape keeps its present value.
    for (const auto& [key, name] : shapes)
        if (auto weight = ParseFloat(json::Text(json::Member(profile, key))))
            avatar->SetBlendshapeWeight(name, *weight);

    // Comes last, once the changes above are made; the early returns skip it.
    if (VelkProfileEnvironment::clearUndo) VelkProfileEnvironment::clearUndo();
}

}  // namespace VelkSDK
