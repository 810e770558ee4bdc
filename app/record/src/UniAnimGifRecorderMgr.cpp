/*
 * Decides whether an animation's GIF must be recorded again and opens the panels that record it. A
 * JSON list in the GIF folder ties each animation name to a file path and to a hash of the avatar
 * profile plus the background picture name. IsGifAlreadyExist reads that list and compares the
 * stored hash with the current one, while SaveToJson reads it, changes one entry and writes the
 * whole list back. No list is kept in memory, so each query parses the file again.
 */
#include "velk/app/record/UniAnimGifRecorderMgr.h"

#include <filesystem>
#include <sstream>

#include "RecordLinks.h"
#include "velk/app/record/UniGifRecorder.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/json/Json.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"

namespace velk {

namespace fs = std::filesystem;
using VelkSDK::VelkAvatarBehavior;

namespace {

// 4 shifted left by 20 is 4,194,304 bytes (4 MiB), the limit handed to ReadFile for the list.
constexpr size_t kMaxListBytes = 4u << 20;

VelkAvatarBehavior* CurrentAvatar() {
    UniAvatarManager* manager = UniAvatarManager::Instance();
    // A dynamic_cast of null gives null, so one test by the caller covers a missing manager, a
    // missing avatar and an avatar of another type.
    return dynamic_cast<VelkAvatarBehavior*>(manager ? manager->avatar() : nullptr);
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    // The space goes in front of each name but the first, so "a" and "b" give "a b" and an empty
    // list gives "".
    for (size_t i = 0; i < names.size(); ++i) out += (i ? " " : "") + names[i];
    return out;
}

// A GIF path from the list file names a file in the GIF folder; anything else is never
// touched (the list file is data, not a licence to delete elsewhere).
bool InsideGifFolder(const std::string& path) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(UniGifRecorder::GifDirectory(), ec);
    if (ec) return false;
    const fs::path file = fs::weakly_canonical(path, ec);
    if (ec) return false;
    // Both paths are resolved first, so ".." and symbolic links cannot disguise the location:
    // "<folder>/../a.gif" has another parent and is refused. Only direct children pass, not files
    // in subfolders. A path that cannot be resolved counts as outside.
    return file.parent_path() == folder;
}

}  // namespace

UniAnimGifRecorderMgr* UniAnimGifRecorderMgr::Instance() {
    if (UniAnimGifRecorderMgr* m = _instance.get()) return m;
    // The search includes inactive objects, so a manager placed in a switched-off part of the
    // scene is reused and no second one is created.
    if (auto* found = GameObject::FindObjectOfType<UniAnimGifRecorderMgr>(true)) {
        _instance = found;
        return found;
    }
    GameObject* go = GameObject::Create("UniAnimGifRecorderMgr");
    // The created object survives scene changes, so later callers keep getting the same manager.
    SceneManager::DontDestroyOnLoad(go);
    _instance = go->AddComponent<UniAnimGifRecorderMgr>();
    return _instance.get();
}

void UniAnimGifRecorderMgr::Awake() {
    // The first instance to wake stays the shared one; a later one does not replace it.
    if (!_instance.get()) _instance = this;
}

void UniAnimGifRecorderMgr::StartRecordGif(const std::string& animName) {
    OnStartRecordGif(animName);
}

void UniAnimGifRecorderMgr::OnStartRecordGif(const std::string& animName) {
    VelkDebug::Log("OnStartRecordGif " + animName, DebugSource::App);
    VelkAvatarBehavior* avatar = CurrentAvatar();
    if (!avatar) {
        VelkDebug::LogError("OnStartRecordGif velkAvatar is null.", DebugSource::App);
        return;
    }
    if (!avatar->PlayAnimation(animName))
        VelkDebug::LogError("OnStartRecordGif PlayAnimation:" + animName + " failed.",
                            DebugSource::App);
}

void UniAnimGifRecorderMgr::DoRecorderGif(const std::string& animName) {
    VelkAvatarBehavior* avatar = CurrentAvatar();
    // Without an avatar the duration is 0 and the panel is still shown, so the panel has to cope
    // with that value.
    const float duration = avatar ? avatar->GetAnimationDuration(animName) : 0.0f;
    const std::string md5 = GetProfileMd5();
    std::ostringstream line;
    line << "animName:" << animName << " animDuration:" << duration << " md5:" << md5;
    VelkDebug::Log(line.str(), DebugSource::App);
    // The panel receives its arguments by position and exact type: a float duration, then the
    // animation name and the hash as std::string. Changing the order or a type here means changing
    // the code that unpacks them.
    UIManager::Instance()->Show(UIPanelType::UI_Loading_Gif,
                                std::any(std::vector<std::any>{duration, animName, md5}));
}

void UniAnimGifRecorderMgr::StartRecordGifList(const std::vector<std::string>& animNameList) {
    VelkDebug::Log("StartRecordGifList " + Joined(animNameList), DebugSource::App);
    UIManager::Instance()->Show(UIPanelType::UI_Loading_Gif_List, std::any(animNameList));
}

