#include "RecordLinks.h"

#include <openssl/evp.h>

#include <optional>

#include "velk/bridge/VelkDebug.h"
#include "velk/frame/Dispatcher.h"

namespace velk::record_links {

namespace {
std::optional<ItemData>& CurrentData() {
    static std::optional<ItemData> data;
    return data;
}
}  // namespace

void UploadRecording(const std::string& path, UploadResult result) {
    // No upload manager in this build: the recording stays on the device and the caller goes
    // on as after a failed upload.
    VelkDebug::LogError("PutObject Error:no upload manager for " + path, DebugSource::App);
    Dispatcher::Post([result = std::move(result)] {
        if (result) result(false, "", "");
    });
}

void SetCurrentData(const ItemData& item) { CurrentData() = item; }

std::string Md5Of16(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1 || size != 16) return {};
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 4; i < 12; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

std::string RecordBackgroundPictureName() { return {}; }
bool RecordBackgroundHasPicture() { return false; }

bool EncodeGifFile(const GifFrames& frames, const std::string& path, std::string* error) {
    (void)frames;
    (void)path;
    if (error) *error = "no GIF encoder in this build";
    return false;
}

}  // namespace velk::record_links
