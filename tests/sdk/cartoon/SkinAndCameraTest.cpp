// Skin texture matching (candidate list, colour spaces, distances, choice rules), the facial
// texture on a sample avatar, and the camera controller's zoom, orbit and reset.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "CartoonFixture.h"
#include "velk/media/Image.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkCameraController.h"
#include "velk/sdk/cartoon/VelkHeadChangeComponent.h"
#include "velk/sdk/cartoon/VelkSkinTexture.h"

namespace velk::cartoon_test {
namespace {

using namespace VelkSDK;

// Builds candidate-list text in which all entries share one gender. The body name comes from the
// entry name, so "a" with the default gender ends up at the path "Skin/female/b_a" that the first
// test expects.
std::string List(std::initializer_list<std::pair<const char*, const char*>> entries,
                 const char* gender = "female") {
    Json list = Json::array();
    for (const auto& [name, color] : entries)
        list.push_back({{"Avatar", "cartoon"},
                        {"Name", name},
                        {"Gender", gender},
                        {"Assets", "Skin"},
                        {"Head", std::string("h_") + name},
                        {"Face", "f"},
                        {"Body", std::string("b_") + name},
                        {"SkinColor", color}});
    return json::Compact(list);
}

TEST(SkinMatcherTest, LoadsOnlyTheRequestedGenderInOrder) {
    Json list = Json::parse(List({{"a", "#FF0000"}, {"b", "bad"}}));
    // This entry has no head or face name, and the next one lacks the body, the colour and the
    // avatar type as well. Both must still load, so a missing key may not make the parser give up.
    list.push_back({{"Avatar", "real"},
                    {"Name", "m"},
                    {"Gender", "male"},
                    {"Assets", "Skin"},
                    {"Body", "x"},
                    {"SkinColor", "#00FF00"}});
    // The comparison is case-sensitive, yet the path keeps the gender text as written. That is why
    // the third female candidate lives under "Skin/Male/", with nothing after the slash because it
    // names no body.
    list.push_back({{"Name", "M"}, {"Gender", "Male"}, {"Assets", "Skin"}});  // not "male": female
    auto m = VelkSkinTextureMatcher::FromText(json::Compact(list), GenType::FEMALE, ColorSpace::RGB,
                                              ColorMeasurement::Euclidean);
    ASSERT_EQ(m.VelkSkinTextureInfoList.size(), 3u);
    EXPECT_EQ(m.VelkSkinTextureInfoList[0].GetBodyTexturePath(), "Skin/female/b_a");
    EXPECT_EQ(m.VelkSkinTextureInfoList[0].SkinColor, Color(1, 0, 0, 1));
    EXPECT_EQ(m.VelkSkinTextureInfoList[1].SkinColor, Color(0));  // unparsable colour stays zero
    EXPECT_EQ(m.VelkSkinTextureInfoList[2].GetBodyTexturePath(), "Skin/Male/");
    // From the same text the male list holds only the entry spelled "male". The four entries
    // therefore split three to one, and none is lost or counted twice.
    auto male = VelkSkinTextureMatcher::FromText(json::Compact(list), GenType::MALE,
                                                 ColorSpace::RGB, ColorMeasurement::Euclidean);
    ASSERT_EQ(male.VelkSkinTextureInfoList.size(), 1u);
    EXPECT_EQ(male.VelkSkinTextureInfoList[0].avatarType, AvatarType::REAL);
    // Valid JSON that is an object instead of an array gives an empty list, not an exception.
    EXPECT_EQ(VelkSkinTextureMatcher::FromText("{}", GenType::MALE, ColorSpace::RGB,
                                               ColorMeasurement::Euclidean)
                  .VelkSkinTextureInfoList.size(),
              0u);
}

TEST(SkinMatcherTest, ChoiceRules) {
    auto m = VelkSkinTextureMatcher::FromText(List({{"bright", "#FFCC99"}, {"near", "#807059"}}),
                                              GenType::FEMALE, ColorSpace::RGB,
                                              ColorMeasurement::CosineSimilarity);
    // Same hue and saturation at another brightness is at distance 0: the first wins.
    m.VelkSkinTextureInfoList[0].SkinColor = Color(1, 0.8f, 0.6f, 1);
    // The target (0.5, 0.4, 0.3) is exactly half of the first candidate, so the angle between them
    // is 0. This second one is only 0.05 away in blue and would win by Euclidean distance, so the
    // expected index 0 shows that the cosine measure is really in use.
    m.VelkSkinTextureInfoList[1].SkinColor = Color(0.5f, 0.4f, 0.35f, 1);
    m.SetCurrSkin(Color(0.5f, 0.4f, 0.3f, 1));
    EXPECT_EQ(m.GetCurrSkinID(), 0);
    // Moves the choice off index 0 by hand, so that the 0 expected after the next call cannot be
    // left over from the previous one.
    m.currSkinID = 1;
    m.SetCurrSkin(Color(0, 0, 0, 1));  // opaque black: the first, without comparing
    EXPECT_EQ(m.GetCurrSkinID(), 0);
    // Differs from the call before in alpha alone, which is enough to miss the opaque black
    // shortcut and reach the comparison. A zero vector has no direction, so the cosine divides 0
    // by 0, and a NaN distance never compares as smaller than the best so far.
    m.SetCurrSkin(Color(0, 0, 0, 0.5f));  // all-zero under cosine: no number, nothing chosen
    EXPECT_EQ(m.GetCurrSkinID(), -1);
    EXPECT_FALSE(m.HasCurrSkin());
    EXPECT_THROW(m.GetCurrSkinTextureInfo(), std::out_of_range);
    // The list has two entries, so 1 is the last valid index. The calls with -1 and 2 are out of
    // range and must leave the choice at 1 instead of clearing or clamping it.
    m.SetCurrSkinTextureInfo(1);
    m.SetCurrSkinTextureInfo(-1);
    m.SetCurrSkinTextureInfo(2);
    EXPECT_EQ(m.GetCurrSkinID(), 1);

    // Equal distances keep the earlier candidate.
    m.colorMeasurement = ColorMeasurement::Euclidean;
    m.VelkSkinTextureInfoList[0].SkinColor = Color(0.4f, 0.5f, 0.5f, 1);
    m.VelkSkinTextureInfoList[1].SkinColor = Color(0.6f, 0.5f, 0.5f, 1);
    // The index is still 1 from the range check above, so a result of 0 has to come from this
    // call. The matcher uses the measure and the candidate colours as they stand now, although
    // both were changed after loading.
    m.SetCurrSkin(Color(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(m.GetCurrSkinID(), 0);
}

TEST(SkinMatcherTest, DistancesAndColourSpaces) {
    // Distances need no candidates, so an empty list is enough. Colour space and measure are plain
    // fields that the steps below switch on this one matcher, which makes the order of the steps
    // matter.
    auto m = VelkSkinTextureMatcher::FromText("[]", GenType::FEMALE, ColorSpace::LAB,
                                              ColorMeasurement::Euclidean);
    // Lightness is ignored in LAB: a grey and a darker grey are at distance 0.
    EXPECT_NEAR(m.ComputeColorDistance(Color(0.8f, 0.8f, 0.8f, 1), Color(0.3f, 0.3f, 0.3f, 1)),
                0.0f, 1e-3f);
    // With lightness left out, the whole difference between this red and this green has to come
    // from the two colour channels of LAB.
    EXPECT_GT(m.ComputeColorDistance(Color(0.8f, 0.2f, 0.2f, 1), Color(0.2f, 0.8f, 0.2f, 1)),
              100.0f);
    // The mean red of 1 and 0 is 127.5 on the 0 to 255 scale, so the weight of the red term is 2 +
    // 127.5/256, about 2.498. The red difference is 1, and no square root is taken, or the result
    // would be near 1.58.
    EXPECT_NEAR(VelkSkinTextureMatcher::ComputeRedMean({1, 0, 0}, {0, 0, 0}),
                2.0f + 127.5f / 256.0f, 1e-5f);
    m.colorSpace = ColorSpace::RGB;
    // Red and green differ by 1 each, giving 1 + 1 = 2. The alphas differ by 1 too and would make
    // it 3 if they counted.
    EXPECT_FLOAT_EQ(m.ComputeColorDistance(Color(1, 0, 0, 1), Color(0, 1, 0, 0)),
                    2.0f);           // squared, alpha unused
    m.colorSpace = ColorSpace::HSV;  // value ignored, hue not wrapped
    EXPECT_NEAR(m.ComputeColorDistance(Color(1, 0, 0, 1), Color(0.5f, 0, 0, 1)), 0.0f, 1e-6f);
    // Hue is scaled to 0..1 instead of degrees: pure blue sits at 240 of 360, which is 2/3.
    const glm::vec3 hsv = VelkSkinTextureMatcher::RGBtoHSV({0, 0, 1});
    EXPECT_NEAR(hsv.x, 2.0f / 3.0f, 1e-6f);
    m.colorMeasurement = ColorMeasurement::Customized;
    m.colorSpace = ColorSpace::RGB;
    // Reaches the red mean formula through the normal distance call: the same red and black as
    // above give the same 2.498.
    EXPECT_NEAR(m.ComputeColorDistance(Color(1, 0, 0, 1), Color(0, 0, 0, 1)), 2.498f, 1e-3f);
    // White has a luminance of 1 in XYZ, and feeding that result straight into the Lab conversion
    // must give lightness 100, held in the first component. The two functions therefore have to
    // agree on scale and white point.
    const glm::vec3 xyz = VelkSkinTextureMatcher::RGBtoXYZ(1, 1, 1);
    EXPECT_NEAR(xyz.y, 1.0f, 1e-3f);
    EXPECT_NEAR(VelkSkinTextureMatcher::XYZtoLab(xyz.x, xyz.y, xyz.z).r, 100.0f, 0.1f);
}

class FacialTextureTest : public CartoonTest {};

TEST_F(FacialTextureTest, NearestSampleSkinGoesOnTheHeadAndAMissingOneIsLogged) {
    auto* b = NewBehaviour();
    VelkAvatar* avatar = b->CurrentAvatar();
    auto* face = b->facialTexture();
    ASSERT_NE(face, nullptr);
    ASSERT_FALSE(face->matcher()->VelkSkinTextureInfoList.empty());
    // This is a reference into the matcher's own list, so nothing may resize that list before the
    // path is compared below. Using the last entry makes the search run past all the others.
    const VelkSkinTextureInfo& last = face->matcher()->VelkSkinTextureInfoList.back();
    avatar->skinColor = last.SkinColor;
    face->SetColorMeasurement(ColorMeasurement::Euclidean);
    b->UpdateFacialTexture();
    EXPECT_EQ(face->bodyDiffusePath, last.GetBodyTexturePath());
    ASSERT_NE(face->GetBodyTexture(), nullptr);
    // Compares pointers: the avatar's head slot must hold the very texture object that the facial
    // texture loaded, not another load of the same picture.
    EXPECT_EQ(avatar->GetTexture(TexMap::HEAD), face->GetBodyTexture());

    // Breaks entry 0 and then gives the avatar opaque black, which picks the first entry without
    // comparing colours. That leads to the broken path whatever the sample colours are.
    face->matcher()->VelkSkinTextureInfoList[0].BodyTextureName = "missing";
    avatar->skinColor = Color(0, 0, 0, 1);
    const auto before = avatar->GetTexture(TexMap::HEAD);
    b->UpdateFacialTexture();
    EXPECT_TRUE(logs().Contains("Texture did not load correctly: Skin/female/missing"));
    // After a failed load the facial texture holds no body texture, but the avatar's head keeps
    // the one it had, so a missing picture does not leave the head bare.
    EXPECT_EQ(face->GetBodyTexture(), nullptr);
    EXPECT_EQ(avatar->GetTexture(TexMap::HEAD), before);
}

class CameraTest : public velk::testing::EngineFixture {};

TEST_F(CameraTest, ZoomIsLimitedRotationIsAbsoluteAndResetRestores) {
    GameObject* camObject = GameObject::Create("Main Camera");
    camObject->set_tag("MainCamera");
    camObject->AddComponent<Camera>();
    // Camera and target share the height 1 and are 4 apart along z. Zoom therefore changes only z,
    // and a turn about the vertical axis stays in the x-z plane.
    camObject->transform()->set_position({0, 1, -4});
    GameObject* target = GameObject::Create("Target");
    target->transform()->set_position({0, 1, 0});
    auto* ctl = GameObject::Create("Ctl")->AddComponent<VelkCameraController>();
    ctl->targetPos = target;
    // The controller was given the target but no camera. One frame has to run before it reports a
    // main camera, and the zoom and rotation calls come after that.
    loop().Step();
    ASSERT_NE(ctl->mainCamera(), nullptr);
    Transform* t = camObject->transform();
    auto near = [](glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-4f; };

    // 3 is cut to the upper limit 1. The distance goes from 4 to 1, which puts the camera at z =
    // -1.
    ctl->Zoom(3);
    EXPECT_EQ(ctl->currentZoom(), 1.0f);
    EXPECT_TRUE(near(t->position(), {0, 1, -1}));  // a quarter of the distance
    // Zoom is measured from the starting distance, not from where the camera is now: 1.75 times 4
    // gives z = -7, whereas scaling the current distance of 1 would give -1.75.
    ctl->Zoom(-1);
    EXPECT_TRUE(near(t->position(), {0, 1, -7}));  // 1.75 times
    // Returns to the starting distance, so that the rotation checks can expect a radius of 4.
    ctl->Zoom(0);
    ctl->Rotate(90);
    // The repeated call must change nothing. If angles added up, the camera would be at 180
    // degrees, on the far side at z = 4, instead of at x = -4.
    ctl->Rotate(90);
    EXPECT_TRUE(near(t->position(), {-4, 1, 0})) << t->position().x << "," << t->position().z;
    EXPECT_TRUE(near(t->forward(), {1, 0, 0}));  // looking at the target
    ctl->Rotate(0);
    EXPECT_TRUE(near(t->position(), {0, 1, -4}));
    EXPECT_TRUE(near(t->forward(), {0, 0, 1}));
    // NaN fails every ordered comparison, so a plain range check could let it through into the
    // camera's position. The zoom has to read 0 afterwards.
    ctl->Zoom(std::nanf(""));
    EXPECT_EQ(ctl->currentZoom(), 0.0f);
    // Moves away from the start again, so that Reset has something to undo.
    ctl->Zoom(0.5f);
    ctl->Reset();
    EXPECT_EQ(ctl->currentZoom(), 0.0f);
    EXPECT_TRUE(near(t->position(), {0, 1, -4}));
}

}  // namespace
}  // namespace velk::cartoon_test

namespace velk::cartoon_test {
namespace {

using namespace VelkSDK;

// The realistic avatar type the head change needs (none ships in this system): its parts
// are plain meshes it owns, and it applies vertex positions and textures.
class RealisticAvatar final : public Cloneable<RealisticAvatar, VelkAvatar> {
public:
    RealisticAvatar() {
        for (GeoModel part : {GeoModel::HEAD, GeoModel::LEYE, GeoModel::REYE, GeoModel::TEETH}) {
            auto mesh = std::make_shared<Mesh>();
            // The counts match the OBJ files the test writes, because SetVertices refuses any
            // other number. The filler value 9 lies far from the hundredths expected later, so a
            // part that was never updated cannot pass.
            const size_t n = part == GeoModel::HEAD ? 4 : 3;
            mesh->SetVertices(std::vector<glm::vec3>(n, glm::vec3(9.0f)));
            meshes[part] = mesh;
        }
    }
    bool HasGeneratedHead() const override { return true; }
    std::shared_ptr<Mesh> GetSharedMesh(GeoModel part) const override {
        auto it = meshes.find(part);
        return it == meshes.end() ? nullptr : it->second;
    }
    // A part without a mesh gives no value at all, which keeps it apart from a mesh that has no
    // vertices. The caller gets a copy, so changing it does not touch the mesh.
    std::optional<std::vector<glm::vec3>> GetVertices(GeoModel part) const override {
        auto mesh = GetSharedMesh(part);
        if (!mesh) return std::nullopt;
        return mesh->vertices();
    }
    bool SetVertices(GeoModel part, const std::vector<glm::vec3>& vertices) override {
        auto mesh = GetSharedMesh(part);
        // The count must fit before anything is written, so a refused call leaves the mesh whole.
        // The last step of the head change test relies on this.
        if (!mesh || static_cast<size_t>(mesh->vertexCount()) != vertices.size()) return false;
        mesh->SetVertices(vertices);
        return true;
    }
    std::shared_ptr<Texture> GetTexture(TexMap map) override {
        // Looks up with find because indexing the map would add an empty entry for a slot that was
        // merely asked about.
        auto it = textures.find(map);
        return it == textures.end() ? nullptr : it->second;
    }
    bool SetTexture(TexMap map, std::shared_ptr<Texture> texture) override {
        textures[map] = std::move(texture);
        return true;
    }
    std::map<GeoModel, std::shared_ptr<Mesh>> meshes;
    std::map<TexMap, std::shared_ptr<Texture>> textures;
};

class HeadChangeTest : public CartoonTest {
protected:
    // Writes a gender folder: each texture a picture of its own size, each OBJ file `n`
    // vertices with a texture coordinate each (x = the file's number, y = the gender's, z =
    // the vertex's) and one face.
    void WriteFolder(const std::string& folder, float genderY) {
        // File names are appended directly to the folder text, so it has to end with a slash.
        std::filesystem::create_directories(folder);
        const std::pair<const char*, uint32_t> pictures[] = {
            {"head.png", 4}, {"body.png", 8}, {"hand.png", 2}};
        for (const auto& [name, side] : pictures) {
            media::Image img;
            img.width = img.height = side;
            // Four bytes per pixel, all with the same value: 100 for gender number 1 and 200 for
            // 2. A gender number of 2.56 or more would no longer fit in a byte.
            img.rgba.assign(size_t{side} * side * 4, static_cast<uint8_t>(genderY * 100));
            auto png = media::EncodePng(img);
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before anything reads it. Binary mode keeps the picture bytes from being
            // altered as text.
            std::ofstream(folder + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()),
                       static_cast<std::streamsize>(png->size()));
        }
        // The order matters: a file's place in this table, counted from 1, is the x value of its
        // vertices and the number that Expected takes.
        const std::pair<const char*, int> objs[] = {
            {"head.obj", 4}, {"l_eyeBall.obj", 3}, {"r_eyeBall.obj", 3}, {"teeth.obj", 3}};
        int file = 1;
        for (const auto& [name, n] : objs) {
            std::ofstream obj(folder + name);
            for (int v = 0; v < n; ++v)
                obj << "v " << file << " " << genderY << " " << v << "\nvt 0.5 0.5\n";
            obj << "vn 0 0 1\n";
            // OBJ indices start at 1. Four vertices give the faces 1-2-3 and 1-3-4, three give
            // just 1-2-3, so no vertex is left without a face.
            for (int v = 2; v < n; ++v)  // a fan of triangles over every vertex
                obj << "f 1/1/1 " << v << "/" << v << "/1 " << v + 1 << "/" << v + 1 << "/1\n";
            ++file;
        }
    }
    // What the OBJ file number `file` of the gender gives: in metres, x mirrored into the
    // engine's handedness.
    static std::vector<glm::vec3> Expected(int file, float genderY, int n) {
        std::vector<glm::vec3> out;
        // File 3 of gender 2 has its vertex 1 written as (3, 2, 1) and expected as (-0.03, 0.02,
        // 0.01). The tests compare these floats exactly, so scaling in another way could fail
        // through rounding alone.
        for (int v = 0; v < n; ++v) out.emplace_back(-0.01f * file, 0.01f * genderY, 0.01f * v);
        return out;
    }
};

TEST_F(HeadChangeTest, EachPartGetsTheFileOfItsPartAndTheOwnersGender) {
    const std::string male = dataDir + "/bs0701_Male/", female = dataDir + "/bs1701_Female/";
    WriteFolder(male, 1.0f);
    WriteFolder(female, 2.0f);
    auto* avatar = GameObject::Create("RealisticAvatar")->AddComponent<RealisticAvatar>();
    // Each pair lists the male file first and the female one second; swapping them would give
    // every part the geometry of the other gender.
    for (const auto& [part, file] : std::vector<std::pair<AvatarBodyPart, const char*>>{
             {AvatarBodyPart::HEAD, "head.obj"},
             {AvatarBodyPart::EYE_LEFT, "l_eyeBall.obj"},
             {AvatarBodyPart::EYE_RIGHT, "r_eyeBall.obj"},
             {AvatarBodyPart::TEETH, "teeth.obj"}})
        avatar->ObjectMap[part] = {male + file, female + file};
    avatar->TextureMap[AvatarBodyPart::HEAD] = {male + "head.png", female + "head.png"};
    avatar->TextureMap[AvatarBodyPart::BODY] = {male + "body.png", female + "body.png"};
    avatar->TextureMap[AvatarBodyPart::HAND] = {male + "hand.png", female + "hand.png"};
    auto* head = avatar->AddVelkComponent<VelkHeadChangeComponent>();
    ASSERT_NE(head, nullptr);
    // Init runs once, before the loop changes the gender, so ChangeHeadModel has to look at the
    // owner's current gender on each call.
    head->Init();

    for (const auto& [gender, y] :
         {std::pair{GenType::MALE, 1.0f}, std::pair{GenType::FEMALE, 2.0f}}) {
        SCOPED_TRACE(gender == GenType::MALE ? "male" : "female");
        avatar->gender = gender;
        // Without this, the textures of the male round would still fill the slots and could
        // satisfy the checks of the female round.
        avatar->textures.clear();
        head->ChangeHeadModel();
        EXPECT_FALSE(head->isLoadHeadTex);  // the textures arrive in a later frame
        // Geometry at once: every part from its own file of this gender, in metres.
        EXPECT_EQ(avatar->GetVertices(GeoModel::HEAD), Expected(1, y, 4));
        EXPECT_EQ(avatar->GetVertices(GeoModel::LEYE), Expected(2, y, 3));
        EXPECT_EQ(avatar->GetVertices(GeoModel::REYE), Expected(3, y, 3));
        EXPECT_EQ(avatar->GetVertices(GeoModel::TEETH), Expected(4, y, 3));
        ASSERT_TRUE(RunUntil(
            [&] { return head->isLoadHeadTex && head->isLoadBodyTex && head->isLoadHandTex; }, 30))
            << logs().Joined();
        // Each texture in its own slot: head 4, body 8, hand 2 pixels wide.
        const std::pair<TexMap, int> slots[] = {
            {TexMap::HEAD, 4}, {TexMap::BODY, 8}, {TexMap::HAND, 2}};
        for (const auto& [slot, side] : slots) {
            auto tex = avatar->GetTexture(slot);
            ASSERT_NE(tex, nullptr);
            EXPECT_EQ(tex->width(), side);
        }
    }
    // A geometry file that does not fit its mesh leaves that mesh as it was.
    std::ofstream(female + "head.obj") << "v 0 0 0\nf 1 1 1\n";
    // The gender is still female from the last round, so this uses the file just overwritten. It
    // has one vertex where the head mesh has four, and the mesh must keep the earlier positions.
    head->ChangeHeadModel();
    EXPECT_EQ(avatar->GetVertices(GeoModel::HEAD), Expected(1, 2.0f, 4));
}

}  // namespace
}  // namespace velk::cartoon_test
