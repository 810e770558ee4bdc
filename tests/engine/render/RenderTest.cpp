/*
 * Renders small scenes into memory and compares single pixels with colours worked out by hand.
 * Tests that draw build a camera and quads through the shared fixture, call RenderToPixels,
 * Render, the render system or the snapshot function, and sample points well inside or outside a
 * shape, so edge pixels don't matter. The camera clears to blue, which therefore means "nothing
 * was drawn here". Drawing needs an offscreen GL device, so those tests pass through
 * REQUIRE_GRAPHICS first, while checks that need no device run before it or without it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/render/Camera.h"
#include "velk/render/Renderer.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/Require.h"

namespace velk {
namespace {

// The do/while(0) makes the macro one statement, so it needs a closing semicolon and keeps `why`
// out of the test's own scope.
#define REQUIRE_GRAPHICS()                                                          \
    do {                                                                            \
        std::string why;                                                            \
        if (!GraphicsAvailable(&why)) VELK_SKIP_OR_FAIL("no offscreen GL: " + why); \
    } while (0)

// Square in the XY plane with normals along +Z. Both triangles run counter-clockwise seen from +Z,
// which makes that side the front; reversing the indices would flip the results of the cull test.
// Texture u grows with X and v with Y.
std::shared_ptr<Mesh> Quad(float half) {
    auto m = std::make_shared<Mesh>("quad");
    m->SetVertices({{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}});
    m->SetNormals(std::vector<glm::vec3>(4, glm::vec3(0, 0, 1)));
    m->SetUVs({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    m->SetTriangles({0, 1, 2, 0, 2, 3}, 0);
    return m;
}

class RenderTest : public testing::EngineFixture {
protected:
    // The tests' pixel positions depend on this placement: 5 units from the origin, turned half
    // round, so world +X falls on the left of the picture.
    Camera* MakeCamera() {
        auto* go = GameObject::Create("Main Camera");
        go->set_tag("MainCamera");
        // In front of the scene, looking back along -Z (world +X is on the picture's left).
        go->transform()->set_position({0, 0, 5});
        go->transform()->set_eulerAngles({0, 180, 0});
        auto* cam = go->AddComponent<Camera>();
        cam->backgroundColor = {0, 0, 1, 1};
        return cam;
    }
    // Returns the renderer so that a test can reach the game object behind it, to set a layer,
    // turn it or destroy it.
    MeshRenderer* MakeQuad(const char* name, float half, glm::vec3 pos,
                           std::shared_ptr<Material> m) {
        auto* go = GameObject::Create(name);
        go->transform()->set_position(pos);
        auto* r = go->AddComponent<MeshRenderer>();
        r->sharedMesh = Quad(half);
        r->set_sharedMaterial(std::move(m));
        return r;
    }
    // Pixels are stored row by row from the top, four bytes each: with w = 128, pixel (2, 2)
    // starts at byte (2 * 128 + 2) * 4 = 1032. There is no range check, so x and y must lie inside
    // the picture.
    static glm::vec4 Px(const std::vector<uint8_t>& rgba, int w, int x, int y) {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        return glm::vec4(p[0], p[1], p[2], p[3]) / 255.0f;
    }
};

// Each channel, alpha included, must lie within `tol` of the expected one.
MATCHER_P2(NearColor, expected, tol, "") {
    return glm::all(glm::lessThanEqual(glm::abs(arg - expected), glm::vec4(tol)));
}

TEST_F(RenderTest, DrawsUnlitTexturedAndBlendedMaterials) {
    REQUIRE_GRAPHICS();
    Camera* cam = MakeCamera();
    auto unlit = Material::Create("Unlit/Texture");
    auto tex = Texture2D::Create(16, 16, {1, 1, 1, 1});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tex->SetPixel(x, y, {1, 0, 0, 1});  // top left quarter red
    tex->Apply();
    unlit->set_mainTexture(tex);
    MakeQuad("back", 1.0f, {0, 0, 0}, unlit);
    auto glass = Material::Create("Transparent/Diffuse");
    glass->set_color({0, 1, 0, 0.5f});
    // One unit nearer than the back quad and in a layer of its own, so that the culling mask can
    // later remove it alone.
    MakeQuad("glass", 0.25f, {0.5f, -0.5f, 1}, glass)->gameObject()->set_layer(3);

    std::vector<uint8_t> px;
    const int w = 128, h = 128;
    ASSERT_TRUE(cam->RenderToPixels(w, h, px));
    EXPECT_THAT(Px(px, w, 2, 2), NearColor(glm::vec4(0, 0, 1, 1), 0.02f)) << "background";
    // The quad spans about +-1 / (5 tan 30deg) of the half height: about 22..106 pixels.
    // Texel (0,0) is the top row at u = 0, which is world -X: the picture's upper right.
    EXPECT_THAT(Px(px, w, 128 - 45, 45), NearColor(glm::vec4(1, 0, 0, 1), 0.05f));
    EXPECT_THAT(Px(px, w, 80, 80), NearColor(glm::vec4(1, 1, 1, 1), 0.05f));
    // The glass (world +X, -Y, 4 units away) sits lower left and shows half green over white.
    glm::vec4 g = Px(px, w, 64 - 14, 64 + 14);
    // The glass centre is 0.5 / (4 tan 30deg) * 64, about 14 pixels from the middle on both axes.
    // Blending gives 0.5 * (0, 1, 0) + 0.5 * (1, 1, 1) = (0.5, 1, 0.5), with alpha staying at 1.
    EXPECT_THAT(g, NearColor(glm::vec4(0.5f, 1.0f, 0.5f, 1), 0.08f));

    // Clears only bit 3; the back quad's layer stays visible, so the same pixel turns from tinted
    // to white.
    cam->cullingMask = ~(1u << 3);
    ASSERT_TRUE(cam->RenderToPixels(w, h, px));
    EXPECT_THAT(Px(px, w, 64 - 14, 64 + 14), NearColor(glm::vec4(1, 1, 1, 1), 0.05f))
        << "layer 3 culled";
}

// Back faces are left out unless the material says "_Cull" 0 (two-sided); "_Cull" 1 leaves out
// the front instead. The quad faces the camera (+Z) or is turned away from it.
TEST_F(RenderTest, CullModeDecidesWhichSideIsDrawn) {
    REQUIRE_GRAPHICS();
    Camera* cam = MakeCamera();
    struct Case {
        const char* name;
        float cull;  // < 0: property absent
        bool turnedAway;
        bool drawn;
    } cases[] = {
        {"default front", -1, false, true},    {"default back", -1, true, false},
        {"two-sided back", 0, true, true},     {"front culled", 1, false, false},
        {"front culled, back", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Material::Create("Unlit/Color");
        m->set_color({1, 0, 0, 1});
        // A negative value leaves the property unset, which is a different case from setting it to
        // 0: unset hides the back, 0 shows both sides.
        if (c.cull >= 0) m->SetFloat("_Cull", c.cull);
        MeshRenderer* q = MakeQuad("q", 1.0f, {0, 0, 0}, m);
        // The half turn about Y shows the back of the quad while it still covers the centre pixel
        // that is sampled.
        if (c.turnedAway) q->transform()->set_eulerAngles({0, 180, 0});
        std::vector<uint8_t> px;
        ASSERT_TRUE(cam->RenderToPixels(64, 64, px));
        EXPECT_THAT(Px(px, 64, 32, 32),
                    NearColor(c.drawn ? glm::vec4(1, 0, 0, 1) : glm::vec4(0, 0, 1, 1), 0.02f));
        // Has to go at once: a quad left over from one case would still cover the centre pixel in
        // the next.
        GameObject::DestroyImmediate(q->gameObject());
    }
}

TEST_F(RenderTest, LitMaterialIsShadedAndTargetTextureIsFilled) {
    REQUIRE_GRAPHICS();
    Camera* cam = MakeCamera();
    cam->orthographic = true;
    cam->orthographicSize = 2;
    auto lit = Material::Create("Standard");
    lit->set_color({0.5f, 0.5f, 0.5f, 1});
    MakeQuad("q", 1.0f, {0, 0, 0}, lit);
    cam->targetTexture = RenderTexture::Create(64, 32);
    ASSERT_TRUE(cam->Render());
    glm::vec4 c = cam->targetTexture->GetPixel(32, 16);
    // Ambient plus the default key light, wrapped diffuse (normal faces the camera).
    const glm::vec3 key = glm::normalize(glm::vec3(0.3f, -0.5f, -0.8f));
    // The key direction has length 0.99, so -key.z is about 0.808 and the wrapped term 0.6 * 0.808
    // + 0.4 = 0.885. The light adds 0.5 * 0.75 * 0.885, about 0.332, on top of half the ambient
    // value.
    float expected = 0.5f * (RenderSettings::ambientLight.r + 0.75f * (0.6f * -key.z + 0.4f));
    EXPECT_NEAR(c.r, expected, 0.02f);
    // Orthographic size 2: the unit half-size quad covers the middle half vertically.
    EXPECT_THAT(cam->targetTexture->GetPixel(32, 2), NearColor(glm::vec4(0, 0, 1, 1), 0.02f));
    // 32 rows show 4 units, so a unit is 8 pixels and the quad fills columns 24 to 40. Column 4
    // lies far outside it.
    EXPECT_THAT(cam->targetTexture->GetPixel(4, 16), NearColor(glm::vec4(0, 0, 1, 1), 0.02f));
}

TEST_F(RenderTest, RenderSystemFillsTargetTexturesEveryFrame) {
    REQUIRE_GRAPHICS();
    Camera* cam = MakeCamera();
    cam->targetTexture = RenderTexture::Create(16, 16);
    auto* off = GameObject::Create("unused camera")->AddComponent<Camera>();
    off->targetTexture = RenderTexture::Create(16, 16);
    off->set_enabled(false);
    // Versions are read before the render system is installed, so the differences below count only
    // what the two steps draw.
    const uint64_t before = cam->targetTexture->version(),
                   offBefore = off->targetTexture->version();
    InstallRenderSystem(loop());
    loop().Step();
    loop().Step();
    EXPECT_EQ(cam->targetTexture->version(), before + 2);
    EXPECT_EQ(off->targetTexture->version(), offBefore) << "disabled cameras do not draw";
    EXPECT_NEAR(cam->targetTexture->GetPixel(3, 3).b, 1.0f, 0.02f);
}

TEST_F(RenderTest, SnapshotWritesPngAndReportsMissingCamera) {
    std::string path =
        std::string(std::getenv("VELK_BINARY_DIR") ? std::getenv("VELK_BINARY_DIR") : ".") +
        "/render_test_snapshot.png";
    std::filesystem::remove(path);
    // Must run before MakeCamera, while the scene has no camera. The zero width below is reported
    // even so, which means that the size is checked ahead of the camera; neither check needs a
    // graphics device.
    RenderResult none = SaveMainCameraSnapshot(path, 32, 32);
    EXPECT_EQ(none.code, RenderErrorCode::NoCamera);
    EXPECT_EQ(SaveMainCameraSnapshot(path, 0, 32).code, RenderErrorCode::InvalidArgument);
    REQUIRE_GRAPHICS();
    MakeCamera();
    ASSERT_TRUE(SaveMainCameraSnapshot(path, 32, 32));
    std::string bytes;
    ASSERT_TRUE(ReadFile(path, bytes));
    auto t = Texture2D::Create(1, 1);
    ASSERT_TRUE(t->LoadImage(bytes.data(), bytes.size()));
    EXPECT_EQ(t->width(), 32);
    EXPECT_THAT(t->GetPixel(5, 5), NearColor(glm::vec4(0, 0, 1, 1), 0.02f));
}

TEST(TextureTest, DecodeRejectsGarbageAndRoundTripsPng) {
    auto t = Texture2D::Create(3, 2, {0.2f, 0.4f, 0.6f, 1});
    std::vector<uint8_t> png;
    ASSERT_TRUE(t->EncodeToPNG(png));
    // Cuts the file to nothing, to the 8-byte PNG signature alone, and to half. Each must fail
    // without touching the 1x1 texture.
    for (size_t cut : {size_t{0}, size_t{8}, png.size() / 2}) {
        auto u = Texture2D::Create(1, 1);
        RenderResult r = u->LoadImage(png.data(), cut);
        EXPECT_EQ(r.code, RenderErrorCode::BadImage) << cut;
        EXPECT_EQ(u->width(), 1) << "unchanged on failure";
    }
    auto u = Texture2D::Create(1, 1);
    ASSERT_TRUE(u->LoadImage(png.data(), png.size()));
    EXPECT_EQ(u->width(), 3);
    // Exact comparison works because 0.2, 0.4 and 0.6 are 51, 102 and 153 of 255, so 8-bit
    // channels lose nothing.
    EXPECT_EQ(u->GetPixel(2, 1), t->GetPixel(2, 1));
}

}  // namespace
}  // namespace velk
