#pragma once
// One step of a recording task and its kind, as parsed from the task backend's task data and
// reported back after the recording was uploaded.
#include <cstdint>
#include <string>

#include "velk/sdk/avatar/AvatarTypes.h"

namespace velk {

enum class TaskType : int32_t { NONE = 0, SINGLE = 1, PERSONS = 2, VIDEO = 3 };

struct ItemData {
    int32_t avatar_id = -1;  // single-avatar step; -1 when absent
    VelkSDK::GenType gType = VelkSDK::GenType::FEMALE;
    TaskType taskType = TaskType::NONE;
    std::string musicUrl;
    std::string cloths_id;
    std::string animation_ids;
    std::string hair_id, pants_id, shoes_id;
    std::string hair_color, chin;
    std::string man, woman;
    std::string glass, bg_color;
    std::string bg_id;
    std::string fat, weight, height;
    std::string Id;
    std::string tempId;
    std::string ids;  // two-person step: "maleId,femaleId"
};

}  // namespace velk
