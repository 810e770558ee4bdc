// Service replies are untrusted: every result record parses the same reply text, with and
// without an error text, and the error-code reader scans it.
#include <cstdint>
#include <optional>
#include <string>

#include "velk/sdk/service/Results.h"
#include "velk/sdk/service/WebUtils.h"

namespace {
template <class R>
void Feed(const std::string& text, const std::optional<std::string>& error) {
    R r;
    r.HandleResult(text, error);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)VelkSDK::WebUtils::ParseErrorCode(text);
    for (const std::optional<std::string>& error :
         {std::optional<std::string>{}, std::optional<std::string>{"Request timeout"}}) {
        Feed<VelkSDK::GenerateAvatarResult>(text, error);
        Feed<VelkSDK::GetAvatarByIdResult>(text, error);
        Feed<VelkSDK::GetLatestAvatarResult>(text, error);
        Feed<VelkSDK::GetPhotoResult>(text, error);
        Feed<VelkSDK::GetRecordAvatarResult>(text, error);
        Feed<VelkSDK::GetResultResult>(text, error);
        Feed<VelkSDK::TextToSpeechResult>(text, error);
        Feed<VelkSDK::UpdateProfileResult>(text, error);
        Feed<VelkSDK::GetAvatarResult>(text, error);
        Feed<VelkSDK::BasicResult>(text, error);
    }
    return 0;
}
