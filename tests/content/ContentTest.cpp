// Checks of the generated sample content: what the avatar, accessory, clip and table code
// expects to find in it.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <set>

#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/gltf/Gltf.h"
#include "velk/media/Image.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/templates/Templates.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/Require.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using templates::BuiltinResources;

// The build writes the content next to the other build outputs; VELK_CONTENT_DIR overrides.
std::string ContentDir() {
    // The variable is looked up on each call and wins whenever it is set, even to an empty text;
    // the path fixed at build time serves as the fallback.
    if (const char* d = std::getenv("VELK_CONTENT_DIR")) return d;
    return VELK_GENERATED_CONTENT_DIR;
}

// A missing or malformed file is recorded as a failure but does not end the test: the caller gets
// an empty Json and goes on, so one run can report several bad files.
Json ReadJson(const std::string& rel) {
    std::string text;
    EXPECT_TRUE(ReadFile(ContentDir() + "/" + rel, text)) << rel;
    auto j = json::Parse(text);
    EXPECT_TRUE(j.has_value()) << rel;
    return j.value_or(Json());
}

class ContentTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The catalogue stands for the whole content: without it the tests stop here instead of
        // failing one by one on missing files.
        if (!fs::exists(ContentDir() + "/catalog.json"))
            VELK_SKIP_OR_FAIL("content not generated at " + ContentDir());
        // Mounting and registering must come before any template is loaded, since a template
        // naming an unregistered component type does not build.
        BuiltinResources::Mount(ContentDir());
        // The types the host registers: the engine's (by Mount) and the SDK's.
        VelkSDK::RegisterCartoonComponentTypes();
    }
};

// Gives null both when the child is missing and when it has no skinned renderer, so callers have
// to check the result before using it.
SkinnedMeshRenderer* Part(GameObject* root, const char* name) {
    Transform* t = root->transform()->Find(name);
    return t ? t->gameObject()->GetComponent<SkinnedMeshRenderer>() : nullptr;
}

TEST_F(ContentTest, AvatarsCarryPartsSkeletonAndNamedBlendShapes) {
    for (const char* name : {"Avatar_Cartoon_Female_11", "Avatar_Cartoon_Male_11"}) {
        SCOPED_TRACE(name);
        GameObject* a = Resources::Load(std::string("Models/") + name);
        ASSERT_NE(a, nullptr);
        auto* head = Part(a, "HeadMesh");
        auto* body = Part(a, "BodyMesh");
        auto* eyeL = Part(a, "LeftEyeMesh");
        auto* teeth = Part(a, "TeethMesh");
        // Fatal on purpose, because everything below dereferences these parts.
        ASSERT_TRUE(head && body && eyeL && Part(a, "RightEyeMesh") && teeth);
        EXPECT_GE(head->sharedMaterials().size(), 2u) << "skin and eyebrows";
        // The eye needs three materials because the one at index 2 is read further down and must
        // have a texture too.
        EXPECT_GE(eyeL->sharedMaterials().size(), 3u);
        for (auto* r : {head, body, eyeL, teeth}) {
            ASSERT_NE(r->GetMaterial(0)->mainTexture(), nullptr);
            EXPECT_FALSE(r->sharedMesh()->boneWeights().empty());
            // Skinning pairs bone i with bind pose i, so the two lists must be equally long.
            EXPECT_EQ(r->bones().size(), r->sharedMesh()->bindposes().size());
        }
        EXPECT_NE(eyeL->GetMaterial(2)->mainTexture(), nullptr);
        // Paths run from the avatar's root, so they check the parent chain along with the name: a
        // Head hanging from another joint would not be found.
        for (const char* joint :
             {"Hips/Spine/Chest/Neck/Head", "Hips/Spine/Chest/Neck/Head/LeftEye",
              "Hips/Spine/Chest/RightShoulder/RightUpperArm/RightLowerArm/RightHand",
              "Hips/LeftUpperLeg/LeftLowerLeg/LeftFoot"})
            EXPECT_NE(a->transform()->Find(joint), nullptr) << joint;
        const Mesh& hm = *head->sharedMesh();
        // Samples from the groups of shapes, including first and last members such as 001 and 400
        // of the numbered pairs, so a group that is cut short shows up by name.
        for (const char* shape :
             {"head.bs0101_pos_bs_001", "head.bs0900_neg_bs_400", "head.bs0001_thin_body",
              "head.bs1001_mouth_ah", "head.bs1017_jaw_open", "head.bs1018_tongue_out",
              "ARKitBlendShapeLocation.bs2001_BrowInnerUp",
              "ARKitBlendShapeLocation.bs2045_JawOpen", "ARKitBlendShapeLocation.bs2052_TongueOut",
              "head.bs0011_FaceShape"})
            EXPECT_GE(hm.GetBlendShapeIndex(shape), 0) << shape;
        // 400 pairs, each moving a patch of the face.
        int pairs = 0, faceTracking = 0;
        for (const auto& s : hm.blendShapes()) {
            // A pair is counted by its positive half, so head.bs0101_pos_bs_001 adds one and its
            // negative partner adds none. More than four entries in the index list means that the
            // shape moves at least five vertices.
            if (s.name.find("_pos_bs_") != std::string::npos) {
                ++pairs;
                EXPECT_GT(s.indices.size(), 4u) << s.name;
            }
            // rfind from position 0 tests for a prefix. The names run from bs2001 to bs2052, which
            // makes the 52 expected below.
            if (s.name.rfind("ARKitBlendShapeLocation.bs20", 0) == 0) ++faceTracking;
        }
        EXPECT_EQ(pairs, 400);
        EXPECT_EQ(faceTracking, 52);
        for (const char* shape :
             {"body.bs0001_thin_body", "body.bs0002_muscular_body", "body.bs0003_thick_body",
              "ARKitBlendBodyShapeLocation.bs_highHeelFit"})
            EXPECT_GE(body->BlendShapeIndex(shape), 0) << shape;
        EXPECT_GE(teeth->BlendShapeIndex("ARKitTeethShapeLocation.bs2045_JawOpenTeeth"), 0);
        // The preset names its parts.
        auto preset = ReadJson(std::string("Presets/") + name + ".json");
        // The fields are taken from the second component, so the order of the components in the
        // preset file matters. Each "ref" must be a path that can be found from the avatar's root.
        const Json& fields = json::Path(preset, "components")[1]["fields"];
        for (const char* key :
             {"headModel", "bodyModel", "leyeModel", "reyeModel", "teethModel", "headJoint"})
            EXPECT_NE(
                a->transform()->Find(json::Text(json::Member(json::Member(fields, key), "ref"))),
                nullptr)
                << key;
    }
}

