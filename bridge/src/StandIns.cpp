/*
 * Takes the place of the view, recorder, camera and avatar components with versions that log each
 * call and append it as text to the calls list. The views also report a finished load to the
 * bridge after loadDelay, which lets the host and the loading indicator carry on. The avatar
 * component answers through its delegates, with success for an ID and failure for image data.
 */
#include "velk/bridge/StandIns.h"

#include <sstream>

#include "velk/base/VelkDebug.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/frame/Task.h"

namespace velk {

namespace {
void Record(std::vector<std::string>& calls, std::string call) {
    // Logged first, because the next line moves the text away.
    VelkDebug::Log("[stand-in] " + call);
    calls.push_back(std::move(call));
}

// Stream formatting drops trailing zeros: 2.0f gives "2" and 1.5f gives "1.5", where
// std::to_string would give "1.500000".
std::string Num(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// The real scenes tell the host once their avatar is shown; the stand-ins after a delay.
void ReportLoadedLater(Component* owner, float delay) {
    Invoke(owner, delay, [] {
        // The bridge is looked up when the delay is over, so one that has gone by then is simply
        // not told.
        if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->AvatarLoadComplete();
    });
}
}  // namespace

void StandInCustomizeScene::Init(const std::string& avatarId, const std::string& gender) {
    Record(calls, "Init(" + avatarId + "," + gender + ")");
    ReportLoadedLater(this, loadDelay);
}

void StandInRecordController::InitRecord() {
    Record(calls, "InitRecord");
    ReportLoadedLater(this, loadDelay);
}

void StandInRecordController::InitSamePanel() {
    Record(calls, "InitSamePanel");
    ReportLoadedLater(this, loadDelay);
}

void StandInCreateAvatar::Init(const std::string& avatarId, const std::string& gender) {
    Record(calls, "Init(" + avatarId + "," + gender + ")");
    ReportLoadedLater(this, loadDelay);
}

void StandInGifRecorder::StartRecordGif(const std::string& animName) {
    Record(calls, "StartRecordGif(" + animName + ")");
}

void StandInGifRecorder::StartRecordGifList(const std::vector<std::string>& animNames) {
    std::string joined;
    // The comma goes before each name but the first: "wave" and "jump" give "wave,jump", and an
    // empty list gives "StartRecordGifList()".
    for (size_t i = 0; i < animNames.size(); ++i) joined += (i ? "," : "") + animNames[i];
    Record(calls, "StartRecordGifList(" + joined + ")");
}

void StandInCameraController::Zoom(float value) {
    Record(calls, "Zoom(" + Num(value) + ")");
}
void StandInCameraController::Rotate(float degree) {
    Record(calls, "Rotate(" + Num(degree) + ")");
}

void StandInAvatarBehavior::GenerateAvatar(const std::string& avatarId) {
    Record(calls, "GenerateAvatar(" + avatarId + ")");
    // The callback holds a handle and its own copy of the ID. If the component is gone when it
    // runs, no result is reported.
    Ref<Component> self(this);
    Invoke(this, 0.0f, [self, avatarId] {
        if (auto* me = dynamic_cast<StandInAvatarBehavior*>(self.get()))
            me->OnGenerateAvatarSuccess.Invoke(avatarId);
    });
}

void StandInAvatarBehavior::GenerateAvatar(const std::vector<uint8_t>& data,
                                           const std::string& img_name) {
    // Only the size of the data is recorded: 2048 bytes named a.jpg give "GenerateAvatar(2048
    // bytes,a.jpg)".
    Record(calls, "GenerateAvatar(" + std::to_string(data.size()) + " bytes," + img_name + ")");
    Ref<Component> self(this);
    Invoke(this, 0.0f, [self] {
        if (auto* me = dynamic_cast<StandInAvatarBehavior*>(self.get()))
            me->OnGenerateAvatarFail.Invoke("selfie generation is not available");
    });
}

}  // namespace velk
