/*
 * Turns app-level calls into service requests and their typed results into success or failure
 * events. A method gathers its form, query or JSON body, adds a token from VelkRestAPI where the
 * endpoint takes one, and hands a new service object a callback that raises the events. Most
 * callbacks test for an error first through one shared helper, while result polling sorts its
 * outcomes itself. Subscribe before calling, since a profile that cannot be parsed is reported
 * before the call returns.
 */
#include "velk/sdk/service/VelkAPIs.h"

#include "velk/base/VelkDebug.h"
#include "velk/json/Json.h"
#include "velk/net/HttpRequest.h"
#include "velk/sdk/service/VelkServices.h"
#include "velk/sdk/service/WebUtils.h"
#include "velk/text/PercentEncoding.h"

namespace VelkSDK {

using velk::DebugSource;
using velk::Json;
using velk::VelkDebug;
namespace json = velk::json;

namespace {

VelkHeaders TokenHeader(const std::string& token) {
    return VelkHeaders{{"x-app-token", token}};
}

VelkHeaders JsonHeaders(const std::string& token) {
    return VelkHeaders{{"x-app-token", token}, {"Content-Type", "application/json"}};
}

// Only the id is encoded; `name` goes in as it stands and must already be fit for a URL. The pair
// "biz_id" and "42" gives "?biz_id=42".
std::string IdQuery(const char* name, const std::string& id) {
    return std::string("?") + name + "=" + velk::text::PercentEncode(id);
}

// Step 1 of every API callback: a result with an error raises the failure event with the raw
// result. Returns whether it did. `classFile` names the API class in the log line.
template <class R>
bool Failed(const R& result, const VelkErrorEvent& failure, const char* classFile) {
    // False lets the caller go on to the result's fields; true tells it to stop, so that success
    // and failure are not both raised.
    if (!result.Error()) return false;
    VelkDebug::LogError("[VeLK-API] error: " + *result.Error(), DebugSource::SDK, false, classFile);
    failure(result.RawResult().value_or(std::string()));
    return true;
}

template <class S>
std::shared_ptr<S> NewService() {
    // The callers keep no reference: their pointer is gone once the StartRequest statement ends,
    // so a service with work pending has to be kept alive by something other than this code.
    return std::make_shared<S>();
}

}  // namespace

void VelkGenerateAvatarAPI::GenerateAvatar(const std::string& img, const std::string& img_name) {
    VelkForm form;
    form.AddBinaryData("inputFile", img, img_name, "image/jpg");
    // The captured shared pointer keeps this object alive until the callback is released, which a
    // plain `this` would not do. It requires that a shared pointer already owns the object.
    auto self = shared_from_this();
    NewService<VelkGenerateAvatarService>()->StartRequest<GenerateAvatarResult>(
        [self](GenerateAvatarResult& r) {
            if (Failed(r, self->OnGenerateAvatarError, "VelkGenerateAvatarAPI.cpp")) return;
            self->OnGenerateAvatarSuccess(r.Id);
        },
        "", TokenHeader(VelkRestAPI::avatarToken), std::move(form));
}

void VelkGetAvatarByIdAPI::GetAvatarById(const std::string& id) {
    auto self = shared_from_this();
    NewService<VelkGetAvatarByIdService>()->StartRequest<GetAvatarByIdResult>(
        [self](GetAvatarByIdResult& r) {
            if (Failed(r, self->OnGetAvatarByIdError, "VelkGetAvatarByIdAPI.cpp")) return;
            // A result without a zipUrl still counts as success; the subscriber gets an empty URL
            // and has to test for it.
            self->OnGetAvatarByIdSuccess(r.avatarId, r.zipUrl.value_or(""), r.avatarProfile);
        },
        IdQuery("avatar_id", id), TokenHeader(VelkRestAPI::avatarToken));
}

void VelkGetLatestAvatarAPI::GetLatestAvatar() {
    auto self = shared_from_this();
    NewService<VelkGetLatestAvatarService>()->StartRequest<GetLatestAvatarResult>(
        [self](GetLatestAvatarResult& r) {
            if (Failed(r, self->OnGetLatestAvatarError, "VelkGetLatestAvatarAPI.cpp")) return;
            self->OnGetLatestAvatarSuccess(r.avatarId, r.zipUrl.value_or(""), r.avatarProfile);
        },
        "", TokenHeader(VelkRestAPI::avatarToken));
}

void VelkGetPhotoAPI::GetPhotoAvatar() {
    VelkForm form;
    // The avatar id is read from VelkTaskContext now, not when the reply arrives, so the context
    // must be set before the call.
    form.AddField("avatar_id", VelkTaskContext::AvatarID());
    auto self = shared_from_this();
    NewService<VelkGetPhotoService>()->StartRequest<GetPhotoResult>(
        [self](GetPhotoResult& r) {
            if (Failed(r, self->OnGetPhotoError, "VelkGetPhotoAPI.cpp")) return;
            self->OnGetPhotoSuccess(r.avatarId, r.bgm, r.taskId, r.photo_data);
        },
        "", std::nullopt, std::move(form));
}

void VelkGetRecordAvatarAPI::GetRecordAvatar() {
    VelkForm form;
    form.AddField("avatar_id", VelkTaskContext::AvatarID());
    auto self = shared_from_this();
    NewService<VelkGetRecordAvatarService>()->StartRequest<GetRecordAvatarResult>(
        [self](GetRecordAvatarResult& r) {
            if (Failed(r, self->OnGetRecordAvatarError, "VelkGetRecordAvatarAPI.cpp")) return;
            self->OnGetRecordAvatarSuccess(r.avatarId, r.task_data);
        },
        "", std::nullopt, std::move(form));
}

void VelkGetResultAPI::GetResult(ResultTokenType type, const std::string& id) {
    // Any type other than AVATAR uses the speech token. The reference is read only before
    // GetResult returns, when TokenHeader copies the text.
    const std::string& token =
        type == ResultTokenType::AVATAR ? VelkRestAPI::avatarToken : VelkRestAPI::ttsToken;
    auto self = shared_from_this();
    NewService<VelkGetResultService>()->StartRequest<GetResultResult>(
        [self](GetResultResult& r) {
            // A transport failure says nothing about the job itself, so it has its own event.
            // Without a subscriber there, the next branch reports it as a plain failure and it is
            // not lost.
            if (r.Error() && r.transportFailure && !self->OnGetResultUnreachable.Empty()) {
                self->OnGetResultUnreachable(*r.Error());
            } else if (r.Error()) {
                self->OnGetResultFail(*r.Error());
            } else if (r.Status.find("success") != std::string::npos) {
                // A case-sensitive search within the status, so "success" and "job success" both
                // match. Whatever does not match, an empty status included, is reported as still
                // in progress.
                self->OnGetResultSuccess(r);
            } else {
                self->OnGetResultInProgress(r.Progress);
            }
        },
        IdQuery("biz_id", id), TokenHeader(token));
}

void VelkTextToSpeechAPI::TextToSpeech(const std::string& language, const std::string& modelId,
                                       const std::string& text) {
    Json body = Json::object();
    body["language"] = language;
    body["speaker_model_id"] = modelId;
    body["text"] = text;
    auto self = shared_from_this();
    NewService<VelkTextToSpeechService>()->StartRequest<TextToSpeechResult>(
        [self](TextToSpeechResult& r) {
            if (Failed(r, self->OnTextToSpeechError, "VelkTextToSpeechAPI.cpp")) return;
            self->OnTextToSpeechSuccess(r.Id);
        },
        "", JsonHeaders(VelkRestAPI::ttsToken), std::nullopt, json::Compact(body));
}

// The profile is parsed first so that it is nested as JSON rather than sent as a quoted text: id 7
// with {"a":1} sends {"avatar_id":7,"profile":{"a":1}}.
void VelkUpdateProfileAPI::UpdateProfile(int id, const std::string& profile) {
    std::string why;
    auto parsed = json::Parse(profile, &why);
    if (!parsed) {
        VelkDebug::LogError("[VeLK-API] error: profile is no JSON: " + why, DebugSource::SDK, false,
                            "VelkUpdateProfileAPI.cpp");
        // Raised straight from the call with error JSON built here; no request is started.
        OnUpdateProfileError(
            WebUtils::FormatErrorCode(ErrorCode::unity_get_current_profile_parse_error));
        return;
    }
    Json body = Json::object();
    body["avatar_id"] = id;
    body["profile"] = std::move(*parsed);
    auto self = shared_from_this();
    NewService<VelkUpdateProfileService>()->StartRequest<UpdateProfileResult>(
        [self](UpdateProfileResult& r) {
            if (Failed(r, self->OnUpdateProfileError, "VelkUpdateProfileAPI.cpp")) return;
            if (r.status != "success") {
                VelkDebug::LogWarning("[VeLK-API] error: " + r.status, DebugSource::SDK, false,
                                      "VelkUpdateProfileAPI.cpp");
                // The subscriber gets the bare status text here, while Failed passes the raw
                // result, so a handler has to cope with both forms.
                self->OnUpdateProfileError(r.status);
                return;
            }
            self->OnUpdateProfileSuccess();
        },
        "", JsonHeaders(VelkRestAPI::avatarToken), std::nullopt, json::Compact(body));
}

void VelkAPI::GetAvatar(const std::string& id) {
    (void)id;  // the avatar list takes no id
    auto self = shared_from_this();
    NewService<Api>()->StartRequest<GetAvatarResult>(
        [self](GetAvatarResult& r) {
            if (Failed(r, self->OnError, "VelkAPI.cpp")) return;
            self->OnSuccess(r.avatarId, r.zipUrl, r.avatarProfile);
        },
        "", TokenHeader(VelkRestAPI::avatarToken));
}

}  // namespace VelkSDK
