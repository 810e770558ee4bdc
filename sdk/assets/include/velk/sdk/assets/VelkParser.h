#pragma once
// The one-line record of a face-tracking frame: space-separated type:key:value items, with
// "meta" and "bsp" values as numbers and "jnt" values as x#y#z (a position, or Euler angles in
// degrees for rotations).
#include <map>
#include <string>
#include <string_view>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "velk/sdk/assets/AssetStatus.h"

namespace VelkSDK {

struct FaceRecordLimits {
    size_t maxBytes = 1u << 20;
    size_t maxItems = 4096;
};

class VelkParser {
public:
    enum class DataType { META = 0, BSP = 1, JNT = 2 };

    /// Appends "type:key:value " (META and BSP only).
    void Add(std::string_view key, std::string_view value, DataType type);
    /// Appends "jnt:key_pos:x#y#z " (JNT only).
    void Add(std::string_view key, const glm::vec3& position, DataType type);
    /// Appends "jnt:key_rot:x#y#z " with the rotation as Euler degrees (JNT only).
    void Add(std::string_view key, const glm::quat& rotation, DataType type);

    /// The record so far; the builder is emptied.
    std::string Export();
    void Reset() { _builder.clear(); }

    /// Clears the four maps and fills them from one record. A duplicate key, a number that does
    /// not parse, a "jnt" value without three '#'-separated numbers or an item that is not
    /// type:key:value fails the whole record and leaves the maps empty. Items of unknown types
    /// and joint keys whose second '_' piece is neither "pos" nor "rot" are skipped; a joint
    /// name is cut at its first '_'.
    static AssetStatus Parse(std::string_view input, std::map<std::string, float>& metaMap,
                             std::map<std::string, float>& bsMap,
                             std::map<std::string, glm::vec3>& posMap,
                             std::map<std::string, glm::vec3>& rotMap,
                             FaceRecordLimits limits = {});

    static const char* TypeName(DataType type);

private:
    std::string _builder;
};

}  // namespace VelkSDK