TEST_F(ContentTest, EveryShippedTemplateBuildsFromRegisteredTypes) {
    // A type nobody registered fails its template, with the type named.
    templates::TemplateError error;
    // Built from a literal rather than a file, so the failure can stem from nothing but the
    // unknown type name.
    const Json unknown =
        Json::parse(R"({"name": "X", "components": [{"type": "NoSuchComponent"}]})");
    EXPECT_EQ(templates::BuildTemplate(unknown, ContentDir(), "X", &error), nullptr);
    EXPECT_EQ(error.code, templates::TemplateErrorCode::UnknownComponent);
    EXPECT_NE(error.message.find("NoSuchComponent"), std::string::npos);

    // With the types the host registers every template the content ships builds.
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(ContentDir())) {
        const fs::path rel = fs::relative(entry.path(), ContentDir());
        // The first part of the relative path: "Presets" for a file in that folder, but the file
        // name itself for one at the top level, which is why VelkCartoonAvatar.json is compared
        // through rel.
        const std::string top = rel.begin()->string();
        // The content holds other JSON as well, such as the catalogue and the tables; those are no
        // templates and would fail to build.
        if (entry.path().extension() != ".json" ||
            (top != "Presets" && top != "DefaultAcc" && rel != "VelkCartoonAvatar.json"))
            continue;
        std::string path = rel.string();
        // Cuts the five characters of ".json", since resources are loaded without their ending:
        // DefaultAcc/hairM01_10.json becomes DefaultAcc/hairM01_10.
        path.resize(path.size() - 5);
        SCOPED_TRACE(path);
        templates::TemplateError err;
        EXPECT_NE(BuiltinResources::LoadTemplate(path, &err), nullptr) << err.message;
        ++count;
    }
    // Keeps the test from passing on an empty or half-written folder, where the loop would find
    // little or nothing to build.
    EXPECT_GT(count, 100u);
}

