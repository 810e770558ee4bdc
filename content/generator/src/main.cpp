// Writes the sample content into a folder: avatar presets and their models, accessories,
// animation clips, background pictures, icons, skin-texture candidates, the configuration
// tables, the folder catalogue and the pack list of the content bundles.
// Usage: velk-content-gen OUTPUT_DIR [TABLES_DIR]
// The tables (Config_Acc, Config_Anim, Config_BG, Config_Anim_Template and keys.json) are the
// source of what gets made: every item, clip and picture they name is produced under the name
// they use, and keys.json becomes the pack list (pack.json) of velk-bundle-pack.
#include <lame/lame.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <numbers>
#include <set>
#include <string>

#include "Content.h"
#include "velk/cli/CommandLine.h"
#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/gltf/Gltf.h"
#include "velk/json/Json.h"
#include "velk/media/Image.h"

namespace fs = std::filesystem;
using namespace velk;
using namespace velk::content;

namespace {

// Turns the configuration tables and a key list into a content folder in one pass that stops at
// the first failure. main reads the tables, builds models, clips and pictures from them, and
// passes the results to the Write helpers, which share the output folder and a byte count. On the
// way it collects a catalogue in memory and a map from item name to model file. The pack list
// comes near the end, because it checks on disk that the files it names exist and takes model
// paths from that map. Nothing is rolled back on failure: files already written stay.
std::string g_out;
// Sum of the sizes passed to Write, printed as megabytes in the closing line; a path written twice
// counts twice.
size_t g_bytes = 0;

// rel is joined to g_out, so g_out has to be set first and rel has to be relative: joining an
// absolute path would replace the folder altogether. Missing parent folders are made here, which
// lets callers name new subfolders freely. A failed write ends the program with exit code 1, so
// callers have no result to check.
void Write(const std::string& rel, std::string_view bytes) {
    fs::path p = fs::path(g_out) / rel;
    fs::create_directories(p.parent_path());
    if (!WriteFileAtomic(p.string(), bytes)) {
        std::fprintf(stderr, "cannot write %s\n", p.string().c_str());
        std::exit(1);
    }
    g_bytes += bytes.size();
}
void WriteJson(const std::string& rel, const Json& j) {
    Write(rel, json::Pretty(j) + "\n");
}
void WriteBytes(const std::string& rel, const std::vector<uint8_t>& b) {
    Write(rel, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
// The picture is encoded in memory before the disk is touched, so a texture that cannot be encoded
// leaves no partial file behind.
void WritePng(const std::string& rel, const Texture2D& t) {
    std::vector<uint8_t> png;
    if (!t.EncodeToPNG(png)) {
        std::fprintf(stderr, "cannot encode %s\n", rel.c_str());
        std::exit(1);
    }
    WriteBytes(rel, png);
}
// Accessories are exported with the empty default for anims, while the avatar passes its idle
// clip. Unlike WriteClip, this path adds no loop flag to the animations it writes.
void WriteModel(const std::string& rel, const GameObject& root,
                const std::vector<gltf::GltfAnimation>& anims = {}) {
    std::vector<uint8_t> glb;
    gltf::GltfError err;
    if (!gltf::ExportGlb(root, anims, glb, &err)) {
        std::fprintf(stderr, "cannot export %s: %s\n", rel.c_str(), err.message.c_str());
        std::exit(1);
    }
    WriteBytes(rel, glb);
}

// Rounds to the nearest step and drops alpha: 0.5 becomes 0.5 * 255 + 0.5 = 128, written as 80.
// Components have to lie in 0..1, because a larger one needs more than two digits and the buffer
// holds six digits plus the terminator.
std::string Hex(glm::vec4 c) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X%02X%02X", static_cast<int>(c.r * 255 + 0.5f),
                  static_cast<int>(c.g * 255 + 0.5f), static_cast<int>(c.b * 255 + 0.5f));
    return b;
}

// Wraps an object path in a one-field object, so that the preset can tell a reference to an object
// from a plain string such as a clip name.
Json PathRef(const std::string& path) {
    return Json{{"ref", path}};
}

// Being noreturn, it lets code after a check rely on that check, as ReadJsonFile does when it
// dereferences its parse result. std::exit does not run the destructors of local objects.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "velk-content-gen: %s\n", what.c_str());
    std::exit(1);
}

