/*
 * Holds the host session: it stores the token and service address, switches between the scene
 * views, runs avatar generation, and forwards camera and GIF commands to whatever controllers the
 * scene contains. A scene switch runs through SwitchByScene and then FinishSwitch, either at once
 * or after a short delay, and both paths share the view list, the initial gender and the time of
 * the last switch. Generation needs an avatar created earlier, and its outcome leaves through
 * OnProcessComplete as JSON. Commands whose target is missing are dropped, some with a log line.
 */
#include "velk/bridge/VelkSDKNativeManager.h"

#include <arpa/inet.h>

#include <sys/stat.h>
#include <memory>

#include "velk/base/AvatarSession.h"
#include "velk/base/IVelkAvatarBehavior.h"
#include "velk/base/Messenger.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/bridge/Controllers.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/VelkNativeJSONGenerator.h"
#include "velk/bridge/VelkServiceSettings.h"
#include "velk/log/Log.h"

namespace velk {

namespace {
// currentDate starts 2 days, 2 hours, 2 minutes and 2 seconds before creation, so the first
// switch always passes the one-second window.
constexpr double kStartOffsetSeconds = 2 * 86400.0 + 2 * 3600.0 + 2 * 60.0 + 2.0;
constexpr double kSwitchWindowSeconds = 1.0;

// The function object is allocated once and never destroyed, so code that still asks for the time
// while statics are torn down finds it intact. It starts out empty, which makes Now() fall back to
// the engine time.
std::function<double()>& ClockFn() {
    static std::function<double()>* fn = new std::function<double()>();
    return *fn;
}

// Gives null for an index past the list, for an empty reference and for a view without such a
// component, so callers need one test for all three.
template <class T>
T* OnView(const std::vector<Ref<GameObject>>& views, size_t index) {
    if (index >= views.size()) return nullptr;
    GameObject* view = views[index].get();
    return view ? view->GetComponentInChildren<T>(true) : nullptr;
}

// Without an avatar manager this reports NONE and SetSceneType does nothing. The "already in this
// scene" tests in SwitchByScene then never hold, and each request switches again.
SceneType CurrentSceneType() {
    UniAvatarManager* m = UniAvatarManager::Instance();
    return m ? m->sceneType : SceneType::NONE;
}

void SetSceneType(SceneType type) {
    if (UniAvatarManager* m = UniAvatarManager::Instance()) m->sceneType = type;
}
}  // namespace

void VelkSDKNativeManager::SetClock(std::function<double()> clock) {
    ClockFn() = std::move(clock);
}

double VelkSDKNativeManager::Now() {
    const auto& fn = ClockFn();
    return fn ? fn() : Time::time();
}

void VelkSDKNativeManager::Awake() {
    // The offset is 172800 + 7200 + 120 + 2 = 180122 seconds, so creation at time 0 stores
    // -180122.
    _currentDate = Now() - kStartOffsetSeconds;
}

IVelkAvatarBehavior* VelkSDKNativeManager::avatarBehavior() const {
    return dynamic_cast<IVelkAvatarBehavior*>(_avatarBehavior.get());
}

void VelkSDKNativeManager::SetAccessToken(const Json& content) {
    VelkServiceSettings::set_avatarToken(json::Text(json::Member(content, "token")));
}

void VelkSDKNativeManager::SetInitialGender(const Json& content) {
    const Json& gender = json::Member(content, "gender");
    _initialGender = json::Text(gender);
    // An absent gender and an empty one both read as an empty text; this flag keeps them apart.
    _hasInitialGender = !gender.is_null();
}

namespace {
bool IsPort(std::string_view port) {
    // At most five digits keep the sum at 99999 or below, so it cannot overflow before the range
    // test. "0" and "70000" fail that test, while "00080" passes as 80.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// A DNS name or a dotted IPv4 address: labels of letters, digits, '-' and '_', 1 to 63 long,
// no '-' at either end.
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        std::string_view label =
            name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // The empty-label test must come first because front() and back() need a character. It
        // also rejects "a..b", a leading dot and a trailing one.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}
}  // namespace

bool IsServiceHost(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    std::string_view name = host, port;
    // A bracketed IPv6 literal is full of colons, so it has to be handled before the search for a
    // port colon below. For "[::1]:8080" the literal is "::1" and the rest ":8080", which must be
    // empty or a colon with a valid port.
    if (host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string literal(host.substr(1, close - 1));
        in6_addr address{};
        if (inet_pton(AF_INET6, literal.c_str(), &address) != 1) return false;
        std::string_view rest = host.substr(close + 1);
        if (rest.empty()) return true;
        return rest.front() == ':' && IsPort(rest.substr(1));
    }
    // The first colon splits name and port, so "host:80:90" leaves "80:90" as the port and fails,
    // and so does an IPv6 address written without brackets. "host:" fails as well, because an
    // empty port is no port.
    if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (!IsPort(port)) return false;
    }
    return IsHostName(name);
}

void VelkSDKNativeManager::SetIPAddress(const Json& content) {
    const Json& value = json::Member(content, "ip");
    // A value that is not a text becomes an empty one, which IsServiceHost rejects, so one branch
    // handles both cases.
    const std::string ip = value.is_string() ? value.get<std::string>() : std::string();
    if (!IsServiceHost(ip)) {
        // Only a host (and port) may go between the scheme and the path; the address in use
        // stays.
        VelkDebug::LogError("Ignored service address " + json::Compact(value).substr(0, 64) +
                            ": not a text holding a host name or address with an optional port");
        return;
    }
    VelkServiceSettings::set_prefix("https://" + ip + "/api/v1/users/");
    VelkServiceSettings::set_jobPrefix("https://" + ip + "/api/v1/jobs/");
}

void VelkSDKNativeManager::LoadViews(int index) {
    // Checked before anything is switched off, so a bad index leaves the visible view as it is.
    if (index < 0 || static_cast<size_t>(index) >= currentViews.size()) return;
    for (auto& view : currentViews)
        if (GameObject* go = view.get()) go->SetActive(false);
    if (GameObject* go = currentViews[static_cast<size_t>(index)].get()) go->SetActive(true);
}

// View 0 is customizing, view 1 serves both "record" and "video", and view 2 creates avatars. The
// delayed flag changes only the order of steps, such as whether the view is loaded before or after
// the scene type is set. "customize" has no test for the current scene and therefore initializes
// again on each request, whereas the other scenes return early when already active. An unknown
// scene does nothing here.
void VelkSDKNativeManager::SwitchByScene(const std::string& scene, const std::string& avatarId,
                                         bool delayed) {
    const std::string gender = _initialGender;
    if (scene == "customize" || scene == "customizenull") {
        Messenger::Broadcast(MessengerEvents::SWITCHSCENE);
        LoadViews(0);
        auto* custom = OnView<ICustomizeSceneManager>(currentViews, 0);
        if (!delayed) SetSceneType(SceneType::COUSTOM);
        if (custom) custom->Init(avatarId, gender);
        if (delayed) SetSceneType(SceneType::COUSTOM);
        if (custom) custom->custom = scene;
    } else if (scene == "record") {
        // On the delayed path the view is activated even if the scene type is already RECORD; only
        // the broadcast and the initialization are skipped then.
        if (delayed) LoadViews(1);
        if (CurrentSceneType() == SceneType::RECORD) return;
        Messenger::Broadcast(MessengerEvents::SWITCHSCENE);
        if (!delayed) LoadViews(1);
        SetSceneType(SceneType::RECORD);
        AvatarSession::SetAvatarID(avatarId);
        if (auto* record = OnView<IRecordController>(currentViews, 1))
            record->InitRecord();
        else
            VelkDebug::LogError("The record view has no record controller");
    } else if (scene == "video") {
        if (CurrentSceneType() == SceneType::OTHER) return;
        Messenger::Broadcast(MessengerEvents::SWITCHSCENE);
        LoadViews(1);
        SetSceneType(SceneType::OTHER);
        AvatarSession::SetAvatarID(avatarId);
        if (auto* record = OnView<IRecordController>(currentViews, 1))
            record->InitSamePanel();
        else
            VelkDebug::LogError("The record view has no record controller");
    } else if (scene == "init") {
        if (CurrentSceneType() == SceneType::INIT) return;
        Messenger::Broadcast(MessengerEvents::SWITCHSCENE);
        if (delayed) LoadViews(2);
        SetSceneType(SceneType::INIT);
        AvatarSession::SetAvatarID(avatarId);
        if (!delayed) LoadViews(2);
        if (auto* create = OnView<ICreateAvatarController>(currentViews, 2))
            create->Init(avatarId, gender);
    }
}

void VelkSDKNativeManager::FinishSwitch(const std::string& scene) {
    // "loading" has no branch in SwitchByScene; its whole effect is creating this object.
    if (scene == "loading") {
        if (!Resources::Instantiate(kInitGameObjectPath))
            VelkDebug::LogWarning(std::string("No built-in resource ") + kInitGameObjectPath);
    }
    // The gender serves one switch. Clearing it keeps a later delayed switch, which may come
    // without a new token message, from using an old value.
    _initialGender.clear();
    _hasInitialGender = false;
    _currentDate = Now();
}

void VelkSDKNativeManager::InitUniAppModules(const Json& content,
                                             const std::vector<Ref<GameObject>>& views) {
    // A request 0.4 seconds after the last completed switch is dropped, while one exactly 1 second
    // later passes. The clock restarts in FinishSwitch even for an unknown scene.
    if (Now() - _currentDate < kSwitchWindowSeconds) {
        log::Info("return");
        return;
    }
    currentViews = views;
    const std::string scene = json::Text(json::Member(content, "scene"));
    SwitchByScene(scene, json::Text(json::Member(content, "avatar_id")), false);
    FinishSwitch(scene);
}

// The arguments are taken by value because the task goes on after its caller has returned, when
// references to the caller's texts and views would dangle.
Task VelkSDKNativeManager::ShowIosTask(VelkSDKNativeManager* self, std::string scene,
                                       std::string avatarId, std::vector<Ref<GameObject>> views) {
    self->_stop = true;
    co_await WaitSeconds{0.3f};
    // The task ends with its owner, so `self` is alive here.
    self->_stop = false;
    self->currentViews = std::move(views);
    self->SwitchByScene(scene, avatarId, true);
    self->FinishSwitch(scene);
}

void VelkSDKNativeManager::ShowIos(const Json& content, const std::vector<Ref<GameObject>>& views) {
    // While one delayed switch is waiting, further requests are dropped rather than queued. This
    // path does not test the one-second window, but its FinishSwitch restarts it.
    if (_stop) return;
    StartCoroutine(this, ShowIosTask(this, json::Text(json::Member(content, "scene")),
                                     json::Text(json::Member(content, "avatar_id")), views));
}

void VelkSDKNativeManager::InitRealisticAvatar() {
    // One realistic avatar at a time: a new request replaces the last one, so repeated requests
    // do not pile up avatars (and their meshes) for the life of the scene. At once, not at the
    // end of the frame: host messages arrive between frames, and a burst of them would still
    // hold every avatar until the next one.
    if (GameObject* last = _realisticAvatar.get()) GameObject::DestroyImmediate(last);
    // Both references are cleared before loading, so a failure below leaves no avatar and later
    // generate commands do nothing.
    _realisticAvatar.reset();
    _avatarBehavior.reset();
    GameObject* go = Resources::Instantiate(kHostAvatarPath);
    if (!go) {
        VelkDebug::LogWarning(std::string("No preset model ") + kHostAvatarPath);
        return;
    }
    auto* avatar = go->GetComponentInChildren<IVelkAvatarBehavior>(true);
    if (!avatar) {
        VelkDebug::LogWarning(std::string("The preset model ") + kHostAvatarPath +
                              " has no avatar behaviour");
        return;
    }
    // Both signals are connected before the avatar is stored, so no generation started through
    // avatarBehavior() can end unheard.
    connections() +=
        avatar->OnGenerateAvatarSuccess.Connect(this, &VelkSDKNativeManager::OnGenerateSuccess);
    connections() +=
        avatar->OnGenerateAvatarFail.Connect(this, &VelkSDKNativeManager::OnGenerateFail);
    _avatarBehavior = avatar->AsComponent();
    _realisticAvatar = go;
}

void VelkSDKNativeManager::GenerateAvatar_ID(const Json& content) {
    if (IVelkAvatarBehavior* avatar = avatarBehavior())
        avatar->GenerateAvatar(json::Text(json::Member(content, "id")));
}

std::string SelfieFilePath(const std::string& location) {
    constexpr std::string_view kScheme = "file://";
    if (location.compare(0, kScheme.size(), kScheme) == 0) return location.substr(kScheme.size());
    return location;
}

std::string FileNamePart(const std::string& location) {
    // Either kind of slash separates, so "/tmp/a.jpg" gives "a.jpg". A location ending in a slash
    // gives an empty name.
    size_t slash = location.find_last_of("/\\");
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

namespace {
// Reads the selfie file; nothing (no bytes) when it is not a readable regular file or is larger
// than the limit.
std::vector<uint8_t> ReadSelfie(const std::string& path) {
    struct stat st {};
    // The file type is tested before opening because opening a named pipe could block the calling
    // thread.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string data;
    if (!ReadFile(path, data, VelkSDKNativeManager::kMaxSelfieBytes)) return {};
    return std::vector<uint8_t>(data.begin(), data.end());
}
}  // namespace

Task VelkSDKNativeManager::SelfieTask(VelkSDKNativeManager* self, std::string path) {
    // The read is synchronous (a local file) and completes on the next frame, as a platform
    // fetch would; the frame count stays the same on every run of a script.
    std::vector<uint8_t> bytes = ReadSelfie(SelfieFilePath(path));
    co_await NextFrame{};
    if (bytes.empty())
        VelkDebug::LogWarning("The selfie at " + path + " could not be read; sending no bytes");
    // The avatar is looked up after the wait, since another message may have replaced it in the
    // meantime. It is called even with no bytes, which leaves reporting the failure to the
    // avatar's own signals.
    if (IVelkAvatarBehavior* avatar = self->avatarBehavior())
        avatar->GenerateAvatar(bytes, FileNamePart(path));
}

void VelkSDKNativeManager::GenerateAvatar_Selfie(const Json& content) {
    StartCoroutine(this, SelfieTask(this, json::Text(json::Member(content, "path"))));
}

void VelkSDKNativeManager::OnGenerateSuccess(const std::string& avatarID) {
    log::Info("Generate success, avatar ID is " + avatarID);
    // VelkHostBridge connects to this signal in Awake and sends the text on to the host unchanged.
    OnProcessComplete.Invoke(
        VelkNativeJSONGenerator::GenerateJson(from_unity_generation_success, {{"id", avatarID}}));
}

void VelkSDKNativeManager::OnGenerateFail(const std::string& error) {
    log::Info("Generate failed, " + error);
    OnProcessComplete.Invoke(
        VelkNativeJSONGenerator::GenerateErrorJson(from_unity_generation_failed, "0", error));
}

namespace {
// Keeps the camera found last and searches the scene again only when the cached reference yields
// none. The cache holds a Component, so the interface pointer is cast across before it is stored.
ICameraController* FindCamera(Ref<Component>& cache) {
    if (auto* cam = dynamic_cast<ICameraController*>(cache.get())) return cam;
    auto* found = GameObject::FindObjectOfType<ICameraController>();
    cache = found ? dynamic_cast<Component*>(found) : nullptr;
    return found;
}
}  // namespace

void VelkSDKNativeManager::ZoomCamera(const Json& content) {
    if (ICameraController* cam = FindCamera(_cameraController))
        cam->Zoom(static_cast<float>(json::Float(json::Member(content, "scale"))));
}

void VelkSDKNativeManager::RotateCamera(const Json& content) {
    if (ICameraController* cam = FindCamera(_cameraController))
        cam->Rotate(static_cast<float>(json::Float(json::Member(content, "degree"))));
}

namespace {
// An animation name is a text; an absent one reads as empty. Numbers, objects and arrays are
// no names and would end up in file names as JSON.
bool ReadAnimName(const Json& element, std::string& name) {
    const Json& value = json::Member(element, "animName");
    if (!value.is_string() && !value.is_null()) {
        VelkDebug::LogError("Refused a GIF command: \"animName\" must be a text, not " +
                            json::Compact(value).substr(0, 64));
        return false;
    }
    name = json::Text(value);
    return true;
}
}  // namespace

void VelkSDKNativeManager::RecordGif(const Json& content) {
    std::string name;
    if (!ReadAnimName(content, name)) return;
    auto* recorder = GameObject::FindObjectOfType<IGifRecorderManager>();
    if (!recorder) {
        VelkDebug::LogWarning("No GIF recorder manager in the scene");
        return;
    }
    recorder->StartRecordGif(name);
}

void VelkSDKNativeManager::RecordGifList(const Json& content) {
    const Json& names = json::Member(content, "animNames");
    // A missing or non-array "animNames" ends the command quietly, whereas an empty array goes on
    // and reaches the recorder as an empty list.
    if (!names.is_array()) return;
    std::vector<std::string> list;
    list.reserve(names.size());
    for (const auto& element : names) {
        std::string name;
        if (!ReadAnimName(element, name)) return;  // the whole list: no half recordings
        list.push_back(std::move(name));
    }
    auto* recorder = GameObject::FindObjectOfType<IGifRecorderManager>();
    if (!recorder) {
        VelkDebug::LogWarning("No GIF recorder manager in the scene");
        return;
    }
    recorder->StartRecordGifList(list);
}

}  // namespace velk
