#include "velk/app/record/UniUtils.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "velk/audio/AudioClip.h"
#include "velk/audio/AudioMixer.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/core/Resources.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/PendingWork.h"
#include "velk/net/HttpRequest.h"
#include "velk/render/Texture.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/storage/Digest.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// Files of the read-only data folder are small assets; a larger one is no such asset.
constexpr size_t kMaxLoadBytes = size_t{256} << 20;

// Writes one code point as one to four bytes, six bits in each byte after the first. U+20AC takes
// the three-byte branch and becomes E2 82 AC. Nothing is checked here: the caller must pass at
// most 0x10FFFF and replace surrogates beforehand, as Unicode2String does.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-8 → code points; malformed bytes read as U+FFFD one byte at a time.
std::vector<uint32_t> DecodeUtf8(const std::string& s) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // The high bits of the first byte give the length: 110 for two bytes, 1110 for three,
        // 11110 for four. Anything else, such as a stray continuation byte, gets 0 and is rejected
        // below.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // A sequence cut off by the end of the string is malformed, and this test also keeps the
        // loop below from reading past the end.
        bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((c >> 6) != 2) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Well-formed bits can still be invalid: overlong forms, values above 0x10FFFF and
        // surrogates. C0 80 decodes to 0, which is below 0x80, so it is refused and yields two
        // U+FFFD.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                   (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            // Stepping one byte, not the claimed length, keeps valid text that follows a broken
            // sequence: E2 82 41 gives U+FFFD twice and then "A".
            ++i;
        } else {
            out.push_back(cp);
            i += static_cast<size_t>(len);
        }
    }
    return out;
}

// Accepts both letter cases; -1 marks a character that is no hex digit, which makes readUnit below
// refuse the escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// An empty file and a failed read both return an empty string; only the log tells them apart.
std::string UniUtils::ReadTextFile(const std::string& filePath) {
    std::string text;
    std::error_code ec;
    if (!fs::is_regular_file(filePath, ec)) {
        VelkDebug::LogError("ReadTextFile Error:Could not find file \"" + filePath + "\"",
                            DebugSource::App);
        return {};
    }
    if (!ReadFile(filePath, text)) {
        VelkDebug::LogError("ReadTextFile Error:Cannot read file \"" + filePath + "\"",
                            DebugSource::App);
        return {};
    }
    return text;
}

bool UniUtils::WriteToFile(const std::string& content, const std::string& filePath) {
    if (!WriteFileAtomic(filePath, content)) {
        VelkDebug::LogError("WriteToFile Error:Cannot write file \"" + filePath + "\"",
                            DebugSource::App);
        return false;
    }
    return true;
}

// Removes regular files only, so a directory is left alone. A missing file or a failed removal
// passes silently, because the error code is not reported.
void UniUtils::DeleteFile(const std::string& filePath) {
    std::error_code ec;
    if (fs::is_regular_file(filePath, ec)) fs::remove(filePath, ec);
}

std::string UniUtils::GetStreamingUrl(const std::string& filePath) {
    fs::path relative = fs::path(filePath).lexically_normal();
    // Normalizing first makes this test sufficient for dotted paths: "a/../b" becomes "b" and is
    // accepted, while "a/../../b" becomes "../b" and is refused. The empty check must come first,
    // since an empty path has no first element to dereference.
    if (filePath.empty() || relative.is_absolute() || *relative.begin() == "..") return {};
    fs::path base = fs::absolute(AppPaths::ContentDirectory());
    return "file://" + (base / relative).lexically_normal().string();
}

// Splits the single result of the other overload into two callbacks. Either may be null, and a
// failure is logged even when nobody listens for it.
void UniUtils::LoadRequest(const std::string& filePath, LoadCallback onSuccessCallback,
                           std::function<void(const std::string&)> onFailedCallback) {
    LoadRequest(filePath, [onSuccessCallback = std::move(onSuccessCallback),
                           onFailedCallback = std::move(onFailedCallback)](const LoadResult& r) {
        if (r.ok) {
            if (onSuccessCallback) onSuccessCallback(r);
            return;
        }
        VelkDebug::LogError("url:" + r.url + " error:" + r.error, DebugSource::App);
        if (onFailedCallback) onFailedCallback(r.error);
    });
}

void UniUtils::LoadRequest(const std::string& filePath, LoadCallback onFinished) {
    LoadResult result;
    result.url = GetStreamingUrl(filePath);
    VelkDebug::Log("[LoadRequest] AbsoluteUri: " + result.url, DebugSource::App);
    if (result.url.empty()) {
        // The refused path stands in for the empty address, so a caller that logs the url still
        // sees what was asked for.
        result.url = filePath;
        result.error = "the path leaves the data folder";
    } else {
        const std::string path = result.url.substr(7);  // after "file://"
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            result.error = "Cannot connect to destination host";
        else if (!ReadFile(path, result.bytes, kMaxLoadBytes))
            result.error = "Cannot read the file";
        else
            result.ok = true;
    }
    // Finishes in a later frame, as a download would.
    Dispatcher::Post([result = std::move(result), onFinished = std::move(onFinished)] {
        if (onFinished) onFinished(result);
    });
}

