/*
 * Writes and reads a text record made of space-separated type:key:value items. The Add overloads
 * append to _builder, and Export hands the text over. Parse goes the other way without using
 * _builder: it sorts the items into four maps by type and, for joints, by the suffix of the key.
 */
#include "velk/sdk/assets/VelkParser.h"

#include "TextUtil.h"
#include "velk/core/Transform.h"
#include "velk/log/Log.h"

namespace VelkSDK {

const char* VelkParser::TypeName(DataType type) {
    switch (type) {
        case DataType::META:
            return "meta";
        case DataType::BSP:
            return "bsp";
        case DataType::JNT:
            return "jnt";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast.
    return "meta";
}

// Joints are refused here because they need three numbers and a suffix. Text is appended
// unescaped, so it must hold no space or colon: key "a b" with value 1 gives "meta:a b:1", which
// Parse splits at the space and rejects as malformed.
void VelkParser::Add(std::string_view key, std::string_view value, DataType type) {
    if (type == DataType::JNT) {
        velk::log::Warning("Incorrect data type!");
        return;
    }
    _builder.append(TypeName(type)).append(":").append(key).append(":").append(value).append(" ");
}

// Key neck with (1, 2, 3) becomes an item of the shape jnt:neck_pos:1#2#3. The _pos suffix is what
// later sends it to posMap.
void VelkParser::Add(std::string_view key, const glm::vec3& position, DataType type) {
    if (type != DataType::JNT) {
        velk::log::Warning("Incorrect data type!");
        return;
    }
    _builder.append("jnt:").append(key).append("_pos:");
    _builder.append(text::FormatFloat(position.x))
        .append("#")
        .append(text::FormatFloat(position.y))
        .append("#");
    _builder.append(text::FormatFloat(position.z)).append(" ");
}

void VelkParser::Add(std::string_view key, const glm::quat& rotation, DataType type) {
    if (type != DataType::JNT) {
        velk::log::Warning("Incorrect data type!");
        return;
    }
    // The record holds the Euler angles and not the quaternion, so Parse gives back angles in
    // rotMap.
    glm::vec3 e = velk::Transform::QuatToEuler(rotation);
    _builder.append("jnt:").append(key).append("_rot:");
    _builder.append(text::FormatFloat(e.x)).append("#").append(text::FormatFloat(e.y)).append("#");
    _builder.append(text::FormatFloat(e.z)).append(" ");
}

// The swap leaves _builder empty, so the next Add starts a new record.
std::string VelkParser::Export() {
    std::string out;
    out.swap(_builder);
    return out;
}

// A failure never leaves partial results: the maps are cleared on entry and again by the fail
// helper, so an error status comes with four empty maps.
AssetStatus VelkParser::Parse(std::string_view input, std::map<std::string, float>& metaMap,
                              std::map<std::string, float>& bsMap,
                              std::map<std::string, glm::vec3>& posMap,
                              std::map<std::string, glm::vec3>& rotMap, FaceRecordLimits limits) {
    metaMap.clear();
    bsMap.clear();
    posMap.clear();
    rotMap.clear();
    auto fail = [&](AssetErrorCode code, std::string message) {
        metaMap.clear();
        bsMap.clear();
        posMap.clear();
        rotMap.clear();
        return AssetStatus::Fail(code, std::move(message));
    };
    // Measured before trimming, so surrounding blanks count towards the limit.
    if (input.size() > limits.maxBytes) return fail(AssetErrorCode::TooLarge, "record too large");
    input = text::Trim(input);
    if (input.empty()) return AssetStatus::Ok();
    size_t items = 0;
    for (std::string_view item : text::Split(input, ' ')) {
        if (item.empty()) continue;  // doubled separators
        // Counted before the type is known, so skipped items use up the limit too. With maxItems
        // at 2, the third non-empty item fails.
        if (++items > limits.maxItems) return fail(AssetErrorCode::TooLarge, "too many items");
        auto parts = text::Split(item, ':');
        const std::string shown(item.substr(0, 60));
        // This shape is required of unknown types as well. An empty value gets through and is left
        // to the number parsing below.
        if (parts.size() != 3 || parts[1].empty())
            return fail(AssetErrorCode::MalformedItem,
                        "item \"" + shown + "\" is not type:key:value");
        std::string_view type = parts[0], key = parts[1], value = parts[2];
        if (type == "meta" || type == "bsp") {
            auto number = text::ParseFloat(value);
            if (!number)
                return fail(AssetErrorCode::BadNumber,
                            "item \"" + shown + "\": value is not a number");
            auto& map = type == "meta" ? metaMap : bsMap;
            // emplace does not overwrite, so a false second means the key was already there. One
            // key may still occur once as meta and once as bsp, as those have separate maps.
            if (!map.emplace(std::string(key), *number).second)
                return fail(AssetErrorCode::DuplicateKey,
                            "key \"" + std::string(key) + "\" occurs twice");
        } else if (type == "jnt") {
            auto keyParts = text::Split(key, '_');
            // Only the second part is tested: neck_rot is stored under neck, while left_arm_rot
            // has arm in that place and is skipped without an error.
            if (keyParts.size() < 2 || (keyParts[1] != "rot" && keyParts[1] != "pos")) continue;
            auto xyz = text::Split(value, '#');
            if (xyz.size() != 3)
                return fail(AssetErrorCode::MissingValues, "item \"" + shown + "\" needs x#y#z");
            glm::vec3 vec;
            for (int i = 0; i < 3; ++i) {
                auto number = text::ParseFloat(xyz[static_cast<size_t>(i)]);
                if (!number)
                    return fail(AssetErrorCode::BadNumber,
                                "item \"" + shown + "\": value is not a number");
                vec[i] = *number;
            }
            auto& map = keyParts[1] == "rot" ? rotMap : posMap;
            if (!map.emplace(std::string(keyParts[0]), vec).second)
                return fail(AssetErrorCode::DuplicateKey,
                            "joint \"" + std::string(keyParts[0]) + "\" occurs twice");
        }
        // Items of other types are skipped.
    }
    return AssetStatus::Ok();
}

}  // namespace VelkSDK
