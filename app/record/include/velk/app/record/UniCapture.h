#pragma once
// Photographs the avatar when it is saved: a full and a cropped portrait and five poses of the
// posing clip "pos", taken with a dedicated capture camera. The seven PNG pictures are written
// under the app data folder, uploaded to object storage, and once the seventh upload result is
// in, reported to the task backend with the background (picture name or colour) as the eighth
// entry. The saving scene learns the outcome through the success and failure actions.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "velk/app/customize/IAvatarCapture.h"
#include "velk/core/Core.h"
#include "velk/frame/Task.h"
#include "velk/render/Camera.h"

namespace velk {

class UniCapture final : public Cloneable<UniCapture>, public IAvatarCapture {
public:
    /// Pictures of one capture: two portraits and five poses.
    static constexpr int kPictureCount = 7;

    void OnCloned(const CloneMap& map) override;

    /// Starts a capture; nothing without a capture camera.
    void SetCamera();
    /// Sets SCENE and the two actions, then SetCamera; false without a capture camera.
    bool StartCapture(bool returnToWorld, std::function<void()> success,
                      std::function<void()> failure) override;
    /// PNG bytes of the capture camera's picture, the pixel rectangle (0, 0, width, height) of
    /// its 1080 x 1920 target (origin bottom left); empty when it cannot be rendered.
    std::vector<uint8_t> GetImg(int width, int height);
    /// Writes one picture under "Avatar/" in the data folder and uploads it.
    void Capture(const std::vector<uint8_t>& bytes);
    /// One upload result; the seventh success sends the picture report.
    void OnUpLoadResult(bool issuccess, const std::string& filename, const std::string& ossfilekey);

    /// Six upper-case hexadecimal digits of an 8-bit colour's red, green and blue.
    static std::string ConvertColor(const glm::u8vec4& c);
    /// The background entry of the report: "BackGround/<name>.jpg" while the on-screen
    /// background shows a picture, else "#" and the colour's six digits.
    static std::string BackgroundEntry();

    std::function<void()> _backAction;
    std::function<void()> _failAction;
    Ref<Camera> mCamera;
    bool SCENE = false;
    uint32_t cullMask = 0xffffffffu;
    glm::vec4 mColor{0.0f};
    bool isActive = false;
    glm::vec3 v{0.0f, 0.9f, 4.6f};
    std::vector<std::string> imgNames;
    int imgsCount = 0;

private:
    static Task CaptureCamera(Ref<UniCapture> self);
    void RestoreCamera();
    std::shared_ptr<RenderTexture> _previousTarget;
    bool _anyFailed = false;
};

}  // namespace velk
