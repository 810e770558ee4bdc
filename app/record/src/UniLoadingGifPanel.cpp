/*
 * Records a single avatar animation as a GIF, uploads it and closes the panel. OnEnter unpacks the
 * parameters and starts the recorder, and StopRecorderGif stops it after the animation's duration.
 * The recorder's callback then starts the upload, whose callback closes the panel. This panel does
 * not start the animation itself.
 */
#include "velk/app/record/UniLoadingGifPanel.h"

#include <sstream>
#include <vector>

#include "RecordLinks.h"
#include "velk/app/record/UniAnimGifRecorderMgr.h"
#include "velk/app/record/UniGifRecorder.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/VelkHostBridge.h"

namespace velk {

namespace {

// Needs the exact stored type: a double or an int in place of a float yields the fallback, as does
// a list that is too short.
template <class T>
T AnyAt(const std::vector<std::any>& values, size_t index, T fallback) {
    if (index >= values.size()) return fallback;
    if (const T* v = std::any_cast<T>(&values[index])) return *v;
    return fallback;
}

UniGifRecorder* RecorderOnRecorders() {
    GameObject* go = GameObject::Find("Recorders");
    return go ? go->GetComponent<UniGifRecorder>() : nullptr;
}

}  // namespace

void UniLoadingGifPanel::OnEnter(const std::any& param) {
    BasePanel::OnEnter(param);
    std::vector<std::any> values;
    if (const auto* v = std::any_cast<std::vector<std::any>>(&param)) values = *v;
    // The order is fixed: duration in seconds, animation name, profile hash. A missing or mistyped
    // duration becomes 0 and is turned away below.
    animDuratin = AnyAt<float>(values, 0, 0.0f);
    animName = AnyAt<std::string>(values, 1, std::string());
    md5 = AnyAt<std::string>(values, 2, std::string());
    filename = md5 + "_" + animName;
    uniRecorder = RecorderOnRecorders();
    UniGifRecorder* recorder = uniRecorder.get();
    if (!recorder) {
        ClosePanel();
        return;
    }
    if (!(animDuratin > 0.0f)) {
        // The avatar has no such animation (or is not there yet): an empty GIF would be told,
        // uploaded and kept as this look's.
        VelkDebug::LogError("DoRecorderGif " + animName + ": nothing to record", DebugSource::App);
        ClosePanel();
        return;
    }
    recorder->SetTransparent(!record_links::RecordBackgroundHasPicture());
    Ref<UniLoadingGifPanel> self(this);
    recorder->StartRecording([self](const std::string& path) {
        if (UniLoadingGifPanel* me = self.get()) me->OnGifRecorderCallback(path);
    });
    StartCoroutine(this, StopRecorderGif(self));
}

void UniLoadingGifPanel::OnExit(bool isDestroy) {
    // Ends a StopRecorderGif that is still waiting, so it does not resume on a panel that has
    // already exited.
    StopAllCoroutines(this);
    BasePanel::OnExit(isDestroy);
}

Task UniLoadingGifPanel::StopRecorderGif(Ref<UniLoadingGifPanel> self) {
    // Read before the wait; afterwards the panel is looked up afresh because it may be gone.
    const float wait = self.get() ? self.get()->animDuratin : 0.0f;
    co_await WaitSeconds{wait};
    UniLoadingGifPanel* me = self.get();
    if (!me) co_return;
    VelkDebug::Log("Begin StopRecorderGif...", DebugSource::App);
    // Taken when the recording stops, so the seconds logged later measure how long saving took,
    // not the recording.
    me->lastTime = Time::realtimeSinceStartup();
    if (UniGifRecorder* recorder = me->uniRecorder.get()) {
        recorder->StopRecording(me->filename);
    } else {
        VelkDebug::LogError("stopRecorder error:the recorder is gone", DebugSource::App);
        me->ClosePanel();
    }
}

void UniLoadingGifPanel::OnGifRecorderCallback(const std::string& path) {
    Ref<UniLoadingGifPanel> self(this);
    // Copied for the upload callback, because the members may belong to another animation, or the
    // panel may be gone, by the time it runs.
    const std::string name = animName, hash = md5;
    record_links::UploadRecording(
        path, [self, path, name, hash](bool ok, const std::string& file, const std::string& key) {
            // The host hears of a GIF, and the list of done GIFs takes it, once it is uploaded.
            record_links::FinishGifUpload(ok, path, name, hash);
            if (UniLoadingGifPanel* me = self.get()) me->OnUploadGifSuccess(ok, file, key);
        });
    std::ostringstream line;
    line << "OnGifRecorderCallback path:" << path
         << " seconds:" << (Time::realtimeSinceStartup() - lastTime) << " duration:" << animDuratin;
    VelkDebug::Log(line.str(), DebugSource::App);
}

// Closes on success and failure alike; FinishGifUpload has already been given the result.
void UniLoadingGifPanel::OnUploadGifSuccess(bool, const std::string&, const std::string&) {
    ClosePanel();
}

void UniLoadingGifPanel::ClosePanel() {
    if (UIManager* ui = UIManager::Existing()) {
        ui->Exit(UIPanelType::UI_Loading_Gif);
    } else {
        OnExit(false);
    }
}

}  // namespace velk
