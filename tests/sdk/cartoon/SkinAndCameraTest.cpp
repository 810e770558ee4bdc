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
    list.push_back({{"Avatar", "real"},
                    {"Name", "m"},
                    {"Gender", "male"},
                    {"Assets", "Skin"},
                    {"Body", "x"},
                    {"SkinColor", "#00FF00"}});
    list.push_back({{"Name", "M"}, {"Gender", "Male"}, {"Assets", "Skin"}});  // not "male": female
    auto m = VelkSkinTextureMatcher::FromText(json::Compact(list), GenType::FEMALE, ColorSpace::RGB,
                                              ColorMeasurement::Euclidean);
    ASSERT_EQ(m.VelkSkinTextureInfoList.size(), 3u);
    EXPECT_EQ(m.VelkSkinTextureInfoList[0].GetBodyTexturePath(), "Skin/female/b_a");
    EXPECT_EQ(m.VelkSkinTextureInfoList[0].SkinColor, Color(1, 0, 0, 1));
    EXPECT_EQ(m.VelkSkinTextureInfoList[1].SkinColor, Color(0));  // unparsable colour stays zero
    EXPECT_EQ(m.VelkSkinTextureInfoList[2].GetBodyTexturePath(), "Skin/Male/");
    auto male = VelkSkinTextureMatcher::FromText(json::Compact(list), GenType::MALE,
                                                 ColorSpace::RGB, ColorMeasurement::Euclidean);
    ASSERT_EQ(male.VelkSkinTextureInfoList.size(), 1u);
    EXPECT_EQ(male.VelkSkinTextureInfoList[0].avatarType, AvatarType::REAL);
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
    m.VelkSkinTextureInfoList[1].SkinColor = Color(0.5f, 0.4f, 0.35f, 1);
    m.SetCurrSkin(Color(0.5f, 0.4f, 0.3f, 1));
    EXPECT_EQ(m.GetCurrSkinID(), 0);
    m.currSkinID = 1;
    m.SetCurrSkin(Color(0, 0, 0, 1));  // opaque black: the first, without comparing
    EXPECT_EQ(m.GetCurrSkinID(), 0);
    m.SetCurrSkin(Color(0, 0, 0, 0.5f));  // all-zero under cosine: no number, nothing chosen
    EXPECT_EQ(m.GetCurrSkinID(), -1);
    EXPECT_FALSE(m.HasCurrSkin());
    EXPECT_THROW(m.GetCurrSkinTextureInfo(), std::out_of_range);
    m.SetCurrSkinTextureInfo(1);
    m.SetCurrSkinTextureInfo(-1);
    m.SetCurrSkinTextureInfo(2);
    EXPECT_EQ(m.GetCurrSkinID(), 1);

    // Equal distances keep the earlier candidate.
    m.colorMeasurement = ColorMeasurement::Euclidean;
    m.VelkSkinTextureInfoList[0].SkinColor = Color(0.4f, 0.5f, 0.5f, 1);
    m.VelkSkinTextureInfoList[1].SkinColor = Color(0.6f, 0.5f, 0.5f, 1);
    m.SetCurrSkin(Color(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(m.GetCurrSkinID(), 0);
}

TEST(SkinMatcherTest, DistancesAndColourSpaces) {
    auto m = VelkSkinTextureMatcher::FromText("[]", GenType::FEMALE, ColorSpace::LAB,
                                              ColorMeasurement::Euclidean);
    // Lightness is ignored in LAB: a grey and a darker grey are at distance 0.
    EXPECT_NEAR(m.ComputeColorDistance(Color(0.8f, 0.8f, 0.8f, 1), Color(0.3f, 0.3f, 0.3f, 1)),
                0.0f, 1e-3f);
    EXPECT_GT(m.ComputeColorDistance(Color(0.8f, 0.2f, 0.2f, 1), Color(0.2f, 0.8f, 0.2f, 1)),
              100.0f);
    EXPECT_NEAR(VelkSkinTextureMatcher::ComputeRedMean({1, 0, 0}, {0, 0, 0}),
                2.0f + 127.5f / 256.0f, 1e-5f);
    m.colorSpace = ColorSpace::RGB;
    EXPECT_FLOAT_EQ(m.ComputeColorDistance(Color(1, 0, 0, 1), Color(0, 1, 0, 0)),
                    2.0f);           // squared, alpha unused
    m.colorSpace = ColorSpace::HSV;  // value ignored, hue not wrapped
    EXPECT_NEAR(m.ComputeColorDistance(Color(1, 0, 0, 1), Color(0.5f, 0, 0, 1)), 0.0f, 1e-6f);
    const glm::vec3 hsv = VelkSkinTextureMatcher::RGBtoHSV({0, 0, 1});
    EXPECT_NEAR(hsv.x, 2.0f / 3.0f, 1e-6f);
    m.colorMeasurement = ColorMeasurement::Customized;
    m.colorSpace = ColorSpace::RGB;
    EXPECT_NEAR(m.ComputeColorDistance(Color(1, 0, 0, 1), Color(0, 0, 0, 1)), 2.498f, 1e-3f);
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
    const VelkSkinTextureInfo& last = face->matcher()->VelkSkinTextureInfoList.back();
    avatar->skinColor = last.SkinColor;
    face->SetColorMeasurement(ColorMeasurement::Euclidean);
    b->UpdateFacialTexture();
    EXPECT_EQ(face->bodyDiffusePath, last.GetBodyTexturePath());
    ASSERT_NE(face->GetBodyTexture(), nullptr);
    EXPECT_EQ(avatar->GetTexture(TexMap::HEAD), face->GetBodyTexture());

    face->matcher()->VelkSkinTextureInfoList[0].BodyTextureName = "missing";
    avatar->skinColor = Color(0, 0, 0, 1);
    const auto before = avatar->GetTexture(TexMap::HEAD);
    b->UpdateFacialTexture();
    EXPECT_TRUE(logs().Contains("Texture did not load correctly: Skin/female/missing"));
    EXPECT_EQ(face->GetBodyTexture(), nullptr);
    EXPECT_EQ(avatar->GetTexture(TexMap::HEAD), before);
}

class CameraTest : public velk::testing::EngineFixture {};

TEST_F(CameraTest, ZoomIsLimitedRotationIsAbsoluteAndResetRestores) {
    GameObject* camObject = GameObject::Create("Main Camera");
    camObject->set_tag("MainCamera");
    camObject->AddComponent<Camera>();
    camObject->transform()->set_position({0, 1, -4});
    GameObject* target = GameObject::Create("Target");
    target->transform()->set_position({0, 1, 0});
    auto* ctl = GameObject::Create("Ctl")->AddComponent<VelkCameraController>();
    ctl->targetPos = target;
    loop().Step();
    ASSERT_NE(ctl->mainCamera(), nullptr);
    Transform* t = camObject->transform();
    auto near = [](glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-4f; };

    ctl->Zoom(3);
    EXPECT_EQ(ctl->currentZoom(), 1.0f);
    EXPECT_TRUE(near(t->position(), {0, 1, -1}));  // a quarter of the distance
    ctl->Zoom(-1);
    EXPECT_TRUE(near(t->position(), {0, 1, -7}));  // 1.75 times
    ctl->Zoom(0);
    ctl->Rotate(90);
    ctl->Rotate(90);
    EXPECT_TRUE(near(t->position(), {-4, 1, 0})) << t->position().x << "," << t->position().z;
    EXPECT_TRUE(near(t->forward(), {1, 0, 0}));  // looking at the target
    ctl->Rotate(0);
    EXPECT_TRUE(near(t->position(), {0, 1, -4}));
    EXPECT_TRUE(near(t->forward(), {0, 0, 1}));
    ctl->Zoom(std::nanf(""));
    EXPECT_EQ(ctl->currentZoom(), 0.0f);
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

class HeadChangeTest : public CartoonTest {};

TEST_F(HeadChangeTest, TexturesOfTheOwnersGenderGoOnTheAvatar) {
    auto* b = NewBehaviour();
    b->ChangeGender(GenType::MALE);
    VelkAvatar* avatar = b->CurrentAvatar();
    ASSERT_NE(avatar, nullptr);
    media::Image img;
    img.width = img.height = 4;
    img.rgba.assign(4 * 4 * 4, 200);
    auto png = media::EncodePng(img);
    std::filesystem::create_directories(dataDir + "/bs0701_Male");
    const std::string male = dataDir + "/bs0701_Male/";
    for (const char* name : {"head.png", "body.png", "hand.png"})
        std::ofstream(male + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()),
                   static_cast<std::streamsize>(png->size()));
    const std::string female =
        dataDir + "/bs1701_Female/";  // never written: a male avatar must not read it
    avatar->TextureMap[AvatarBodyPart::HEAD] = {male + "head.png", female + "head.png"};
    avatar->TextureMap[AvatarBodyPart::BODY] = {male + "body.png", female + "body.png"};
    avatar->TextureMap[AvatarBodyPart::HAND] = {male + "hand.png", female + "hand.png"};
    avatar->ObjectMap[AvatarBodyPart::HEAD] = {male + "head.obj", female + "head.obj"};
    std::ofstream(male + "head.obj") << "v 0 0 0\nf 1 1 1\n";  // does not fit the head mesh
    const auto headVertices = avatar->GetVertices(GeoModel::HEAD);

    auto* head = avatar->AddVelkComponent<VelkHeadChangeComponent>();
    ASSERT_NE(head, nullptr);
    head->Init();
    head->ChangeHeadModel();
    EXPECT_FALSE(head->isLoadHeadTex);
    ASSERT_TRUE(RunUntil(
        [&] { return head->isLoadHeadTex && head->isLoadBodyTex && head->isLoadHandTex; }, 30))
        << logs().Joined();
    auto tex = avatar->GetTexture(TexMap::HEAD);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->width(), 4);
    EXPECT_EQ(avatar->GetVertices(GeoModel::HEAD), headVertices);
}

}  // namespace
}  // namespace velk::cartoon_test
