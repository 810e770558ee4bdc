/*
 * Photographs the avatar through a borrowed camera, saves each picture as a PNG in the data
 * directory, uploads it, and finally reports the picture names with a background entry.
 * StartCapture stores the callbacks, SetCamera saves and changes the camera settings, and the
 * CaptureCamera coroutine poses the avatar and takes the pictures before RestoreCamera puts the
 * saved settings back. Upload results arrive separately and are counted in OnUpLoadResult,
 * possibly after the camera has been restored. The counters, the name list and the callbacks are
 * members shared by the whole run, so they describe one capture at a time.
 */
#include "velk/app/record/UniCapture.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "velk/anim/Animator.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/media/Image.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

namespace fs = std::filesystem;
using VelkSDK::VelkAvatarBehavior;

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 1920;
constexpr int kCroppedHeight = 1700;
constexpr int kPoses = 5;

// Null when there is no manager, no avatar, or an avatar of another type. The coroutine asks again
// after its waits instead of keeping the pointer, because the avatar may be replaced or removed
// meanwhile.
VelkAvatarBehavior* CurrentAvatar() {
    UniAvatarManager* manager = UniAvatarManager::Instance();
    return dynamic_cast<VelkAvatarBehavior*>(manager ? manager->avatar() : nullptr);
}

// 100-nanosecond units since 0001-01-01 (UTC), so that names sort by capture time.
std::string UtcTicks() {
    constexpr int64_t kEpochTicks = 621355968000000000LL;  // 1970-01-01 in those units
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 give the 100 ns units. One second after the 1970 epoch this is
    // 10000000 + 621355968000000000 = 621355968010000000. The digit count stays the same for
    // present-day times, which is what lets the names sort as plain text.
    const int64_t ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100 + kEpochTicks;
    return std::to_string(ticks);
}

Animator* CameraAnimator(Camera* camera) {
    return camera ? camera->gameObject()->GetComponent<Animator>() : nullptr;
}

Animator* ModelAnimator(VelkAvatarBehavior* avatar) {
    VelkSDK::VelkAvatar* model = avatar ? avatar->CurrentAvatar() : nullptr;
    return model ? model->animator.get() : nullptr;
}

// Whether the clip playing on layer 0 is the idle clip (its name holds "idle_default").
bool PlaysIdle(Animator* animator) {
    if (!animator || !animator->runtimeAnimatorController()) return false;
    const AnimatorStateInfo state = animator->GetCurrentAnimatorStateInfo(0);
    if (!state.valid) return false;
    AnimationClipPtr clip = animator->runtimeAnimatorController()->clip(state.index);
    return clip && clip->name().find("idle_default") != std::string::npos;
}

// Puts `clip` into the state after the current one ("State_0" and "State_2" give "State_1",
// "State_1" gives "State_2", anything else "State_0"), shows it at `normalizedTime` and keeps
// the controller still.
bool FreezePose(VelkAvatarBehavior* avatar, const AnimationClipPtr& clip, float normalizedTime) {
    VelkSDK::VelkAvatar* model = avatar->CurrentAvatar();
    Animator* animator = model ? model->animator.get() : nullptr;
    if (!animator || !model->overrideController) return false;
    const AnimatorStateInfo current = animator->GetCurrentAnimatorStateInfo(0);
    // Using a state other than the current one means the clip being shown is not swapped
    // underneath itself. Starting from State_0, successive poses go to State_1, State_2, State_1
    // and so on.
    const std::string state = current.IsName("State_0") || current.IsName("State_2") ? "State_1"
                              : current.IsName("State_1")                            ? "State_2"
                                                                                     : "State_0";
    // The previous pose left the animator disabled, so it is enabled before Play and Apply.
    // Disabling it again comes last, once the pose has been applied, so that time no longer
    // advances the clip.
    animator->set_enabled(true);
    model->overrideController->Set(state, clip);
    animator->Play(state, 0, normalizedTime);
    animator->Apply();
    animator->set_enabled(false);
    return true;
}

}  // namespace

void UniCapture::OnCloned(const CloneMap& map) {
    mCamera = map.Map(mCamera);
}

// Six upper-case hex digits without alpha or a leading "#": (255, 128, 0) gives "FF8000". The
// digits and the terminating zero take 7 of the 8 bytes.
std::string UniCapture::ConvertColor(const glm::u8vec4& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", c.r, c.g, c.b);
    return buf;
}

// Describes the background for the report: an image path when a texture is set, otherwise "#" and
// the colour. Without a background manager it is white, "#FFFFFF".
std::string UniCapture::BackgroundEntry() {
    UniBackgroundManager* bg = UniBackgroundManager::Instance();
    if (!bg) return "#" + ConvertColor(glm::u8vec4(255));
    UniBackgroundManager::Background current = bg->GetBackground();
    if (current.texture) return "BackGround/" + bg->bgName.value_or("") + ".jpg";
    // Clamping comes first because converting an out-of-range float to an 8-bit integer is
    // undefined. A channel of 0.5 becomes 127.5, rounds to 128 and is written as "80".
    const glm::vec4 c = glm::clamp(current.color, 0.0f, 1.0f);
    return "#" + ConvertColor(glm::u8vec4(glm::round(c * 255.0f)));
}

