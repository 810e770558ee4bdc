#pragma once
// The host's GIF commands and the GIF list file. "Record a GIF" plays the animation on the
// current avatar; "record a list of GIFs" opens the list panel, which records every name not
// yet recorded for the avatar's current look. The list file "gif.json" in the GIF folder keeps,
// per animation name, the GIF recorded for it and the look hash it was recorded with.
#include <optional>
#include <string>
#include <vector>

#include "velk/bridge/Controllers.h"
#include "velk/core/Core.h"

namespace velk {

/// One entry of the GIF list file.
struct AnimGifData {
    std::string AnimName;
    std::string GifPath;
    std::string md5;
};

/// Declared with the recording progress fields; no behaviour.
struct UniRecordProgress {
    int TotalCount = 0;
    std::string ProgressAction;
};

class UniAnimGifRecorderMgr final : public Cloneable<UniAnimGifRecorderMgr>,
                                    public IGifRecorderManager {
public:
    /// The manager in the scene, else a new object "UniAnimGifRecorderMgr" kept across loads.
    static UniAnimGifRecorderMgr* Instance();

    void Awake() override;

    void StartRecordGif(const std::string& animName) override;
    void StartRecordGifList(const std::vector<std::string>& animNameList) override;
    /// Plays `animName` on the current avatar (no GIF is recorded).
    void OnStartRecordGif(const std::string& animName);
    /// Opens the single GIF panel for one animation of the current avatar.
    void DoRecorderGif(const std::string& animName);

    /// The look hash of the current avatar: its profile plus the background picture's name.
    static std::string GetProfileMd5();
    /// Whether a GIF of `animName` exists for the current look.
    static bool IsGifAlreadyExist(const std::string& animName);
    /// Notes the GIF of `animName` in the list file (replacing and deleting an older one).
    static void SaveToJson(const std::string& animPath, const std::string& animName,
                           const std::string& md5);
    /// The list file's entries in file order, one per name; none when the file is missing.
    static std::optional<std::vector<AnimGifData>> GetJsonDic();
    /// The list file text of `dic` ("md5" written as "" when empty).
    static std::string GetDicJson(const std::vector<AnimGifData>& dic);
    static std::string GetJsonPath();

private:
    static inline Ref<UniAnimGifRecorderMgr> _instance;
};

}  // namespace velk
