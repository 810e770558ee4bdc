/*
 * Expands one macro into a small stateless class per backend call, each answering only which verb
 * and which URL its base class should use. The URL carries no query: callers append that as a
 * suffix. Since no class caches the URL, changed prefixes or backend bases take effect at the next
 * call.
 */
#pragma once
// The endpoints: each knows its HTTP method and its URL, computed from VelkRestAPI at call time.
#include "velk/sdk/service/IVelkSdkServiceBase.h"
#include "velk/sdk/service/VelkRestAPI.h"

namespace VelkSDK {

#define VELK_SERVICE(NAME, METHOD, URL)                                                       \
    class NAME final : public IVelkSdkServiceBase {                                           \
    public:                                                                                   \
        VelkSdkServiceMethod Method() const override { return VelkSdkServiceMethod::METHOD; } \
        std::string Url() const override { return URL; }                                      \
    };

// The prefixes already end in a slash, so names follow directly, while the task backend base has
// its trailing slashes stripped and needs the leading one.
VELK_SERVICE(VelkGenerateAvatarService, POST, VelkRestAPI::jobPrefix + "generateAvatar")
VELK_SERVICE(VelkGetAvatarByIdService, GET, VelkRestAPI::prefix + "getAvatarById")
VELK_SERVICE(VelkGetLatestAvatarService, GET, VelkRestAPI::prefix + "getLatestAvatar")
VELK_SERVICE(VelkGetPhotoService, POST, VelkRestAPI::taskBackendBase + "/api1/Task/getTask")
VELK_SERVICE(VelkGetRecordAvatarService, POST, VelkRestAPI::taskBackendBase + "/api1/Task/getTask")
VELK_SERVICE(VelkGetResultService, GET, VelkRestAPI::jobPrefix + "getResult")
VELK_SERVICE(VelkTextToSpeechService, POST, VelkRestAPI::prefix + "textToSpeech")
VELK_SERVICE(VelkUpdateProfileService, POST, VelkRestAPI::prefix + "saveAvatarProfile")
VELK_SERVICE(Api, GET, VelkRestAPI::prefix + "getAvatars")

#undef VELK_SERVICE

}  // namespace VelkSDK
