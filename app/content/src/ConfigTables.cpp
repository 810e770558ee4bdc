/*
 * Turns the JSON config tables into typed records and back. RegisterTableDecoders gives the bundle
 * loader one decoder per table type; a decoder parses the bytes, calls the table's FromJson and
 * names the result after its asset. FromJson goes through ReadList, which picks the Read overload
 * for the record type, and ToJson mirrors this with WriteList and Write. Single fields are read
 * leniently, while a wrong overall shape rejects the whole table with an error text.
 */
#include "velk/app/content/ConfigTables.h"

#include <algorithm>
#include <limits>

#include "velk/bundles/BundleLoader.h"

namespace velk {
namespace {

// Longest text kept for one field, counted in bytes, not characters.
constexpr size_t kMaxText = 1024;

// Accepts numbers and booleans as well as strings, so an ID written without quotes still arrives
// as text. Null, lists and objects read as an empty string.
std::string Str(const Json& record, const char* key) {
    const Json& v = json::Member(record, key);
    std::string s = v.is_string()                       ? v.get<std::string>()
                    : (v.is_number() || v.is_boolean()) ? json::Text(v)
                                                        : "";
    // Longer text is cut, not refused: 1030 bytes become the first 1024.
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
}

int32_t Int32(const Json& record, const char* key) {
    int64_t v = json::Int(json::Member(record, key));
    // Clamping before the cast keeps a large value at the nearest limit instead of wrapping:
    // 3000000000 becomes 2147483647.
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

bool Flag(const Json& record, const char* key) {
    return json::Bool(json::Member(record, key));
}

// A gender as a number or as one of its names; anything else reads as 0.
int GenderValue(const Json& record, const char* key, std::initializer_list<const char*> names) {
    const Json& v = json::Member(record, key);
    if (v.is_string()) {
        int i = 0;
        for (const char* n : names) {
            // The position in `names` is the result, so with {"Male", "FeMale"} the text "FeMale"
            // gives 1. The comparison is exact, including upper and lower case.
            if (v.get<std::string>() == n) return i;
            ++i;
        }
    }
    int64_t n = json::Int(v);
    // The valid range follows the number of names: 2 is accepted when three names are given, but
    // reads as 0 when there are two.
    return (n >= 0 && n < static_cast<int64_t>(names.size())) ? static_cast<int>(n) : 0;
}

// Fills the fields that the wearable records share; their Read overloads call this first and then
// add their own parameters.
void ReadBase(const Json& r, Base_Data& d) {
    d.ID = Str(r, "ID");
    d.icon_name = Str(r, "icon_name");
    d.model_name = Str(r, "model_name");
    d.key = Str(r, "key");
    d.order = Int32(r, "order");
    d.enable = Flag(r, "enable");
    // The index is cast straight to the enum, so the names must stand in the order of the enum's
    // values.
    d.gender = static_cast<Gender>(GenderValue(r, "gender", {"Male", "FeMale"}));
}

// The counterpart of ReadBase, with the same keys. Gender goes out as a number, which GenderValue
// reads back.
Json WriteBase(const Base_Data& d) {
    return Json{{"ID", d.ID},
                {"icon_name", d.icon_name},
                {"model_name", d.model_name},
                {"key", d.key},
                {"order", d.order},
                {"enable", d.enable},
                {"gender", static_cast<int>(d.gender)}};
}

// One Read overload per record type lets ReadList fill whichever type its vector holds. A new
// record type needs both a Read and a Write.
void Read(const Json& r, DATA_Hair& d) {
    ReadBase(r, d), d.param1 = Str(r, "param1");
}
void Read(const Json& r, DATA_Moustache& d) {
    ReadBase(r, d), d.param1 = Str(r, "param1");
}
void Read(const Json& r, DATA_Tops& d) {
    ReadBase(r, d), d.param1 = Str(r, "param1");
}
void Read(const Json& r, DATA_Pants& d) {
    ReadBase(r, d), d.param1 = Str(r, "param1");
}
void Read(const Json& r, DATA_Shoes& d) {
    ReadBase(r, d), d.param1 = Str(r, "param1");
}
void Read(const Json& r, DATA_Glasses& d) {
    ReadBase(r, d);
    d.param1 = Str(r, "param1");
    d.param2 = Str(r, "param2");
}
// Animation records don't use ReadBase: they have no ID or model name, and their gender is a
// separate enum.
void Read(const Json& r, DATA_Anim& d) {
    d.icon_name = Str(r, "icon_name");
    d.anim_name = Str(r, "anim_name");
    d.key = Str(r, "key");
    d.order = Int32(r, "order");
    d.enable = Flag(r, "enable");
    // The third name makes 2, or "All", valid here, unlike in ReadBase.
    d.gender = static_cast<DATA_Anim::Gender>(GenderValue(r, "gender", {"Male", "FeMale", "All"}));
    d.param1 = Str(r, "param1");
}
// One record names separate female, male and camera animations, so it has no gender field.
void Read(const Json& r, DATA_Anims& d) {
    d.template_id = Str(r, "template_id");
    d.anim_Female = Str(r, "anim_Female");
    d.anim_Male = Str(r, "anim_Male");
    d.anim_Camera = Str(r, "anim_Camera");
    d.key = Str(r, "key");
    d.order = Int32(r, "order");
    d.enable = Flag(r, "enable");
    d.param1 = Str(r, "param1");
}
void Read(const Json& r, DATA_BG& d) {
    d.icon_name = Str(r, "icon_name");
    d.pic_name = Str(r, "pic_name");
    d.key = Str(r, "key");
    d.order = Int32(r, "order");
    d.enable = Flag(r, "enable");
    d.param1 = Str(r, "param1");
}

// The Write overloads must use the same keys as the matching Read, or a field is lost when a table
// is written and read again.
Json Write(const DATA_Hair& d) {
    auto j = WriteBase(d);
    j["param1"] = d.param1;
    return j;
}
Json Write(const DATA_Moustache& d) {
    auto j = WriteBase(d);
    j["param1"] = d.param1;
    return j;
}
Json Write(const DATA_Tops& d) {
    auto j = WriteBase(d);
    j["param1"] = d.param1;
    return j;
}
Json Write(const DATA_Pants& d) {
    auto j = WriteBase(d);
    j["param1"] = d.param1;
    return j;
}
Json Write(const DATA_Shoes& d) {
    auto j = WriteBase(d);
    j["param1"] = d.param1;
    return j;
}
// Glasses are the only wearable with a second parameter.
Json Write(const DATA_Glasses& d) {
    auto j = WriteBase(d);
    j["param1"] = d.param1;
    j["param2"] = d.param2;
    return j;
}
Json Write(const DATA_Anim& d) {
    return Json{{"icon_name", d.icon_name},
                {"anim_name", d.anim_name},
                {"key", d.key},
                {"order", d.order},
                {"enable", d.enable},
                {"gender", static_cast<int>(d.gender)},
                {"param1", d.param1}};
}
Json Write(const DATA_Anims& d) {
    return Json{{"template_id", d.template_id},
                {"anim_Female", d.anim_Female},
                {"anim_Male", d.anim_Male},
                {"anim_Camera", d.anim_Camera},
                {"key", d.key},
                {"order", d.order},
                {"enable", d.enable},
                {"param1", d.param1}};
}
Json Write(const DATA_BG& d) {
    return Json{{"icon_name", d.icon_name}, {"pic_name", d.pic_name}, {"key", d.key},
                {"order", d.order},         {"enable", d.enable},     {"param1", d.param1}};
}

template <class T>
bool ReadList(const Json& table, const char* key, std::vector<T>& out, std::string* error) {
    const Json& list = json::Member(table, key);
    // A null list counts as empty and not as an error, so a table may leave out lists it doesn't
    // need.
    if (list.is_null()) return true;
    // Puts the list's key before the reason, as in "list_hair: not a list", so the message shows
    // which part of the table failed. The error pointer may be null.
    auto fail = [&](std::string why) {
        if (error) *error = std::string(key) + ": " + why;
        return false;
    };
    if (!list.is_array()) return fail("not a list");
    // Checked before the reserve, so an oversized list is refused before memory is set aside for
    // it.
    if (list.size() > kMaxTableRecords) return fail("too many records");
    out.reserve(list.size());
    for (const auto& r : list) {
        // One bad entry fails the whole list. Records read before it are already in `out`, so
        // callers must drop the table when this returns false.
        if (!r.is_object()) return fail("record is no object");
        T d;
        Read(r, d);
        out.push_back(std::move(d));
    }
    return true;
}

template <class T>
Json WriteList(const std::vector<T>& list) {
    // Starts as an explicit array, because a default Json is null and an empty list would
    // otherwise be written as null instead of [].
    Json out = Json::array();
    for (const auto& d : list) out.push_back(Write(d));
    return out;
}

// Shared first check of the FromJson functions, so a top-level list or number is refused with a
// clear message before a member is looked up.
bool CheckObject(const Json& json, std::string* error) {
    if (json.is_object()) return true;
    if (error) *error = "table is no object";
    return false;
}

template <class T>
void RegisterTable() {
    // Registers the decoder for T under the two type names "json" and "table".
    bundles::BundleLoader::RegisterDecoder<T>(
        {"json", "table"}, [](const uint8_t* data, size_t size, const bundles::AssetRecord& asset) {
            bundles::Decoded<T> out;
            std::string err;
            // The view points into the loader's buffer without copying it; the size is passed
            // along, so the data needs no terminating zero.
            auto parsed =
                json::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &err);
            if (!parsed) {
                // The prefix separates a syntax error from a table of the wrong shape, whose text
                // comes unchanged from FromJson.
                out.error = "not JSON: " + err;
                return out;
            }
            auto table = T::FromJson(*parsed, &err);
            if (!table) {
                out.error = err;
                return out;
            }
            // The name comes from the asset record, not from the JSON, so a table made by calling
            // FromJson directly doesn't have it set.
            table->name = asset.name;
            out.value = std::make_shared<T>(std::move(*table));
            return out;
        });
}

}  // namespace

const char* GenderName(Gender gender) {
    // A value other than FeMale gives "Male", in line with GenderValue, where unknown input reads
    // as 0.
    return gender == Gender::FeMale ? "FeMale" : "Male";
}

const char* GenderName(DATA_Anim::Gender gender) {
    switch (gender) {
        case DATA_Anim::Gender::FeMale:
            return "FeMale";
        case DATA_Anim::Gender::All:
            return "All";
        // Covers Male and also values outside the enum, so the result is never null.
        default:
            return "Male";
    }
}

std::optional<Config_Acc_Table> Config_Acc_Table::FromJson(const Json& json, std::string* error) {
    if (!CheckObject(json, error)) return std::nullopt;
    Config_Acc_Table t;
    // Stops at the first list that fails, so `error` describes that one. The half-filled table is
    // dropped, and callers get either a complete table or nothing.
    if (!ReadList(json, "list_hair", t.list_hair, error) ||
        !ReadList(json, "list_glasses", t.list_glasses, error) ||
        !ReadList(json, "list_moustache", t.list_moustache, error) ||
        !ReadList(json, "list_tops", t.list_tops, error) ||
        !ReadList(json, "list_pants", t.list_pants, error) ||
        !ReadList(json, "list_shoes", t.list_shoes, error))
        return std::nullopt;
    return t;
}

// Writes the six lists under the keys FromJson reads. The table's name is left out, since the
// decoder sets it from the asset.
Json Config_Acc_Table::ToJson() const {
    return Json{
        {"list_hair", WriteList(list_hair)},           {"list_glasses", WriteList(list_glasses)},
        {"list_moustache", WriteList(list_moustache)}, {"list_tops", WriteList(list_tops)},
        {"list_pants", WriteList(list_pants)},         {"list_shoes", WriteList(list_shoes)}};
}

std::optional<Config_Animation_Table> Config_Animation_Table::FromJson(const Json& json,
                                                                       std::string* error) {
    if (!CheckObject(json, error)) return std::nullopt;
    Config_Animation_Table t;
    // The key here is "config_anim"; the template table uses "config_anims". Mixing them up gives
    // an empty table and not an error, because an absent list is allowed.
    if (!ReadList(json, "config_anim", t.config_anim, error)) return std::nullopt;
    return t;
}

Json Config_Animation_Table::ToJson() const {
    return Json{{"config_anim", WriteList(config_anim)}};
}

std::optional<Config_Animation_Template_Table> Config_Animation_Template_Table::FromJson(
    const Json& json, std::string* error) {
    if (!CheckObject(json, error)) return std::nullopt;
    Config_Animation_Template_Table t;
    // The records are DATA_Anims, the female, male and camera sets, not the single animations of
    // Config_Animation_Table.
    if (!ReadList(json, "config_anims", t.config_anims, error)) return std::nullopt;
    return t;
}

Json Config_Animation_Template_Table::ToJson() const {
    return Json{{"config_anims", WriteList(config_anims)}};
}

std::optional<Config_Background_Table> Config_Background_Table::FromJson(const Json& json,
                                                                         std::string* error) {
    if (!CheckObject(json, error)) return std::nullopt;
    Config_Background_Table t;
    // As in the other tables, a failed list leaves its reason in `error` and no table is returned.
    if (!ReadList(json, "config_bg", t.config_bg, error)) return std::nullopt;
    return t;
}

Json Config_Background_Table::ToJson() const {
    return Json{{"config_bg", WriteList(config_bg)}};
}

// ABManager calls this each time it makes sure of its source, so calls after the first return at
// once. A new table type has to be added to the list below before the loader can decode it.
void RegisterTableDecoders() {
    static bool done = false;
    if (done) return;
    done = true;
    RegisterTable<Config_Acc_Table>();
    RegisterTable<Config_Animation_Table>();
    RegisterTable<Config_Animation_Template_Table>();
    RegisterTable<Config_Background_Table>();
}

}  // namespace velk