// False means that nothing was started and neither callback was stored. True means only that the
// capture has begun; the outcome comes later through OnUpLoadResult.
bool UniCapture::StartCapture(bool returnToWorld, std::function<void()> success,
                              std::function<void()> failure) {
    if (!mCamera.get()) return false;
    SCENE = returnToWorld;
    _backAction = std::move(success);
    _failAction = std::move(failure);
    SetCamera();
    return true;
}

// Each setting that RestoreCamera puts back is read before it is overwritten: culling mask,
// background colour, active flag and target texture. The position, angles and field of view set
// here are not among them.
void UniCapture::SetCamera() {
    Camera* camera = mCamera.get();
    if (!camera) return;
    cullMask = camera->cullingMask;
    camera->cullingMask = 1u;
    mColor = camera->backgroundColor;
    camera->backgroundColor = glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
    isActive = camera->gameObject()->activeSelf();
    camera->gameObject()->SetActive(true);
    // An animator left running could move the camera away from the fixed view set below.
    if (Animator* animator = CameraAnimator(camera)) animator->set_enabled(false);
    camera->transform()->set_localPosition(v);
    camera->fieldOfView = 30.0f;
    camera->transform()->set_localEulerAngles({0.0f, 180.0f, 0.0f});
    imgNames.clear();
    _previousTarget = camera->targetTexture;
    camera->targetTexture = RenderTexture::Create(kWidth, kHeight);
    // The coroutine gets a Ref, not a bare pointer, and looks it up after each wait, since this
    // component may be destroyed while it is suspended.
    StartCoroutine(this, CaptureCamera(Ref<UniCapture>(this)));
}

Task UniCapture::CaptureCamera(Ref<UniCapture> self) {
    UniCapture* me = self.get();
    if (!me) co_return;
    VelkAvatarBehavior* avatar = CurrentAvatar();
    if (avatar) {
        // Only an avatar resting in its idle clip is photographed as it is.
        if (!PlaysIdle(ModelAnimator(avatar))) {
            const std::vector<std::string> names = avatar->GetAnimationNames();
            if (!names.empty()) avatar->PlayAnimation(names.front());
        }
        const float lift = avatar->GetGender() == VelkSDK::GenType::FEMALE ? 0.08f : 0.0f;
        avatar->transform()->set_localPosition({0.0f, lift, 0.0f});
        avatar->transform()->set_localEulerAngles(glm::vec3(0.0f));
        if (GameObject* model = avatar->CurrentGeneric()) {
            model->transform()->set_localEulerAngles(glm::vec3(0.0f));
            model->transform()->set_localPosition(glm::vec3(0.0f));
        }
    }
    // Reset before the first Capture, because a picture that cannot be written is counted inside
    // that very call.
    me->imgsCount = 0;
    me->_anyFailed = false;
    // Gives the animation and placement set above time to show before the first portrait.
    co_await WaitSeconds{0.6f};
    if (!(me = self.get())) co_return;
    // Two portraits of the same view: the full 1080 x 1920 frame, then one without its top 220
    // rows.
    me->Capture(me->GetImg(kWidth, kHeight));
    me->Capture(me->GetImg(kWidth, kCroppedHeight));

    avatar = CurrentAvatar();
    VelkSDK::VelkAnimationInfo* pos = avatar ? avatar->GetAnimationInfoByName("pos") : nullptr;
    // The clip itself, not the info: the avatar (and its infos) may go while the poses wait.
    const AnimationClipPtr posing = pos ? pos->animClip : nullptr;
    if (posing) {
        // The five poses are sampled at normalised times 0, 0.2, 0.4, 0.6 and 0.8. The end of the
        // clip, 1.0, is not used.
        for (int i = 0; i < kPoses; ++i) {
            // The posing clip frozen at normalised time 0.2 i: put into the free state,
            // sampled once, and the controller held still while the picture is taken.
            if ((avatar = CurrentAvatar()))
                if (!FreezePose(avatar, posing, 0.2f * static_cast<float>(i)))
                    VelkDebug::LogError("Capture: the avatar has no animation controller",
                                        DebugSource::App);
            co_await WaitSeconds{0.2f};
            if (!(me = self.get())) co_return;
            me->Capture(me->GetImg(kWidth, kHeight));
            co_await WaitSeconds{0.1f};
            if (!(me = self.get())) co_return;
        }
        // FreezePose leaves the model's animator disabled, so it is enabled again before the
        // avatar returns to its first animation.
        if ((avatar = CurrentAvatar())) {
            if (Animator* animator = ModelAnimator(avatar)) animator->set_enabled(true);
            const std::vector<std::string> names = avatar->GetAnimationNames();
            if (!names.empty()) avatar->PlayAnimation(names.front());
        }
    } else {
        VelkDebug::LogError("Capture: no posing clip \"pos\"; only the portraits were taken",
                            DebugSource::App);
    }
    me->RestoreCamera();
}

