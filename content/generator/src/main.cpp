// Writes the sample content into a folder: avatar presets and their models, accessories,
// animation clips, background pictures, icons, skin-texture candidates, configuration tables
// and the content catalogue. Usage: velk-content-gen OUTPUT_DIR
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Content.h"
#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/gltf/Gltf.h"
#include "velk/json/Json.h"
#include "velk/media/Image.h"

namespace fs = std::filesystem;
using namespace velk;
using namespace velk::content;

namespace {

std::string g_out;
size_t g_bytes = 0;

void Write(const std::string& rel, std::string_view bytes) {
    fs::path p = fs::path(g_out) / rel;
    fs::create_directories(p.parent_path());
    if (!WriteFileAtomic(p.string(), bytes)) {
        std::fprintf(stderr, "cannot write %s\n", p.string().c_str());
        std::exit(1);
    }
    g_bytes += bytes.size();
}
void WriteJson(const std::string& rel, const Json& j) { Write(rel, json::Pretty(j) + "\n"); }
void WriteBytes(const std::string& rel, const std::vector<uint8_t>& b) {
    Write(rel, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
void WritePng(const std::string& rel, const Texture2D& t) {
    std::vector<uint8_t> png;
    if (!t.EncodeToPNG(png)) {
        std::fprintf(stderr, "cannot encode %s\n", rel.c_str());
        std::exit(1);
    }
    WriteBytes(rel, png);
}
void WriteModel(const std::string& rel, const GameObject& root, const std::vector<gltf::GltfAnimation>& anims = {}) {
    std::vector<uint8_t> glb;
    gltf::GltfError err;
    if (!gltf::ExportGlb(root, anims, glb, &err)) {
        std::fprintf(stderr, "cannot export %s: %s\n", rel.c_str(), err.message.c_str());
        std::exit(1);
    }
    WriteBytes(rel, glb);
}

std::string Hex(glm::vec4 c) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X%02X%02X", static_cast<int>(c.r * 255 + 0.5f), static_cast<int>(c.g * 255 + 0.5f),
                  static_cast<int>(c.b * 255 + 0.5f));
    return b;
}

Json PathRef(const std::string& path) { return Json{{"ref", path}}; }

const char* kLocationNames[6] = {"HEAD", "TORSO", "LEGS", "FEET", "CHIN", "MISC"};

// Which accessory table list an item goes into, and its kind digit in the item number.
int TableKind(const ItemSpec& it) {
    switch (it.kind) {
        case ItemKind::Hair: return 1;
        case ItemKind::Glasses: return 2;
        case ItemKind::Beard: return 3;
        case ItemKind::Top:
        case ItemKind::Dress: return 4;
        case ItemKind::Pants: return 5;
        default: return 6;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    auto started = std::chrono::steady_clock::now();
    g_out = argv[1];
    fs::create_directories(g_out);
    Json catalog = {{"version", 1}, {"assets", Json::array()}};
    auto asset = [&](const std::string& key, const std::string& type, const std::string& path, std::vector<std::string> labels) {
        catalog["assets"].push_back({{"key", key}, {"type", type}, {"path", path}, {"labels", labels}});
    };

    const Style styles[2] = {FemaleStyle(), MaleStyle()};
    const char* genderWord[2] = {"Female", "Male"};
    const auto items = AllItems();

    for (int g = 0; g < 2; ++g) {
        const Style& st = styles[g];
        const Skeleton sk = MakeSkeleton(st);
        const std::string avatarName = std::string("Avatar_Cartoon_") + genderWord[g] + "_11";
        const std::string genericName = std::string("Generic_Cartoon_") + genderWord[g];
        // The avatar model (with its idle clip) and its preset template.
        auto avatar = BuildAvatar(avatarName, st, sk);
        std::vector<gltf::GltfAnimation> idle = {BuildClip(AllClips()[0], sk)};
        WriteModel("Models/" + avatarName + ".glb", *avatar, idle);
        const int genType = st.male ? 1 : 0;  // GenType: FEMALE 0, MALE 1
        auto joint = [&](const char* b) { return PathRef(sk.Path(sk.Find(b))); };
        Json preset = {
            {"name", avatarName},
            {"model", "Models/" + avatarName + ".glb"},
            {"components",
             {{{"type", "Animator"}, {"fields", {{"controller", "Avatar"}, {"defaultClip", "Idle"}}}},
              {{"type", "VelkCartoonAvatar"},
               {"fields",
                {{"gender", genType},
                 {"headModel", PathRef("HeadMesh")},
                 {"bodyModel", PathRef("BodyMesh")},
                 {"leyeModel", PathRef("LeftEyeMesh")},
                 {"reyeModel", PathRef("RightEyeMesh")},
                 {"teethModel", PathRef("TeethMesh")},
                 {"headJoint", joint("Head")},
                 {"leftEyeJoint", joint("LeftEye")},
                 {"rightEyeJoint", joint("RightEye")}}}}}},
            {"children",
             {{{"name", "HeadMesh"}, {"components", {{{"type", "Animation"}}}}},
              {{"name", "TeethMesh"}, {"components", {{{"type", "Animation"}}}}},
              {{"name", "BodyMesh"}, {"components", {{{"type", "AudioSource"}}}}}}}};
        WriteJson("Presets/" + avatarName + ".json", preset);

        // Accessories of this gender: models, templates, icons.
        Json lists = Json::array();
        std::vector<Json> perLocation(6, Json::array());
        const int itemGender = st.male ? 0 : 1;  // ItemGender: MALE 0, FEMALE 1
        for (const auto& it : items) {
            if (it.male != st.male) continue;
            Json tmpl = {{"name", it.name}};
            if (!it.empty) {
                auto root = BuildItem(it, st, sk);
                WriteModel("Models/Items/" + it.name + ".glb", *root);
                tmpl["model"] = "Models/Items/" + it.name + ".glb";
            }
            Json comps = Json::array();
            comps.push_back({{"type", "VelkAccessoryPreview"},
                             {"fields",
                              {{"VelkAccessory",
                                {{"ItemName", it.name}, {"Type", ItemTypeNumber(it)}, {"Location", ItemLocationNumber(it)},
                                 {"Gender", itemGender}}}}}});
            if (it.kind == ItemKind::Heels) comps.push_back({{"type", "VelkHeelPostProcess"}});
            if (it.kind == ItemKind::Beard && !it.empty) comps.push_back({{"type", "VelkBeardPostProcess"}});
            tmpl["components"] = comps;
            WriteJson("DefaultAcc/" + it.name + ".json", tmpl);
            asset(it.name, "template", "DefaultAcc/" + it.name + ".json", {"acc", kLocationNames[ItemLocationNumber(it)]});
            static const glm::vec4 iconColors[6] = {{0.55f, 0.35f, 0.25f, 1}, {0.9f, 0.35f, 0.4f, 1}, {0.3f, 0.45f, 0.75f, 1},
                                                    {0.35f, 0.6f, 0.4f, 1},   {0.45f, 0.3f, 0.2f, 1},  {0.2f, 0.2f, 0.25f, 1}};
            auto icon = IconPicture(it.name, iconColors[ItemLocationNumber(it)], ItemLocationNumber(it));
            WritePng("Icons/icon_" + it.name + ".png", *icon);
            asset("icon_" + it.name, "texture", "Icons/icon_" + it.name + ".png", {"icon", "acc"});
        }
        // Generic body model: one accessory list per location; the default item comes first.
        const char* defaults[2][6] = {{"hairF0101", "tShirtF01_01", "pantsF01_01", "shoesF0101", "moustacheF_undo", "glassesF_undo"},
                                      {"hairM0101", "tShirtM01_01", "pantsM01_01", "shoesM0101", "moustacheM_undo", "glassesM_undo"}};
        Json children = Json::array();
        for (int loc = 0; loc < 6; ++loc) {
            Json acc = Json::array();
            acc.push_back({{"template", std::string("DefaultAcc/") + defaults[g][loc]}});
            int extra = 0;
            for (const auto& it : items)
                if (it.male == st.male && ItemLocationNumber(it) == loc && it.name != defaults[g][loc] && extra < 3) {
                    acc.push_back({{"template", "DefaultAcc/" + it.name}});
                    ++extra;
                }
            children.push_back({{"name", std::string("AccList_") + kLocationNames[loc]},
                                {"components",
                                 {{{"type", "VelkAccessoryList"},
                                   {"fields", {{"location", loc}, {"genType", itemGender}, {"accList", acc}}}}}}});
        }
        WriteJson("Presets/" + genericName + ".json", {{"name", genericName}, {"children", children}});

        // Skin-texture candidates (the painted head texture in each tone).
        for (const auto& tone : SkinTones()) {
            auto tex = FaceTexture(st, tone.color, 256);
            WritePng(std::string("Skin/") + (st.male ? "male" : "female") + "/body_" + tone.name + ".png", *tex);
        }
    }
    Json skins = Json::array();
    for (const char* gender : {"female", "male"})
        for (const auto& tone : SkinTones())
            skins.push_back({{"Avatar", "cartoon"},
                             {"Name", tone.name},
                             {"Gender", gender},
                             {"Assets", "Skin"},
                             {"Head", "body_" + tone.name},
                             {"Face", "body_" + tone.name},
                             {"Body", "body_" + tone.name},
                             {"SkinColor", "#" + Hex(tone.color)}});
    WriteJson("skin_texture.json", skins);

    // Clips: avatar motions on the shared skeleton (paths from the avatar root), camera moves
    // on the camera object itself.
    const Skeleton sk = MakeSkeleton(FemaleStyle());
    Json animTable = Json::array();
    int order = 0;
    for (const auto& c : AllClips()) {
        std::shared_ptr<GameObject> root;
        if (c.kind == "camera") {
            root = GameObject::CreateDetached("Camera");
        } else {
            root = GameObject::CreateDetached("Avatar");
            AddSkeletonObjects(root.get(), sk);
        }
        WriteModel("Anims/" + c.name + ".glb", *root, {BuildClip(c, sk)});
        asset(c.name, "clip", "Anims/" + c.name + ".glb", {"anim", c.kind});
        if (c.kind != "camera" && c.kind != "idle") {
            animTable.push_back({{"icon_name", "icon_anim_" + c.name}, {"anim_name", c.name}, {"key", c.name}, {"order", ++order},
                                 {"enable", true}, {"gender", 2}, {"param1", c.kind}});
            WritePng("Icons/icon_anim_" + c.name + ".png", *IconPicture(c.name, {0.95f, 0.55f, 0.2f, 1}, 6));
            asset("icon_anim_" + c.name, "texture", "Icons/icon_anim_" + c.name + ".png", {"icon", "icon_anim"});
        }
    }
    // Backgrounds.
    Json bgTable = Json::array();
    for (int i = 1; i <= 8; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "bg_%02d", i);
        WritePng(std::string("Backgrounds/") + name + ".png", *BackgroundPicture(i - 1, 270, 480));
        asset(name, "texture", std::string("Backgrounds/") + name + ".png", {"bg"});
        WritePng(std::string("Icons/icon_") + name + ".png", *IconPicture(name, {0.4f, 0.6f, 0.9f, 1}, 7));
        asset(std::string("icon_") + name, "texture", std::string("Icons/icon_") + name + ".png", {"icon", "icon_bg"});
        bgTable.push_back({{"icon_name", std::string("icon_") + name}, {"pic_name", name}, {"key", name}, {"order", i},
                           {"enable", true}, {"param1", ""}});
    }
    // Configuration tables.
    Json acc = {{"list_hair", Json::array()},     {"list_glasses", Json::array()}, {"list_moustache", Json::array()},
                {"list_tops", Json::array()},     {"list_pants", Json::array()},   {"list_shoes", Json::array()}};
    const char* listNames[7] = {"", "list_hair", "list_glasses", "list_moustache", "list_tops", "list_pants", "list_shoes"};
    int counters[7] = {};
    for (const auto& it : items) {
        int kind = TableKind(it);
        int n = ++counters[kind];
        Json rec = {{"ID", std::to_string(kind * 10000 + n)}, {"icon_name", "icon_" + it.name}, {"model_name", it.name},
                    {"key", it.name}, {"order", it.empty ? 0 : n}, {"enable", true}, {"gender", it.male ? 0 : 1}, {"param1", ""}};
        if (kind == 2) rec["param2"] = "";
        acc[listNames[kind]].push_back(rec);
    }
    WriteJson("Tables/Config_Acc.json", acc);
    WriteJson("Tables/Config_Anim.json", {{"config_anim", animTable}});
    Json templates = Json::array();
    const char* tplF[6] = {"Dance_01", "Dance_02", "Wave", "Pose_01", "Dance_03", "Clap"};
    const char* tplM[6] = {"Dance_01", "Dance_03", "Wave", "Pose_02", "Dance_02", "Bow"};
    const char* tplC[6] = {"Camera_01", "Camera_02", "Camera_01", "Camera_03", "Camera_02", "Camera_03"};
    for (int i = 0; i < 6; ++i)
        templates.push_back({{"template_id", std::to_string(1001 + i)}, {"anim_Female", tplF[i]}, {"anim_Male", tplM[i]},
                             {"anim_Camera", tplC[i]}, {"key", "tpl_" + std::to_string(1001 + i)}, {"order", i + 1},
                             {"enable", true}, {"param1", ""}});
    WriteJson("Tables/Config_Anim_Template.json", {{"config_anims", templates}});
    WriteJson("Tables/Config_BG.json", {{"config_bg", bgTable}});
    for (const char* t : {"Config_Acc", "Config_Anim", "Config_Anim_Template", "Config_BG"})
        asset(t, "table", std::string("Tables/") + t + ".json", {"config"});
    // The behaviour prefab the scenes instantiate.
    WriteJson("VelkCartoonAvatar.json", {{"name", "VelkCartoonAvatar"}, {"components", {{{"type", "VelkCartoonAvatarBehavior"}}}}});
    WriteJson("catalog.json", catalog);

    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("velk-content-gen: %zu files' worth, %.1f MB in %.2f s -> %s\n", catalog["assets"].size(),
                static_cast<double>(g_bytes) / 1e6, secs, g_out.c_str());
    return 0;
}