TEST_F(ContentTest, EveryTableItemHasATemplateBoundToTheSkeleton) {
    auto acc = ReadJson("Tables/Config_Acc.json");
    // The names of the body's bones serve as the reference. An accessory brings bones of its own,
    // which can be matched to the avatar by name, so one unknown name would leave part of the item
    // unbound.
    std::set<std::string> avatarBones;
    for (const char* name : {"Avatar_Cartoon_Female_11"}) {
        GameObject* a = Resources::Load(std::string("Models/") + name);
        ASSERT_NE(a, nullptr);
        for (Transform* b : Part(a, "BodyMesh")->bones())
            avatarBones.insert(b->gameObject()->name());
    }
    // The order is part of the check: the position of a list plus one has to be the leading digit
    // of its item numbers.
    const char* lists[6] = {"list_hair", "list_glasses", "list_moustache",
                            "list_tops", "list_pants",   "list_shoes"};
    int items = 0;
    for (int k = 0; k < 6; ++k) {
        for (const auto& rec : json::Member(acc, lists[k])) {
            const std::string name = json::Text(json::Member(rec, "model_name"));
            SCOPED_TRACE(name);
            ++items;
            // Whole-number division leaves the leading digit: 30012 / 10000 = 3, right for
            // list_moustache, where k is 2.
            EXPECT_EQ(json::Int(json::Member(rec, "ID")) / 10000, k + 1)
                << "kind digit of the item number";
            // The file is read as plain JSON to check what it declares, and loaded further down as
            // an object to check what it builds.
            auto tmpl = ReadJson("DefaultAcc/" + name + ".json");
            const Json& model = json::Path(tmpl, "components")[0];
            EXPECT_EQ(json::Text(json::Member(model, "type")), "VelkAccessoryPreview");
            EXPECT_EQ(json::Text(json::Path(model, "fields.VelkAccessory.ItemName")), name);
            EXPECT_TRUE(fs::exists(ContentDir() + "/Icons/" +
                                   json::Text(json::Member(rec, "icon_name")) + ".png"));
            // Items marked _undo stand for wearing nothing. They still need a template and an
            // icon, but no children, so the checks of renderers and bones are left out for them.
            const bool empty = name.find("_undo") != std::string::npos;
            GameObject* t = Resources::Load("DefaultAcc/" + name);
            ASSERT_NE(t, nullptr);
            if (empty) {
                EXPECT_EQ(t->transform()->childCount(), 0) << "an empty choice has no children";
                continue;
            }
            auto renderers = t->GetComponentsInChildren<SkinnedMeshRenderer>(true);
            // Without this an item with no renderer would pass, because the loop over the bones
            // would have nothing to look at.
            ASSERT_FALSE(renderers.empty());
            for (auto* r : renderers)
                for (Transform* b : r->bones())
                    EXPECT_TRUE(avatarBones.count(b->gameObject()->name()))
                        << b->gameObject()->name();
        }
    }
    // Guards against tables that lost their rows or lists, for which the loops above would run
    // short and report nothing.
    EXPECT_GT(items, 120);
    // Names the catalogue code relies on exist.
    for (const char* name :
         {"hairM01_10", "hairM01_07", "hairM01_12", "hairF01_06", "hairF01_05", "hairF01_01",
          "moustacheM01_01", "moustacheF01_04", "glassesM01_03", "glassesF01_03", "tShirtF01_06",
          "shoesF01_07", "pantsF01_18", "shoesM01_08"})
        EXPECT_TRUE(fs::exists(ContentDir() + "/DefaultAcc/" + name + ".json")) << name;
}