// Stereo PCM (interleaved, -1..1) as MPEG audio layer III at 128 kbit/s.
std::vector<uint8_t> EncodeMp3(const std::vector<float>& interleaved, int rate) {
    lame_global_flags* lame = lame_init();
    if (!lame) Fail("music: LAME cannot start");
    lame_set_in_samplerate(lame, rate);
    // Set explicitly to the input rate, because LAME may otherwise pick a lower output rate to
    // suit the bit rate.
    lame_set_out_samplerate(lame, rate);
    lame_set_num_channels(lame, 2);
    lame_set_brate(lame, 128);
    lame_set_quality(lame, 5);
    // Has to follow the settings above and precede encoding, since LAME derives its internal state
    // from them here.
    if (lame_init_params(lame) < 0) Fail("music: LAME refuses its settings");
    // One frame is a left and a right sample; an odd sample at the end would be dropped.
    const size_t frames = interleaved.size() / 2;
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = interleaved[i * 2];
        right[i] = interleaved[i * 2 + 1];
    }
    // LAME's worst case is 1.25 bytes per frame plus 7200, and the flush needs up to 7200 more.
    // Eight seconds at 44100 Hz are 352800 frames, so the buffer gets 441000 + 14400 = 455400
    // bytes.
    std::vector<uint8_t> out(frames * 5 / 4 + 2 * 7200);
    const int n =
        lame_encode_buffer_ieee_float(lame, left.data(), right.data(), static_cast<int>(frames),
                                      out.data(), static_cast<int>(out.size()));
    // The flush writes what LAME still holds back, directly behind the first n bytes. It is
    // skipped when encoding failed, because a negative n would point before the buffer.
    const int tail =
        n < 0 ? -1 : lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
    // Closed before the results are checked, so the encoder is released on both outcomes; n and
    // tail keep the error codes.
    lame_close(lame);
    if (n < 0 || tail < 0) Fail("music: LAME encoding failed");
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// Returns only a JSON object; an array or a single value at the top level ends the run like a
// syntax error does. With text given, the caller also gets the file's own bytes, which are moved
// out only after parsing has finished with them.
Json ReadJsonFile(const std::string& path, std::string* text = nullptr) {
    std::string bytes;
    if (!ReadFile(path, bytes, 16u << 20)) Fail("cannot read " + path);
    std::string err;
    auto j = json::Parse(bytes, &err);
    if (!j || !j->is_object()) Fail(path + ": not a JSON object " + err);
    if (text) *text = std::move(bytes);
    return *j;
}

// Names from the tables become file names: letters, digits, '_' and '-' only.
bool SafeName(const std::string& n) {
    // Without dots and slashes a name cannot leave its folder or change the file extension. The
    // cast in the loop below is needed because isalnum is undefined for negative char values.
    if (n.empty() || n.size() > 96) return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}
// An empty name is refused as well, so callers can put the result straight into a path.
std::string TableName(const Json& rec, const char* field) {
    std::string n = json::Text(json::Member(rec, field));
    if (!SafeName(n)) Fail(std::string("bad ") + field + " \"" + n + "\" in a table");
    return n;
}

// Trailing number of an item name ("hairM01_07" -> 7, "hairM0101" -> 0), its style variant.
int TrailingNumber(const std::string& n) {
    size_t i = n.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(n[i - 1]))) --i;
    // No digits, or more than four, count as variant 0. The upper limit also keeps stoi within the
    // range of int.
    if (i == n.size() || n.size() - i > 4) return 0;
    // The last two digits decide: 0101 is read as 101 and leaves 1, 07 leaves 7, and 0100 leaves
    // 0.
    return std::stoi(n.substr(i)) % 100;
}