std::string UniAnimGifRecorderMgr::GetProfileMd5() {
    std::string text = VelkSDK::VelkAvatarProfileUtil::GetCurrentProfile(CurrentAvatar());
    // The picture name is part of the hashed text, so choosing another picture makes GIFs recorded
    // over the old one count as outdated. A plain colour adds an empty string.
    text += record_links::RecordBackgroundPictureName();
    return record_links::Md5Of16(text);
}

std::string UniAnimGifRecorderMgr::GetJsonPath() {
    return UniGifRecorder::GifDirectory() + "/gif.json";
}

// Gives nullopt when no list file is found, and an empty list when the file is there but cannot be
// read or is not a JSON array. Names in the result are unique, which lets the other methods stop
// at the first match or update a single entry.
std::optional<std::vector<AnimGifData>> UniAnimGifRecorderMgr::GetJsonDic() {
    const std::string path = GetJsonPath();
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    std::vector<AnimGifData> entries;
    std::string text;
    if (!ReadFile(path, text, kMaxListBytes)) {
        VelkDebug::LogError("The GIF list file " + path + " could not be read", DebugSource::App);
        return entries;
    }
    std::string error;
    auto parsed = json::Parse(text, &error);
    if (!parsed || !parsed->is_array()) {
        VelkDebug::LogError("The GIF list file " + path + " is not a JSON array" +
                                (error.empty() ? "" : ": " + error),
                            DebugSource::App);
        return entries;
    }
    for (const Json& item : *parsed) {
        AnimGifData entry{json::Text(json::Member(item, "AnimName")),
                          json::Text(json::Member(item, "GifPath")),
                          json::Text(json::Member(item, "md5"))};
        bool replaced = false;
        // A duplicate takes over the slot of the earlier entry: A, B, A' is returned as A', B. The
        // scan is linear for each item, so the cost grows with the square of the list length.
        for (AnimGifData& have : entries)
            if (have.AnimName == entry.AnimName) {
                have = entry;  // a later duplicate wins, as in a keyed table
                replaced = true;
            }
        if (!replaced) entries.push_back(std::move(entry));
    }
    return entries;
}

// The keys written here must stay the same as those GetJsonDic reads, or saved entries would come
// back without their values. The order of the entries is kept.
std::string UniAnimGifRecorderMgr::GetDicJson(const std::vector<AnimGifData>& dic) {
    Json array = Json::array();
    for (const AnimGifData& entry : dic)
        array.push_back(
            Json{{"AnimName", entry.AnimName}, {"GifPath", entry.GifPath}, {"md5", entry.md5}});
    return json::Pretty(array, 2);
}

bool UniAnimGifRecorderMgr::IsGifAlreadyExist(const std::string& animName) {
    auto dic = GetJsonDic();
    if (!dic) return false;
    for (const AnimGifData& entry : *dic) {
        if (entry.AnimName != animName) continue;
        std::error_code ec;
        const bool exists = !entry.GifPath.empty() && fs::exists(entry.GifPath, ec);
        VelkDebug::Log("GetFileNameWithoutExtension:" + fs::path(entry.GifPath).stem().string() +
                           " isExists:" + (exists ? "True" : "False"),
                       DebugSource::App);
        // The file must exist and must show the present look. The hash is computed only when the
        // file exists, since && stops at the first false operand.
        return exists && entry.md5 == GetProfileMd5();
    }
    return false;
}

void UniAnimGifRecorderMgr::SaveToJson(const std::string& animPath, const std::string& animName,
                                       const std::string& md5) {
    std::vector<AnimGifData> entries;
    if (auto dic = GetJsonDic()) {
        entries = std::move(*dic);
        bool known = false;
        for (AnimGifData& entry : entries) {
            if (entry.AnimName != animName) continue;
            known = true;
            // The old file is removed only when the path differs; with an equal path the removal
            // would delete the very GIF being registered.
            if (entry.GifPath != animPath) {
                std::error_code ec;
                if (!entry.GifPath.empty() && InsideGifFolder(entry.GifPath))
                    fs::remove(entry.GifPath, ec);
                entry.GifPath = animPath;
                entry.md5 = md5;
            }
        }
        if (!known) entries.push_back({animName, animPath, md5});
    } else {
        entries.push_back({animName, animPath, md5});
    }
    std::error_code ec;
    // The folder may not exist before the first save, and the list file needs it. An error here is
    // not reported by itself but shows up as the failed write below.
    fs::create_directories(UniGifRecorder::GifDirectory(), ec);
    if (!WriteFileAtomic(GetJsonPath(), GetDicJson(entries)))
        VelkDebug::LogError("The GIF list file " + GetJsonPath() + " could not be written",
                            DebugSource::App);
}

}  // namespace velk
