// Without a display every render call fails with NoDisplay and nothing else breaks. Its own
// executable: the device is opened once per process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "velk/core/GameObject.h"
#include "velk/render/Camera.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

class NoDisplayTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        setenv("VELK_RENDER_DISABLE", "1", 1);
        EngineFixture::SetUp();
    }
};

TEST_F(NoDisplayTest, RenderingFailsCleanlyWithACode) {
    std::string why;
    EXPECT_FALSE(GraphicsAvailable(&why));
    EXPECT_NE(why.find("VELK_RENDER_DISABLE"), std::string::npos);
    auto* go = GameObject::Create("Main Camera");
    go->set_tag("MainCamera");
    auto* cam = go->AddComponent<Camera>();
    std::vector<uint8_t> px;
    EXPECT_EQ(cam->RenderToPixels(8, 8, px).code, RenderErrorCode::NoDisplay);
    cam->targetTexture = RenderTexture::Create(8, 8);
    EXPECT_EQ(cam->Render().code, RenderErrorCode::NoDisplay);
    EXPECT_EQ(SaveMainCameraSnapshot("unused.png", 8, 8).code, RenderErrorCode::NoDisplay);
    // The frame loop keeps running with the render system installed.
    InstallRenderSystem(loop());
    loop().RunFor(0.1);
}

}  // namespace
}  // namespace velk