// The items of the accessory table, in table order. Items the generator has a style for keep
// it; any other gets one from its list, gender and number.
std::vector<ItemSpec> TableItems(const Json& acc) {
    // Styles by name, for lookup; emplace keeps the first entry if a name occurs twice.
    std::map<std::string, ItemSpec> known;
    for (const auto& it : AllItems()) known.emplace(it.name, it);
    const std::pair<const char*, ItemKind> lists[6] = {
        {"list_hair", ItemKind::Hair},       {"list_glasses", ItemKind::Glasses},
        {"list_moustache", ItemKind::Beard}, {"list_tops", ItemKind::Top},
        {"list_pants", ItemKind::Pants},     {"list_shoes", ItemKind::Shoes}};
    std::vector<ItemSpec> out;
    std::set<std::string> seen;
    for (const auto& [list, kind] : lists) {
        // A null list is let through as having no items, whereas a value of another type stops the
        // run.
        const Json& recs = json::Member(acc, list);
        if (!recs.is_null() && !recs.is_array())
            Fail(std::string("Config_Acc.") + list + " is no list");
        for (const auto& rec : recs) {
            const std::string name = TableName(rec, "model_name");
            // A name counts once over all six lists. The first record wins and settles the gender,
            // and for an item without a known style the list it stands in also settles the kind.
            if (!seen.insert(name).second) continue;
            const bool male = json::Int(json::Member(rec, "gender")) == 0;
            auto k = known.find(name);
            if (k != known.end()) {
                ItemSpec it = k->second;
                // The table has the last word on gender, even over a known style; the kind and the
                // rest stay those of the style.
                it.male = male;
                out.push_back(it);
                continue;
            }
            // The suffix marks an item that means nothing is worn: moustacheF_undo ends in it and
            // gets no model. The length test comes first, so that the offset cannot wrap below
            // zero, and a bare _undo does not count.
            const bool empty = name.size() > 5 && name.compare(name.size() - 5, 5, "_undo") == 0;
            out.push_back({name, kind, male, TrailingNumber(name), empty});
        }
    }
    return out;
}

// Sets extras on every animation of a GLB file (the exporter writes none): rewrites the JSON
// chunk and keeps the binary chunk as it is.
void SetAnimationExtras(std::vector<uint8_t>& glb, const Json& extras) {
    // Reads a little-endian number byte by byte, independent of the host's byte order and of
    // alignment. It does no range check, so the size test below has to come before its first use.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(glb[at]) | static_cast<uint32_t>(glb[at + 1]) << 8 |
               static_cast<uint32_t>(glb[at + 2]) << 16 | static_cast<uint32_t>(glb[at + 3]) << 24;
    };
    auto put = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // A GLB starts with 12 header bytes, then the first chunk's length at 12, its type at 16 and
    // its data at 20. The constant is the text JSON read as a little-endian number.
    if (glb.size() < 20 || std::memcmp(glb.data(), "glTF", 4) != 0 || u32(16) != 0x4E4F534Au)
        Fail("exported clip is no GLB");
    const size_t jsonLen = u32(12);
    if (20 + jsonLen > glb.size()) Fail("exported clip has a short JSON chunk");
    auto doc =
        json::Parse(std::string_view(reinterpret_cast<const char*>(glb.data() + 20), jsonLen));
    if (!doc) Fail("exported clip has bad JSON");
    // Keys are set one at a time, so extras an animation already has under other keys are kept.
    for (auto& a : (*doc)["animations"])
        for (const auto& [k, v] : extras.items()) a["extras"][k] = v;
    // The new text usually differs in length, hence the chunk is rebuilt and not patched in place.
    // GLB chunks have to be a multiple of four bytes long, and JSON is padded with spaces: 41
    // bytes become 44.
    std::string text = json::Compact(*doc);
    while (text.size() % 4) text.push_back(' ');
    std::vector<uint8_t> out(glb.begin(), glb.begin() + 12);
    put(out, static_cast<uint32_t>(text.size()));
    put(out, 0x4E4F534Au);
    out.insert(out.end(), text.begin(), text.end());
    // Everything behind the old JSON chunk follows unchanged; the offsets in the JSON count from
    // the start of the binary data, so moving the chunk does not disturb them.
    out.insert(out.end(), glb.begin() + static_cast<std::ptrdiff_t>(20 + jsonLen), glb.end());
    const uint32_t total = static_cast<uint32_t>(out.size());
    // Bytes 8 to 11 of the header hold the length of the whole file, which is known only now.
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(total >> (8 * i));
    glb = std::move(out);
}

// Exports the clip together with the objects it moves. A camera clip gets a single object as its
// root, and any other kind gets the whole skeleton below an Avatar root. The loop flag is added to
// the finished bytes before they are written.
void WriteClip(const std::string& rel, const ClipSpec& c, const Skeleton& sk) {
    std::shared_ptr<GameObject> root;
    if (c.kind == "camera") {
        root = GameObject::CreateDetached("Camera");
    } else {
        root = GameObject::CreateDetached("Avatar");
        AddSkeletonObjects(root.get(), sk);
    }
    std::vector<uint8_t> glb;
    gltf::GltfError err;
    const std::vector<gltf::GltfAnimation> anims = {BuildClip(c, sk)};
    if (!gltf::ExportGlb(*root, anims, glb, &err))
        Fail("cannot export " + rel + ": " + err.message);
    SetAnimationExtras(glb, {{"loop", ClipLoops(c)}});
    WriteBytes(rel, glb);
}