// The "nothing worn" items look like no item: a grey ring with a slash through the middle,
// unlike the icon of any item of their location.
TEST_F(ContentTest, EmptyItemIconsShowTheNoItemMark) {
    auto pixel = [](const media::Image& img, int x, int y) {
        // Rows lie one after another with four bytes per pixel: in an image 64 wide, (15, 32)
        // starts at byte (32 * 64 + 15) * 4 = 8252. Alpha is left out of the comparison.
        const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    auto icon = [](const std::string& name) {
        std::string bytes;
        EXPECT_TRUE(ReadFile(ContentDir() + "/Icons/icon_" + name + ".png", bytes)) << name;
        auto png = media::DecodePng(bytes.data(), bytes.size());
        // A picture that cannot be decoded gives an image of width 0, which the fatal size checks
        // below catch before a pixel is read.
        return png.ok() ? png.value() : media::Image{};
    };
    const std::pair<const char*, const char*> cases[] = {{"moustacheM_undo", "moustacheM01_01"},
                                                         {"moustacheF_undo", "moustacheF01_04"},
                                                         {"glassesM_undo", "glassesM01_03"},
                                                         {"glassesF_undo", "glassesF01_03"}};
    for (const auto& [empty, item] : cases) {
        SCOPED_TRACE(empty);
        const media::Image none = icon(empty), worn = icon(item);
        ASSERT_EQ(none.width, 64u);
        ASSERT_EQ(worn.width, 64u);
        // The slash crosses the centre; the ring passes left of it.
        for (const auto& at : {std::array<int, 2>{32, 32}, std::array<int, 2>{15, 32}})
            EXPECT_EQ(pixel(none, at[0], at[1]), (std::array<int, 3>{140, 145, 158}));
        EXPECT_NE(none.rgba, worn.rgba);
    }
}

// Icons are drawn from what they stand for: the items of a location, and the actions, each
// have an icon of their own, and near its middle an item's icon shows its model's colours.
TEST_F(ContentTest, IconsDifferPerItemAndShowTheItem) {
    auto icon = [](const std::string& name) {
        std::string bytes;
        EXPECT_TRUE(ReadFile(ContentDir() + "/Icons/" + name + ".png", bytes)) << name;
        auto png = media::DecodePng(bytes.data(), bytes.size());
        return png.ok() ? png.value() : media::Image{};
    };
    // Compares every pair once by starting the inner loop behind the outer one, and names both
    // icons on a match. Whole pixel arrays are compared, so a single differing byte makes two
    // icons distinct.
    auto distinct = [](const std::map<std::string, media::Image>& icons) {
        for (auto a = icons.begin(); a != icons.end(); ++a)
            for (auto b = std::next(a); b != icons.end(); ++b)
                EXPECT_TRUE(a->second.rgba != b->second.rgba) << a->first << " and " << b->first;
    };
    std::map<std::string, std::map<std::string, media::Image>> perLocation;
    const Json catalog = ReadJson("catalog.json"), anims = ReadJson("Tables/Config_Anim.json");
    for (const auto& e : json::Member(catalog, "assets")) {
        const std::string key = json::Text(json::Member(e, "key"));
        // Leaves out assets that are no templates, and the "nothing worn" items, whose icon shows
        // a mark rather than a model.
        if (json::Text(json::Member(e, "type")) != "template" || key.ends_with("_undo")) continue;
        const auto& labels = json::Member(e, "labels");
        ASSERT_EQ(labels.size(), 2u) << key;
        const media::Image img = icon("icon_" + key);
        ASSERT_EQ(img.width, 64u) << key;
        // The second label is the location. Icons are compared within one location, so two items
        // of different locations may look alike.
        perLocation[json::Text(labels[1])][key] = img;
        // The colours the model can show: its materials' colours times their textures.
        GameObject* item = Resources::Load("Models/Items/" + key);
        ASSERT_NE(item, nullptr) << key;
        std::vector<glm::vec3> colors;
        for (auto* r : item->GetComponentsInChildren<SkinnedMeshRenderer>(true))
            for (const auto& m : r->sharedMaterials()) {
                auto tex = std::dynamic_pointer_cast<Texture2D>(m->mainTexture());
                // Samples the texture at the centres of an 8 by 8 grid: k = 10 is column 2, row 1,
                // hence (2.5 / 8, 1.5 / 8). A material without a 2D texture counts as white, which
                // leaves its own colour.
                for (int k = 0; k < 64; ++k)
                    colors.push_back(glm::vec3(m->color()) *
                                     (tex ? glm::vec3(tex->GetPixelBilinear((k % 8 + 0.5f) / 8,
                                                                            (k / 8 + 0.5f) / 8))
                                          : glm::vec3(1.0f)));
            }
        int matching = 0;
        // Looks at the middle 24 by 24 pixels of the icon, 576 in all, where the item itself is
        // expected rather than its surroundings.
        for (uint32_t y = 20; y < 44; ++y)
            for (uint32_t x = 20; x < 44; ++x) {
                const uint8_t* p = &img.rgba[(y * img.width + x) * 4];
                const glm::vec3 c = glm::vec3(p[0], p[1], p[2]) / 255.0f;
                // Skips pixels close to the light background colour, which could otherwise be
                // taken for a match with a white material.
                if (glm::length(c - glm::vec3(0.95f, 0.95f, 0.96f)) < 0.1f) continue;
                for (const glm::vec3& e : colors) {
                    // Shading darkens a colour but keeps its direction, so k is the brightness at
                    // which e comes closest to c. For e = (0.8, 0.4, 0.2) and c = (0.4, 0.2, 0.1)
                    // it is 0.42 / 0.84 = 0.5 with nothing left over: a match. The lower bound on
                    // the divisor prevents a division by zero for black, which gets k = 0 and does
                    // not match.
                    const float k = glm::dot(c, e) / std::max(glm::dot(e, e), 1e-6f);
                    if (k > 0.4f && k < 1.05f && glm::length(c - k * e) < 0.06f) {
                        ++matching;
                        // One fitting colour is enough; going on would count the same pixel
                        // several times.
                        break;
                    }
                }
            }
        // 12 of 576 pixels is about 2 percent, low enough for thin items such as glasses.
        EXPECT_GE(matching, 12) << key;
    }
    EXPECT_EQ(perLocation.size(), 6u);
    for (const auto& [location, icons] : perLocation) {
        SCOPED_TRACE(location);
        distinct(icons);
    }
    std::map<std::string, media::Image> actions;
    for (const auto& rec : json::Member(anims, "config_anim")) {
        const std::string name = json::Text(json::Member(rec, "icon_name"));
        // Keyed by icon name, so table rows that share an icon become one entry and are not
        // reported as equal to each other.
        actions[name] = icon(name);
    }
    distinct(actions);
}

TEST_F(ContentTest, ClipsTablesAndPicturesResolve) {
    GameObject* a = Resources::Load("Models/Avatar_Cartoon_Male_11");
    ASSERT_NE(a, nullptr);
    auto catalog = ReadJson("catalog.json");
    // Collects all catalogue keys first; the tables below refer to clips and background icons by
    // these keys.
    std::set<std::string> keys;
    for (const auto& e : json::Member(catalog, "assets")) {
        keys.insert(json::Text(json::Member(e, "key")));
        EXPECT_TRUE(fs::exists(ContentDir() + "/" + json::Text(json::Member(e, "path"))))
            << json::Text(json::Member(e, "path"));
    }
    const Json anims = ReadJson("Tables/Config_Anim.json"),
               tpl = ReadJson("Tables/Config_Anim_Template.json"),
               bgs = ReadJson("Tables/Config_BG.json");
    for (const auto& rec : json::Member(anims, "config_anim")) {
        const std::string clip = json::Text(json::Member(rec, "anim_name"));
        // The table refers to a clip by one name, which has to be its catalogue key, its file name
        // and the name stored inside the file.
        ASSERT_TRUE(keys.count(clip)) << clip;
        std::string bytes;
        ASSERT_TRUE(ReadFile(ContentDir() + "/Anims/" + clip + ".glb", bytes));
        std::vector<gltf::GltfAnimation> clips;
        ASSERT_TRUE(gltf::ImportAnimations(bytes.data(), bytes.size(), {}, clips, nullptr));
        // Fatal, because the first clip is read right after; a second one in the file would be an
        // error as well.
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(clips[0].name, clip);
        // A channel addresses its joint by a path from the avatar's root. A path that leads
        // nowhere would leave that joint unmoved by the clip, so each is tried on a real avatar.
        for (const auto& ch : clips[0].channels)
            EXPECT_NE(a->transform()->Find(ch.path), nullptr) << clip << " " << ch.path;
    }
    // Each row needs a clip for both genders and one for the camera; a missing column reads as a
    // text that is no key and fails here.
    for (const auto& rec : json::Member(tpl, "config_anims"))
        for (const char* k : {"anim_Female", "anim_Male", "anim_Camera"})
            EXPECT_TRUE(keys.count(json::Text(json::Member(rec, k)))) << k;
    for (const auto& rec : json::Member(bgs, "config_bg")) {
        EXPECT_NE(BuiltinResources::LoadTexture("Backgrounds/" +
                                                json::Text(json::Member(rec, "pic_name"))),
                  nullptr);
        EXPECT_TRUE(keys.count(json::Text(json::Member(rec, "icon_name"))));
    }
    // Skin candidates: a text resource naming pictures under Assets/Gender.
    auto text = BuiltinResources::LoadText("skin_texture");
    ASSERT_TRUE(text.has_value());
    auto skins = json::Parse(*text);
    // The tests run from left to right, so the size is not asked of a text that failed to parse or
    // is no array.
    ASSERT_TRUE(skins && skins->is_array() && skins->size() >= 6);
    for (const auto& s : *skins) {
        // The picture's path is put together from three members, as folder, subfolder and file.
        std::string path = json::Text(json::Member(s, "Assets")) + "/" +
                           json::Text(json::Member(s, "Gender")) + "/" +
                           json::Text(json::Member(s, "Body"));
        EXPECT_NE(BuiltinResources::LoadTexture(path), nullptr) << path;
        // Checks the length of the colour text, not whether its characters form a valid colour.
        EXPECT_EQ(json::Text(json::Member(s, "SkinColor")).size(), 7u);
    }
    // The preset templates load (component types of other modules are skipped when absent).
    for (const char* p : {"Presets/Generic_Cartoon_Female", "Presets/Avatar_Cartoon_Male_11"})
        EXPECT_NE(Resources::Load(p), nullptr) << p;
}

}  // namespace
}  // namespace velk
