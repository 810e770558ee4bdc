#pragma once
// The four configuration tables of the content bundles and their records, read from JSON.
// Tables come from downloaded bundles, so reading is bounded and lenient: absent fields take
// their defaults, numbers may be written as text and the other way round, genders as numbers
// or names; a table that is no object, a list that is no array or a record that is no object
// is an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/json/Json.h"

namespace velk {

/// Gender of accessory records.
enum class Gender : int { Male = 0, FeMale = 1 };
/// "Male" or "FeMale".
const char* GenderName(Gender gender);

struct Base_Data {
    std::string ID;          // decimal item number; ten-thousands part gives the kind
    std::string icon_name;   // bundle key of the icon picture
    std::string model_name;  // bundle key of the model: the item name
    std::string key;
    int32_t order = 0;
    bool enable = false;
    Gender gender = Gender::Male;
};

struct DATA_Hair : Base_Data {
    std::string param1;
};
struct DATA_Glasses : Base_Data {
    std::string param1;
    std::string param2;
};
struct DATA_Moustache : Base_Data {
    std::string param1;
};
struct DATA_Tops : Base_Data {
    std::string param1;
};
struct DATA_Pants : Base_Data {
    std::string param1;
};
struct DATA_Shoes : Base_Data {
    std::string param1;
};

struct Config_Acc_Table {
    std::string name;  // the asset's name
    std::vector<DATA_Hair> list_hair;
    std::vector<DATA_Glasses> list_glasses;
    std::vector<DATA_Moustache> list_moustache;
    std::vector<DATA_Tops> list_tops;
    std::vector<DATA_Pants> list_pants;
    std::vector<DATA_Shoes> list_shoes;

    static std::optional<Config_Acc_Table> FromJson(const Json& json, std::string* error = nullptr);
    Json ToJson() const;
};

struct DATA_Anim {
    enum class Gender : int { Male = 0, FeMale = 1, All = 2 };
    std::string icon_name;
    std::string anim_name;
    std::string key;
    int32_t order = 0;
    bool enable = false;
    Gender gender = Gender::Male;
    std::string param1;
};
/// "Male", "FeMale" or "All".
const char* GenderName(DATA_Anim::Gender gender);

struct Config_Animation_Table {
    std::string name;
    std::vector<DATA_Anim> config_anim;

    static std::optional<Config_Animation_Table> FromJson(const Json& json,
                                                          std::string* error = nullptr);
    Json ToJson() const;
};

struct DATA_Anims {
    std::string template_id;
    std::string anim_Female;
    std::string anim_Male;
    std::string anim_Camera;
    std::string key;
    int32_t order = 0;
    bool enable = false;
    std::string param1;
};

struct Config_Animation_Template_Table {
    std::string name;
    std::vector<DATA_Anims> config_anims;

    static std::optional<Config_Animation_Template_Table> FromJson(const Json& json,
                                                                   std::string* error = nullptr);
    Json ToJson() const;
};

struct DATA_BG {
    std::string icon_name;
    std::string pic_name;
    std::string key;
    int32_t order = 0;
    bool enable = false;
    std::string param1;
};

struct Config_Background_Table {
    std::string name;
    std::vector<DATA_BG> config_bg;

    static std::optional<Config_Background_Table> FromJson(const Json& json,
                                                           std::string* error = nullptr);
    Json ToJson() const;
};

/// Bound on the records of one list.
inline constexpr size_t kMaxTableRecords = 100000;

/// Registers the four table types with the bundle loader (catalogue types "json" and "table").
/// Idempotent.
void RegisterTableDecoders();

}  // namespace velk