// Indexed by ItemLocationNumber, so the order is fixed. It supplies the catalogue labels and the
// names of the accessory lists, and the table of default items below follows the same order.
const char* kLocationNames[6] = {"HEAD", "TORSO", "LEGS", "FEET", "CHIN", "MISC"};

}  // namespace

int main(int argc, char** argv) {
    std::string tablesDir = VELK_CONTENT_TABLES_DIR;
    velk::cli::CommandLine cmd("velk-content-gen",
                               "Builds the sample content (models, templates, pictures, clips, "
                               "tables) from the configuration tables into OUTPUT_DIR.");
    cmd.app()
        .add_option("OUTPUT_DIR", g_out, "folder the content is written to, created when missing")
        ->type_name("")
        ->required()
        ->check(velk::cli::CreatableDirectory());
    cmd.app()
        .add_option("TABLES_DIR", tablesDir, "folder of the configuration tables")
        ->type_name("")
        ->check(CLI::ExistingDirectory);
    bool production = false;
    cmd.app().add_flag("--production", production,
                       "production-size avatars instead of the sample ones: about six times "
                       "the vertices (blend shapes included) and 2048x2048 skin and clothes "
                       "textures");
    // A value here means the program should end now with that exit code; otherwise the options are
    // filled in.
    if (auto code = cmd.Parse(argc, argv, std::cout, std::cerr)) return *code;
    // Set before the first mesh or texture is built, so that the whole run uses one level of
    // detail.
    velk::content::SetProductionDetail(production);
    auto started = std::chrono::steady_clock::now();
    fs::create_directories(g_out);
    // Used twice: to load and copy the tables here, and to list them in the catalogue further
    // down.
    const char* tableNames[4] = {"Config_Acc", "Config_Anim", "Config_BG", "Config_Anim_Template"};
    std::map<std::string, Json> tables;
    for (const char* t : tableNames) {
        // Copied byte for byte: the committed tables are what the app reads.
        std::string text;
        tables[t] = ReadJsonFile(tablesDir + "/" + t + ".json", &text);
        Write(std::string("Tables/") + t + ".json", text);
    }
    // Read this early so that a missing or broken list stops the run before the slow work; its
    // entries are checked only when the pack list is made.
    const Json keys = ReadJsonFile(tablesDir + "/keys.json");
    Json catalog = {{"version", 1}, {"assets", Json::array()}};
    // Only records an entry. The caller writes the file itself, and a key given twice would be
    // listed twice.
    auto asset = [&](const std::string& key, const std::string& type, const std::string& path,
                     std::vector<std::string> labels) {
        catalog["assets"].push_back(
            {{"key", key}, {"type", type}, {"path", path}, {"labels", labels}});
    };

    // Index 0 is female and 1 is male, here, in genderWord and in defaults. The numbers written to
    // the files are separate: genType matches this order, itemGender is the reverse.
    const Style styles[2] = {FemaleStyle(), MaleStyle()};
    const char* genderWord[2] = {"Female", "Male"};
    const auto items = TableItems(tables["Config_Acc"]);
    // Items without a model have no entry here, which the pack list relies on.
    std::map<std::string, std::string> itemModels;  // item -> model file its template loads

    for (int g = 0; g < 2; ++g) {
        const Style& st = styles[g];
        const Skeleton sk = MakeSkeleton(st);
        const std::string avatarName = std::string("Avatar_Cartoon_") + genderWord[g] + "_11";
        const std::string genericName = std::string("Generic_Cartoon_") + genderWord[g];
        // The avatar model (with its idle clip) and its preset template.
        auto avatar = BuildAvatar(avatarName, st, sk);
        // Takes the first clip of AllClips as the idle one, so the order of that list matters.
        std::vector<gltf::GltfAnimation> idle = {BuildClip(AllClips()[0], sk)};
        WriteModel("Models/" + avatarName + ".glb", *avatar, idle);
        const int genType = st.male ? 1 : 0;  // GenType: FEMALE 0, MALE 1
        // Looks a bone up by name and refers to it by its path in the skeleton, so the reference
        // follows when the hierarchy changes.
        auto joint = [&](const char* b) { return PathRef(sk.Path(sk.Find(b))); };
        // The stage clips of this avatar, on its own skeleton.
        const std::string stage = std::string("Anims/Stage/") + genderWord[g] + "/";
        for (const auto& c : StageClips()) WriteClip(stage + c.name + ".glb", c, sk);
        // Weight 0 gives the layer no influence at first. Clips are named without the .glb ending,
        // unlike the model path in the preset.
        const Json heelLayer = {{"name", "Heels"}, {"clip", stage + "heel_pose"}, {"weight", 0}};
        // The mesh names appear twice, as references in the avatar component and as children that
        // receive further components. Both have to match the object names in the exported model.
        Json preset = {{"name", avatarName},
                       {"model", "Models/" + avatarName + ".glb"},
                       {"components",
                        {{{"type", "Animator"},
                          {"fields",
                           {{"controller", "Avatar"},
                            {"defaultClip", {{"clip", stage + "idle_default"}}},
                            {"layers", Json::array({heelLayer})}}}},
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
            // The outer loop runs once per gender, so an item is built in just one pass, with the
            // style and skeleton of its own gender.
            if (it.male != st.male) continue;
            Json tmpl = {{"name", it.name}};
            std::shared_ptr<GameObject> itemRoot;
            // An empty item still gets a template, an icon and catalogue entries, but its template
            // has no model field.
            if (!it.empty) {
                auto root = BuildItem(it, st, sk);
                itemRoot = root;
                WriteModel("Models/Items/" + it.name + ".glb", *root);
                tmpl["model"] = "Models/Items/" + it.name + ".glb";
                itemModels[it.name] = tmpl["model"];
            }
            Json comps = Json::array();
            comps.push_back({{"type", "VelkAccessoryPreview"},
                             {"fields",
                              {{"VelkAccessory",
                                {{"ItemName", it.name},
                                 {"Type", ItemTypeNumber(it)},
                                 {"Location", ItemLocationNumber(it)},
                                 {"Gender", itemGender}}}}}});
            // TableItems assigns no Heels kind from a list; it can only come from a known style
            // that a table record names.
            if (it.kind == ItemKind::Heels) comps.push_back({{"type", "VelkHeelPostProcess"}});
            if (it.kind == ItemKind::Beard && !it.empty)
                comps.push_back({{"type", "VelkBeardPostProcess"}});
            tmpl["components"] = comps;
            WriteJson("DefaultAcc/" + it.name + ".json", tmpl);
            asset(it.name, "template", "DefaultAcc/" + it.name + ".json",
                  {"acc", kLocationNames[ItemLocationNumber(it)]});
            // The "nothing worn" items (no beard, no glasses) show the no-item mark in grey; the
            // others show their own model.
            auto icon = it.empty ? IconPicture(it.name, {0.55f, 0.57f, 0.62f, 1}, 8)
                                 : ItemIcon(*itemRoot, it);
            // itemRoot was dereferenced for the icon only when the item is not empty, since it
            // stays null otherwise.
            WritePng("Icons/icon_" + it.name + ".png", *icon);
            asset("icon_" + it.name, "texture", "Icons/icon_" + it.name + ".png", {"icon", "acc"});
        }
        // Generic body model: one accessory list per location; the default item comes first.
        const char* defaults[2][6] = {{"hairF0101", "tShirtF01_01", "pantsF01_01", "shoesF0101",
                                       "moustacheF_undo", "glassesF_undo"},
                                      {"hairM0101", "tShirtM01_01", "pantsM01_01", "shoesM0101",
                                       "moustacheM_undo", "glassesM_undo"}};
        Json children = Json::array();
        for (int loc = 0; loc < 6; ++loc) {
            Json acc = Json::array();
            // The default is entered by name without a lookup in items. Its template is written
            // only if Config_Acc lists that item for this gender.
            acc.push_back({{"template", std::string("DefaultAcc/") + defaults[g][loc]}});
            // Caps the list at four entries, the default and up to three others in table order.
            // The default is skipped in the loop so that it does not appear twice.
            int extra = 0;
            for (const auto& it : items)
                if (it.male == st.male && ItemLocationNumber(it) == loc &&
                    it.name != defaults[g][loc] && extra < 3) {
                    acc.push_back({{"template", "DefaultAcc/" + it.name}});
                    ++extra;
                }
            children.push_back(
                {{"name", std::string("AccList_") + kLocationNames[loc]},
                 {"components",
                  {{{"type", "VelkAccessoryList"},
                    {"fields", {{"location", loc}, {"genType", itemGender}, {"accList", acc}}}}}}});
        }
        // The stage's animations (the animation component collects them in this order): the
        // idle clip first (the default animation), the idle gestures, the table's clips of
        // this gender, and the capture's posing clip "pos".
        Json infos = Json::array();
        auto info = [&](const std::string& name, const std::string& clip) {
            infos.push_back(
                {{"type", "VelkAnimationInfo"},
                 {"fields",
                  {{"animName", name}, {"genType", genType}, {"animClip", {{"clip", clip}}}}}});
        };
        // The clip path is the stage folder plus the name, so these names have to match files
        // written from StageClips.
        for (const char* n : {"idle_default", "Wave", "Clap", "Nod"}) info(n, stage + n);
        for (const auto& rec : json::Member(tables["Config_Anim"], "config_anim")) {
            const int64_t gender =
                json::Int(json::Member(rec, "gender"));  // 0 male, 1 female, 2 both
            // The table counts male as 0 and female as 1, the reverse of genType, so the two must
            // not be compared directly. A record with gender 2 is added in both passes.
            if (gender == 2 || gender == (st.male ? 0 : 1)) {
                const std::string name = TableName(rec, "anim_name");
                // Refers to a file that does not exist yet; the clip step after this loop writes
                // it under the same name.
                info(name, "Anims/" + name);
            }
        }
        info("pos", stage + "pos");
        children.push_back({{"name", "Animations"}, {"components", infos}});
        WriteJson("Presets/" + genericName + ".json",
                  {{"name", genericName}, {"children", children}});

        // Skin-texture candidates (the painted head texture in each tone).
        for (const auto& tone : SkinTones()) {
            // TextureSide turns the nominal 256 into the side length for the chosen detail.
            auto tex = FaceTexture(st, tone.color, TextureSide(256));
            WritePng(std::string("Skin/") + (st.male ? "male" : "female") + "/body_" + tone.name +
                         ".png",
                     *tex);
        }
    }
    // One row for each pair of gender and tone. Head, Face and Body name the same picture, without
    // folder or ending, and it has to match the body_ files written above.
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

    // Clips: avatar motions on the skeleton (paths from the avatar root), camera moves on the
    // camera object itself. The numbered clips are the preview's; the tables name the rest.
    const Skeleton skF = MakeSkeleton(FemaleStyle()), skM = MakeSkeleton(MaleStyle());
    for (const auto& c : AllClips()) {
        WriteClip("Anims/" + c.name + ".glb", c, skF);
        // The label is anim here and Anim for the table clips, so the two sets carry different
        // labels.
        asset(c.name, "clip", "Anims/" + c.name + ".glb", {"anim", c.kind});
    }
    std::vector<std::string> tableClips;
    std::set<std::string> clipSeen;
    // Several records can name the same clip. The set lets a name in once, and the vector keeps
    // the order of first mention, so a clip is written and catalogued a single time by the loop
    // below.
    auto addClip = [&](const std::string& n) {
        if (clipSeen.insert(n).second) tableClips.push_back(n);
    };
    for (const auto& rec : json::Member(tables["Config_Anim"], "config_anim"))
        addClip(TableName(rec, "anim_name"));
    for (const auto& rec : json::Member(tables["Config_Anim_Template"], "config_anims"))
        for (const char* f : {"anim_Female", "anim_Male", "anim_Camera"})
            addClip(TableName(rec, f));
    // The video panel's two-person routines: male, female and camera clip of each.
    for (const char* routine :
         {"002_walk-to-dance", "003_sync-dance", "004_pat-and-pickup", "005_dance-sideway",
          "007_dress-dance-together", "008_spin-to-dance", "009_dance-to-butt-bump",
          "010_cute-dance", "011_dance-to-turn-around"}) {
        // The routine 003_sync-dance gives A_M_003_sync-dance_02 for the man and
        // A_F_003_sync-dance_female_02 for the woman.
        addClip(std::string("A_M_") + routine + "_02");
        addClip(std::string("A_F_") + routine + "_female_02");
    }
    // Spelled out because no single pattern yields them: compare camer_noFOV, pickupcamera and
    // butt-bum. The spelling becomes the file name and the key.
    for (const char* camera :
         {"A_C_002_walk-to-dance_camer_noFOV", "A_C_003_sync-dance_camera_noFOV",
          "A_C_004_pat-and-pickupcamera_noFOV", "A_C_005_dance-sideway_camera_noFOV",
          "A_C_007_dress-dance-together_camera_noFOV", "A_C_008_spin-to-dance_camera_noFOV",
          "A_C_009_dance-to-butt-bum_camera_noFOV", "A_C_010_cute-dance_camera_noFOV",
          "A_C_011_dance-to-turn-around_camera_noFOV"})
        addClip(camera);
    for (const auto& name : tableClips) {
        const ClipSpec c = TableClip(name);
        // rfind with position 0 tests for a prefix. Names starting with A_M_ use the male
        // skeleton, and all others the female one.
        WriteClip("Anims/" + name + ".glb", c, name.rfind("A_M_", 0) == 0 ? skM : skF);
        asset(name, "clip", "Anims/" + name + ".glb", {"Anim", c.kind});
    }
    for (const auto& rec : json::Member(tables["Config_Anim"], "config_anim")) {
        const std::string icon = TableName(rec, "icon_name"), clip = TableName(rec, "anim_name");
        const int gender = static_cast<int>(json::Int(json::Member(rec, "gender")));
        // Blue for male, pink for female, orange for any other value.
        const glm::vec4 color = gender == 0   ? glm::vec4(0.25f, 0.5f, 0.9f, 1)
                                : gender == 1 ? glm::vec4(0.95f, 0.4f, 0.6f, 1)
                                              : glm::vec4(0.95f, 0.55f, 0.2f, 1);
        const ClipSpec c = TableClip(clip);
        // The icon shows the clip's key pose on the same skeleton the clip was written with.
        WritePng("Icons/" + icon + ".png",
                 *ActionIcon(clip, ClipKeyPose(c), clip.rfind("A_M_", 0) == 0 ? skM : skF, color));
        asset(icon, "texture", "Icons/" + icon + ".png", {"icon", "Icon_Anim"});
    }
    // Backgrounds: the tables' themed pictures ("bg_beach" draws a beach) and their thumbnails,
    // plus the numbered pictures of the preview.
    for (int i = 1; i <= 8; ++i) {
        char name[16];
        // Gives bg_01 to bg_08; the picture index passed below counts from 0.
        std::snprintf(name, sizeof name, "bg_%02d", i);
        WritePng(std::string("Backgrounds/") + name + ".png", *BackgroundPicture(i - 1, 270, 480));
        asset(name, "texture", std::string("Backgrounds/") + name + ".png", {"bg"});
    }
    for (const auto& rec : json::Member(tables["Config_BG"], "config_bg")) {
        const std::string pic = TableName(rec, "pic_name"), icon = TableName(rec, "icon_name");
        // Strips the prefix, so bg_beach draws the theme beach; a name without it is used whole.
        const std::string theme = pic.rfind("bg_", 0) == 0 ? pic.substr(3) : pic;
        WritePng("Backgrounds/" + pic + ".png", *ThemedBackground(theme, 270, 480));
        asset(pic, "texture", "Backgrounds/" + pic + ".png", {"BG"});
        // The thumbnail is drawn anew as a square, not scaled down from the tall picture.
        WritePng("Icons/" + icon + ".png", *ThemedBackground(theme, 64, 64));
        asset(icon, "texture", "Icons/" + icon + ".png", {"icon", "Icon_BG"});
    }
    for (const char* t : tableNames)
        asset(t, "table", std::string("Tables/") + t + ".json", {"config"});
    // A sample selfie for the demo scripts.
    {
        std::vector<uint8_t> jpg;
        if (!SelfiePicture(240, 300)->EncodeToJPG(jpg, 85)) Fail("cannot encode the sample selfie");
        WriteBytes("Samples/selfie.jpg", jpg);
    }
    {
        // The video tasks' background music: eight seconds of a plucked two-voice tune (MPEG
        // audio layer III by LAME), served by the local services as /static/bgm.mp3.
        constexpr int kRate = 44100, kSeconds = 8;
        // Two floats per frame: 44100 * 8 * 2 = 705600. The size_t cast makes the multiplication
        // run in that type.
        std::vector<float> pcm(size_t(kRate) * kSeconds * 2);
        const float notes[] = {261.6f, 329.6f, 392.0f, 523.3f, 392.0f, 329.6f, 293.7f, 349.2f};
        for (size_t i = 0; i < pcm.size() / 2; ++i) {
            const float t = float(i) / kRate;
            // Two beats a second make 16 beats, so the eight notes play twice. At t = 1.25 the
            // beat is 2 and local is 0.5, halfway through the 392.0 Hz note.
            const int beat = int(t * 2.0f);
            const float local = t * 2.0f - float(beat);
            const float f = notes[beat % 8];
            // Falls from 1 at the start of a beat to about 0.02 at its end, which gives the
            // plucked sound.
            const float env = std::exp(-4.0f * local);
            // The second voice sounds an octave lower, at half the frequency, and never drops
            // below 0.6 of its level. Together the voices stay within 0.3 + 0.12 = 0.42, inside
            // the -1..1 range the encoder expects.
            const float v =
                0.3f * env * std::sin(2 * std::numbers::pi_v<float> * f * t) +
                0.12f * std::sin(std::numbers::pi_v<float> * f * t) * (0.6f + 0.4f * env);
            pcm[i * 2] = v;
            pcm[i * 2 + 1] = v;
        }
        WriteBytes("Music/bgm.mp3", EncodeMp3(pcm, kRate));
    }
    // The pack list of the content bundles: every key of keys.json, grouped by its bundle, with
    // the model files the accessory templates load stored beside them.
    {
        Json bundles = Json::array();
        // Stores positions in bundles, not pointers, because adding a bundle can move the ones
        // already there.
        std::map<std::string, size_t> bundleAt;
        std::set<std::string> packedKeys;
        const Json& list = json::Member(keys, "keys");
        if (!list.is_array() || list.empty()) Fail("keys.json lists no keys");
        for (const auto& k : list) {
            const std::string key = json::Text(json::Member(k, "key")),
                              file = json::Text(json::Member(k, "file"));
            const std::string bundle = json::Text(json::Member(k, "bundle"));
            // The file may contain slashes and dots, so it is checked apart from SafeName: it must
            // stay below the output folder. The test for empty comes before file[0] is read.
            if (!SafeName(key) || !SafeName(bundle) || file.empty() ||
                file.find("..") != std::string::npos || file[0] == '/')
                Fail("keys.json: bad entry " + json::Compact(k));
            // Keys have to be unique over all bundles, not just within one.
            if (!packedKeys.insert(key).second) Fail("keys.json: key " + key + " twice");
            // Looks at the disk, so this step has to come after the ones that make the listed
            // files.
            if (!fs::exists(fs::path(g_out) / file))
                Fail("keys.json: " + key + " needs " + file + ", which was not made");
            if (!bundleAt.count(bundle)) {
                bundleAt[bundle] = bundles.size();
                bundles.push_back({{"name", bundle},
                                   {"version", "1"},
                                   {"assets", Json::array()},
                                   {"files", Json::array()}});
            }
            // This reference is good for the current entry only, since the next new bundle may
            // move the array.
            Json& b = bundles[bundleAt[bundle]];
            b["assets"].push_back({{"key", key},
                                   {"file", file},
                                   {"type", json::Member(k, "type")},
                                   {"labels", json::Member(k, "labels")}});
            auto m = itemModels.find(key);
            // Items share their name with the template's key, which leads from a key to its model.
            // Empty items find no entry and add no file.
            if (m != itemModels.end() && json::Text(json::Member(k, "type")) == "template")
                b["files"].push_back(m->second);
        }
        WriteJson("pack.json", {{"bundles", bundles}});
    }
    // The behaviour prefab the scenes instantiate: the avatar behaviour and its speech.
    WriteJson(
        "VelkCartoonAvatar.json",
        {{"name", "VelkCartoonAvatar"},
         {"components", {{{"type", "VelkCartoonAvatarBehavior"}}, {{"type", "VelkTTSBehavior"}}}}});
    // Written last, when no further asset call can follow.
    WriteJson("catalog.json", catalog);

    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The count is that of catalogue entries, which differs from the number of files written; a
    // megabyte here is 1e6 bytes.
    std::printf("velk-content-gen: %zu files' worth, %.1f MB in %.2f s -> %s\n",
                catalog["assets"].size(), static_cast<double>(g_bytes) / 1e6, secs, g_out.c_str());
    return 0;
}
