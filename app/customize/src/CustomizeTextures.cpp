#include "velk/app/customize/CustomizeTextures.h"

#include "velk/app/content/ABManager.h"
#include "velk/media/Image.h"

namespace velk {

void CustomizeTextures::Load(const std::string& key, Callback done) {
    ABManager::Instance()->LoadObj<media::Image>(
        key, [key, done = std::move(done)](std::shared_ptr<const media::Image> image,
                                           ABManager::ABStatus status) {
            std::shared_ptr<Texture2D> texture;
            if (status == ABManager::ABStatus::success && image && image->width > 0 &&
                image->height > 0) {
                texture = std::make_shared<Texture2D>();
                if (texture->SetPixels32(static_cast<int>(image->width),
                                         static_cast<int>(image->height), image->rgba))
                    texture->set_name(key);
                else
                    texture.reset();
            }
            if (done) done(std::move(texture));
        });
}

}  // namespace velk
