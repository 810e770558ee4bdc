/*
 * Loads images by key or label through ABManager, turns them into Texture2D objects and hands
 * those to a callback. For a single key a failure arrives as a null texture; for a label, an image
 * that cannot be converted is left out of the map. LoadIcon puts a process-wide cache in front of
 * Load, which ClearIconCache empties.
 */
#include "velk/app/customize/CustomizeTextures.h"

#include <unordered_map>

#include "velk/app/content/ABManager.h"
#include "velk/media/Image.h"

namespace velk {

namespace {
std::unordered_map<std::string, std::shared_ptr<Texture2D>>& Icons() {
    static std::unordered_map<std::string, std::shared_ptr<Texture2D>> icons;
    return icons;
}
std::shared_ptr<Texture2D> ToTexture(const std::string& name,
                                     const std::shared_ptr<const media::Image>& image) {
    // A missing or empty image gives null, as does a pixel buffer that SetPixels32 rejects, so
    // callers test a single value.
    if (!image || image->width == 0 || image->height == 0) return nullptr;
    auto texture = std::make_shared<Texture2D>();
    if (!texture->SetPixels32(static_cast<int>(image->width), static_cast<int>(image->height),
                              image->rgba))
        return nullptr;
    texture->set_name(name);
    return texture;
}

}  // namespace

void CustomizeTextures::Load(const std::string& key, Callback done) {
    ABManager::Instance()->LoadObj<media::Image>(
        key, [key, done = std::move(done)](std::shared_ptr<const media::Image> image,
                                           ABManager::ABStatus status) {
            std::shared_ptr<Texture2D> texture;
            if (status == ABManager::ABStatus::success) texture = ToTexture(key, image);
            if (done) done(std::move(texture));
        });
}

}  // namespace velk

namespace velk {

void CustomizeTextures::LoadIcon(const std::string& key, Callback done) {
    auto& icons = Icons();
    if (auto it = icons.find(key); it != icons.end()) {
        if (done) done(it->second);
        return;
    }
    Load(key, [key, done = std::move(done)](std::shared_ptr<Texture2D> texture) {
        auto& kept = Icons();
        // Failures are not kept, so a later request loads again. Once kIconCacheSize entries are
        // held, new icons are still delivered but not kept; nothing is evicted. If two loads of
        // one key overlap, emplace keeps the first texture.
        if (texture && kept.size() < kIconCacheSize) kept.emplace(key, texture);
        if (done) done(std::move(texture));
    });
}

void CustomizeTextures::LoadLabel(const std::string& label, LabelCallback done) {
    ABManager::Instance()->LoadObjs<media::Image>(
        {label}, [done = std::move(done)](const bundles::LoadAllResult<media::Image>& r) {
            std::map<std::string, std::shared_ptr<Texture2D>> textures;
            for (const auto& a : r.assets)
                if (auto texture = ToTexture(a.name, a.asset)) textures.emplace(a.name, texture);
            if (done) done(std::move(textures));
        });
}

void CustomizeTextures::ClearIconCache() {
    // Textures already handed out live on through their holders' shared pointers.
    Icons().clear();
}

}  // namespace velk