void UniCapture::RestoreCamera() {
    Camera* camera = mCamera.get();
    if (!camera) return;
    camera->targetTexture = _previousTarget;
    _previousTarget.reset();
    camera->cullingMask = cullMask;
    camera->backgroundColor = mColor;
    if (Animator* animator = CameraAnimator(camera)) animator->set_enabled(true);
    camera->gameObject()->SetActive(isActive);
}

// Returns the PNG bytes of the lower left width x height part of the view. An empty result stands
// for a bad size, a missing camera, or a failed render or encoding, and Capture treats it as a
// failed picture.
std::vector<uint8_t> UniCapture::GetImg(int width, int height) {
    Camera* camera = mCamera.get();
    if (!camera || width <= 0 || height <= 0 || width > kWidth || height > kHeight) return {};
    std::vector<uint8_t> rgba;
    // Rendered at full size whatever was asked for, so a smaller picture is a crop with the same
    // scale and framing, not a squeezed view.
    RenderResult rendered = camera->RenderToPixels(kWidth, kHeight, rgba);
    if (!rendered) {
        VelkDebug::LogError("Capture: render failed, " + rendered.message, DebugSource::App);
        return {};
    }
    // The rectangle starts at the bottom left; the pixel rows run from the top.
    media::Image image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.rgba.reserve(static_cast<size_t>(width) * height * 4);
    const size_t stride = static_cast<size_t>(kWidth) * 4;
    // For a height of 1700 this copies rows 220 to 1919, dropping the top of the picture. Each
    // source row is 1080 * 4 = 4320 bytes; a narrower width would take just the left part of it.
    for (int row = kHeight - height; row < kHeight; ++row) {
        const uint8_t* start = rgba.data() + static_cast<size_t>(row) * stride;
        image.rgba.insert(image.rgba.end(), start, start + static_cast<size_t>(width) * 4);
    }
    auto png = media::EncodePng(image);
    if (!png) return {};
    return std::move(png.value());
}

void UniCapture::Capture(const std::vector<uint8_t>& bytes) {
    const std::string name = "Avatar/" + UtcTicks() + ".png";
    const std::string path = AppPaths::DataDirectory() + "/" + name;
    std::error_code ec;
    // The error code overload does not throw on a file system error; if the folder is missing
    // afterwards, the write below fails and is handled there.
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (bytes.empty() ||
        !WriteFileAtomic(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        // Counted as a failed upload, so the saving scene hears of it.
        imgNames.push_back(name);
        OnUpLoadResult(false, "", "");
        return;
    }
    // Recorded before the upload starts, so the names keep the order in which the pictures were
    // taken, whatever order the uploads finish in.
    imgNames.push_back(name);
    Ref<UniCapture> self(this);
    UniOssManager::Instance().AsyncUpLoadImage(
        path, [self](bool ok, const std::string& file, const std::string& key) {
            if (UniCapture* me = self.get()) me->OnUpLoadResult(ok, file, key);
        });
}

// Receives one result per picture, in any order, and counts failures as well as successes. The
// report goes out on a successful result that brings the count to kPictureCount, provided no
// earlier one failed.
void UniCapture::OnUpLoadResult(bool issuccess, const std::string& filename,
                                const std::string& ossfilekey) {
    (void)filename;
    (void)ossfilekey;
    ++imgsCount;
    if (!issuccess) {
        _anyFailed = true;
        VelkDebug::LogError("error", DebugSource::App);
        // Moved out and cleared before the call, so a capture with several failures calls the
        // action once. Clearing it after the call would also wipe an action stored by a new
        // StartCapture made from inside it.
        if (std::function<void()> fail = std::move(_failAction)) {
            _failAction = nullptr;
            fail();
        }
        return;
    }
    if (imgsCount < kPictureCount) return;
    // A report names pictures the backend will fetch; one that never reached storage would be
    // reported as the avatar's picture, so a capture with a failed upload reports nothing.
    if (_anyFailed) {
        VelkDebug::LogError("Capture: an upload failed, the pictures are not reported",
                            DebugSource::App);
        imgNames.clear();
        SCENE = false;
        return;
    }
    // The background entry goes last, after all picture names.
    imgNames.push_back(BackgroundEntry());
    // SCENE carries the returnToWorld choice of StartCapture and must be passed on before it is
    // reset below.
    UniOssManager::Instance().UploadImageInfo(imgNames, "", SCENE, _backAction);
    SCENE = false;
    imgNames.clear();
}

}  // namespace velk