// The picture is decoded inside the completion of LoadRequest, thus also after the call has
// returned. The result is copied because it arrives const; a decoding failure turns a successful
// read into ok == false, and the bytes stay in the result either way.
void UniUtils::LoadTextureRequest(const std::string& filePath, LoadCallback onFinished) {
    LoadRequest(filePath, [onFinished = std::move(onFinished)](const LoadResult& loaded) {
        LoadResult result = loaded;
        if (result.ok) {
            auto texture = std::make_shared<Texture2D>();
            RenderResult r = texture->LoadImage(result.bytes.data(), result.bytes.size());
            if (r.ok()) {
                result.texture = std::move(texture);
            } else {
                result.ok = false;
                result.error = "not a picture: " + r.message;
            }
        }
        if (onFinished) onFinished(result);
    });
}

namespace {
// The name of a music clip: the last path segment of its address, without query or extension.
std::string ClipNameOf(const std::string& url) {
    // Each search that finds nothing leaves the string whole: npos as a length takes everything,
    // and npos + 1 wraps to 0 as a start. "music/song.v2.mp3?x=1" gives "song.v2", as only the
    // last extension goes.
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(0, name.rfind('.'));
}
}  // namespace

void UniUtils::LoadMusicRequest(const std::string& url, LoadCallback onFinished) {
    auto request = net::HttpRequest::Get(url);
    request->SetTimeout(60);
    request->onDone = [onFinished = std::move(onFinished)](net::HttpRequest& r) {
        auto result = std::make_shared<LoadResult>();
        result->url = r.url();
        result->responseCode = r.responseCode();
        if (r.isNetworkError()) {
            result->error = r.error();
        } else if (r.responseCode() < 200 || r.responseCode() >= 300) {
            result->error = "HTTP/1.1 " + std::to_string(r.responseCode());
        } else {
            result->ok = true;
            result->bytes = r.text();
        }
        if (!result->ok) {
            if (onFinished) onFinished(*result);
            return;
        }
        // Minutes of music take a while to decode: off the main thread, back in a later frame
        // (the virtual clock holds meanwhile).
        // It is converted to the mixer's rate there too, once, so playing and recording it need
        // no resampling.
        PendingWork::Token hold = PendingWork::Begin();
        const int mixRate = AudioMixer::sampleRate();
        Dispatcher::RunInBackground(
            [result, mixRate] {
                AudioDecodeResult decoded = DecodeAudio(result->bytes.data(), result->bytes.size(),
                                                        ClipNameOf(result->url));
                if (decoded.ok()) {
                    result->clip = ResampleClip(decoded.clip, mixRate);
                } else {
                    result->ok = false;
                    result->error = "not audio: " + decoded.message;
                }
            },
            [result, onFinished, hold] {
                if (onFinished) onFinished(*result);
            });
    };
    request->Send();
}

UniUtils::LoadOperation UniUtils::LoadTextureRequest(const std::string& filePath) {
    LoadOperation op;
    LoadTextureRequest(filePath, op.Finisher());
    return op;
}

UniUtils::LoadOperation UniUtils::LoadMusicRequest(const std::string& url) {
    LoadOperation op;
    LoadMusicRequest(url, op.Finisher());
    return op;
}

std::string UniUtils::CreateMD5_16(const std::string& input) {
    // Eight bytes from the middle of the digest, offsets 4 to 11, give 16 uppercase hex digits.
    return storage::HexUpper(storage::Md5(input).substr(4, 8));
}

// Splits at the last backslash and cuts at the first dot, unlike ClipNameOf: "C:\music\a.b.c"
// gives "a".
std::string UniUtils::GetFileNameWithoutExtension(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, name.find('.'));
}

std::string UniUtils::GetRecordingGifDirectory() {
    return AppPaths::InData("gif");
}

std::string UniUtils::String2Unicode(const std::string& source) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    auto unit = [&](uint32_t u) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 15]);
    };
    for (uint32_t cp : DecodeUtf8(source)) {
        if (cp >= 0x10000) {
            // Values beyond 16 bits need a surrogate pair. For U+1F600 the rest is 0xF600: its
            // upper ten bits, 0x3D, give d83d and its lower ten, 0x200, give de00.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

std::string UniUtils::Unicode2String(const std::string& source) {
    std::string out;
    // The output cannot outgrow this: six characters of escape become at most three bytes, a pair
    // of twelve becomes four, and other bytes are copied one for one.
    out.reserve(source.size());
    auto readUnit = [&](size_t at, uint32_t* unit) {
        // The length test comes first and covers the whole escape, so the reads below stay inside
        // the string.
        if (at + 6 > source.size() || source[at] != '\\' || source[at + 1] != 'u') return false;
        uint32_t value = 0;
        for (size_t k = 2; k < 6; ++k) {
            int h = HexValue(source[at + k]);
            if (h < 0) return false;
            value = (value << 4) | static_cast<uint32_t>(h);
        }
        *unit = value;
        return true;
    };
    size_t i = 0;
    while (i < source.size()) {
        uint32_t unit = 0;
        if (!readUnit(i, &unit)) {
            out.push_back(source[i++]);
            continue;
        }
        i += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (readUnit(i, &low) && low >= 0xDC00 && low <= 0xDFFF) {
                i += 6;
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
            unit = 0xFFFD;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

// False also when there is no manager or no avatar yet, so a false answer does not prove that
// another kind of avatar is present.
bool UniUtils::IsCartoon() {
    auto* manager = UniAvatarManager::Instance();
    auto* avatar = manager ? manager->avatar() : nullptr;
    return avatar && dynamic_cast<VelkSDK::VelkCartoonAvatarBehavior*>(avatar) != nullptr;
}

}  // namespace velk
