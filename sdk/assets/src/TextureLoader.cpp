/*
 * Loads one avatar texture from a file or from the shared download cache, decodes it and passes it
 * to OnTextureloadSuccess with the avatar and slot it was asked for. LoadTexture only starts the
 * coroutine; LoadTask does the work. A failed read, cache miss or decode is logged and ends the
 * task, so listeners hear of successes only.
 */
#include "velk/sdk/assets/TextureLoader.h"

#include "velk/base/VelkDebug.h"
#include "velk/core/Resources.h"
#include "velk/render/Texture.h"
#include "velk/sdk/assets/VelkDownloadCache.h"

namespace VelkSDK {

namespace {
// 64 << 20 is 67,108,864 bytes. It bounds file reads only; bytes from the cache are not measured
// against it.
constexpr size_t kMaxTextureFileBytes = 64u << 20;
}

void TextureLoader::LoadTexture(VelkAvatar* avatar, const std::string& url, TexMap name,
                                bool fromFile) {
    velk::StartCoroutine(this, LoadTask(avatar, url, name, fromFile));
}

// The url is taken by value so that the coroutine has its own copy after it suspends.
velk::Task TextureLoader::LoadTask(VelkAvatar* avatar, std::string url, TexMap name,
                                   bool fromFile) {
    std::string bytes;
    if (fromFile) {
        // A local read stands in for a request: the outcome arrives in a later frame.
        co_await velk::NextFrame{};
        if (!velk::ReadFile(url, bytes, kMaxTextureFileBytes)) {
            velk::VelkDebug::Log("Cannot read texture file " + url, velk::DebugSource::SDK);
            co_return;
        }
    } else {
        auto cached = VelkDownloadCache::Instance().GetFileCache(url);
        if (!cached) {
            velk::VelkDebug::Log("No cached texture for " + url, velk::DebugSource::SDK);
            co_return;
        }
        bytes = std::move(*cached);
    }
    auto texture = velk::Texture2D::Create(2, 2);
    velk::RenderResult decoded = texture->LoadImage(bytes.data(), bytes.size());
    if (!decoded) {
        velk::VelkDebug::Log("Texture " + url + " could not be decoded: " + decoded.message,
                             velk::DebugSource::SDK);
        co_return;
    }
    if (OnTextureloadSuccess) OnTextureloadSuccess.Invoke(avatar, texture, name);
}

}  // namespace VelkSDK
