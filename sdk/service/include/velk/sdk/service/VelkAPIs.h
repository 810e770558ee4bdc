#pragma once
// The API classes the rest of the program calls. Each call: make an API object with
// std::make_shared, subscribe its events, call one operation. The object stays alive until its
// call has delivered; failure events carry the reply text or the error JSON (the result poll
// carries the error text itself).
#include <functional>
#include <memory>
#include <string>

#include "velk/events/Delegate.h"
#include "velk/sdk/service/Results.h"

namespace VelkSDK {

enum class ResultTokenType : int { AVATAR = 0, TTS = 1 };

/// Where the photo and record task requests read the current avatar id from (the app layer's
/// upload manager installs its own); by default `currentAvatarId`.
struct VelkTaskContext {
    static inline std::string currentAvatarId;
    static inline std::function<std::string()> avatarIdSource;
    static std::string AvatarID() { return avatarIdSource ? avatarIdSource() : currentAvatarId; }
};

using VelkErrorEvent = velk::Delegate<void(const std::string& error)>;
using VelkAvatarEvent =
    velk::Delegate<void(int id, const std::string& url, const std::string& profile)>;

class VelkGenerateAvatarAPI : public std::enable_shared_from_this<VelkGenerateAvatarAPI> {
public:
    velk::Delegate<void(const std::string& id)> OnGenerateAvatarSuccess;
    VelkErrorEvent OnGenerateAvatarError;
    void GenerateAvatar(const std::string& img, const std::string& img_name);
};

class VelkGetAvatarByIdAPI : public std::enable_shared_from_this<VelkGetAvatarByIdAPI> {
public:
    VelkAvatarEvent OnGetAvatarByIdSuccess;
    VelkErrorEvent OnGetAvatarByIdError;
    void GetAvatarById(const std::string& id);
};

class VelkGetLatestAvatarAPI : public std::enable_shared_from_this<VelkGetLatestAvatarAPI> {
public:
    VelkAvatarEvent OnGetLatestAvatarSuccess;
    VelkErrorEvent OnGetLatestAvatarError;
    void GetLatestAvatar();
};

class VelkGetPhotoAPI : public std::enable_shared_from_this<VelkGetPhotoAPI> {
public:
    velk::Delegate<void(int id, const std::string& bgm, const std::string& taskId,
                        const std::string& data)>
        OnGetPhotoSuccess;
    VelkErrorEvent OnGetPhotoError;
    void GetPhotoAvatar();
};

class VelkGetRecordAvatarAPI : public std::enable_shared_from_this<VelkGetRecordAvatarAPI> {
public:
    velk::Delegate<void(int id, const std::string& taskData)> OnGetRecordAvatarSuccess;
    VelkErrorEvent OnGetRecordAvatarError;
    void GetRecordAvatar();
};

class VelkGetResultAPI : public std::enable_shared_from_this<VelkGetResultAPI> {
public:
    velk::Delegate<void(const GetResultResult& result)> OnGetResultSuccess;
    velk::Delegate<void(const std::string& progress)> OnGetResultInProgress;
    VelkErrorEvent OnGetResultFail;
    /// The poll failed in transport (the service did not answer): the job may well go on.
    /// Raised instead of OnGetResultFail when someone listens.
    VelkErrorEvent OnGetResultUnreachable;
    void GetResult(ResultTokenType type, const std::string& id);
};

class VelkTextToSpeechAPI : public std::enable_shared_from_this<VelkTextToSpeechAPI> {
public:
    velk::Delegate<void(const std::string& id)> OnTextToSpeechSuccess;
    VelkErrorEvent OnTextToSpeechError;
    void TextToSpeech(const std::string& language, const std::string& modelId,
                      const std::string& text);
};

class VelkUpdateProfileAPI : public std::enable_shared_from_this<VelkUpdateProfileAPI> {
public:
    velk::Delegate<void()> OnUpdateProfileSuccess;
    VelkErrorEvent OnUpdateProfileError;
    /// A profile text that is no JSON is not sent: OnUpdateProfileError follows at once with the
    /// error JSON of "unity_get_current_profile_parse_error".
    void UpdateProfile(int id, const std::string& profile);
};

class VelkAPI : public std::enable_shared_from_this<VelkAPI> {
public:
    VelkAvatarEvent OnSuccess;
    VelkErrorEvent OnError;
    /// The avatar list; `id` is not sent.
    void GetAvatar(const std::string& id);
};

}  // namespace VelkSDK
