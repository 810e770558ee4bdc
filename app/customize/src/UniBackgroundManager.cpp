/*
 * Keeps the background shown behind the avatar on two images, one for the main view and one for
 * recording, and answers what is currently visible. The first use saves the scene's own image
 * colours and switches both images off; setting a picture or colour switches them on, and clearing
 * restores the saved look. Each of these changes ends by firing Changed, so listeners read the
 * finished state through GetBackground.
 */
#include "velk/app/customize/UniBackgroundManager.h"

#include "velk/bridge/UniAvatarManager.h"
#include "velk/render/Camera.h"

namespace velk {

// Preference runs from the cached manager if active, to another active one, to the cached inactive
// one, and last to whatever a search including inactive objects finds. The result may still be
// null, so callers check it.
UniBackgroundManager* UniBackgroundManager::Instance() {
    UniBackgroundManager* cached = _instance.get();
    // Each view brings its own background: the one of the open (active) view wins over a
    // cached one whose view is closed.
    if (cached && cached->gameObject()->activeInHierarchy()) return cached;
    if (UniBackgroundManager* active = GameObject::FindObjectOfType<UniBackgroundManager>(false)) {
        _instance = active;
        return active;
    }
    if (cached) return cached;
    UniBackgroundManager* found = GameObject::FindObjectOfType<UniBackgroundManager>(true);
    _instance = found;
    return found;
}

void UniBackgroundManager::OnCloned(const CloneMap& map) {
    mainImage = map.Map(mainImage);
    recordImage = map.Map(recordImage);
    mainFitter = map.Map(mainFitter);
    recordFitter = map.Map(recordFitter);
}

void UniBackgroundManager::TakeSceneColors() {
    // Runs once only: a second pass would save colours already overwritten by a later background
    // and hide the images again.
    if (_colorsTaken) return;
    _colorsTaken = true;
    if (RawImage* main = mainImage.get()) {
        oldMainImageColor = main->color;
        main->set_enabled(false);
    }
    if (RawImage* record = recordImage.get()) {
        oldRecordImageColor = record->color;
        record->set_enabled(false);
    }
}

void UniBackgroundManager::Awake() {
    if (!_instance.get()) _instance = this;
    TakeSceneColors();
}

bool UniBackgroundManager::RecordSceneOpen() {
    UniAvatarManager* avatars = UniAvatarManager::Instance();
    return avatars && avatars->sceneType == SceneType::RECORD;
}

void UniBackgroundManager::SetBackground(std::shared_ptr<Texture> tex,
                                         std::optional<std::string> name) {
    // A manager used before its object was first activated still starts from the scene's look.
    TakeSceneColors();
    RawImage* main = mainImage.get();
    RawImage* record = recordImage.get();
    if (main) {
        main->texture = tex;
        // White leaves the picture untinted after an earlier plain colour.
        main->color = glm::vec4(1.0f);
    }
    // While the record scene is open, its image keeps the picture it already has.
    if (record && !RecordSceneOpen()) record->texture = tex;
    // Guards the division and leaves the fitters alone when there is no texture. A 1080 x 1920
    // picture gives 0.5625; the casts matter because an integer division would give 0.
    if (tex && tex->width() > 0 && tex->height() > 0) {
        const float ratio = static_cast<float>(tex->width()) / static_cast<float>(tex->height());
        if (AspectRatioFitter* f = mainFitter.get()) f->aspectRatio = ratio;
        if (AspectRatioFitter* f = recordFitter.get()) f->aspectRatio = ratio;
    }
    if (main) main->set_enabled(true);
    if (record) record->set_enabled(true);
    bgName = std::move(name);
    Changed.Invoke();
}

void UniBackgroundManager::SetBackgroundColor(const glm::vec4& color) {
    TakeSceneColors();
    const bool recordScene = RecordSceneOpen();
    if (RawImage* main = mainImage.get()) {
        main->color = color;
        main->texture = nullptr;
        main->set_enabled(true);
    }
    if (RawImage* record = recordImage.get()) {
        if (!recordScene) record->color = color;
        record->texture = nullptr;
        record->set_enabled(true);
    }
    Changed.Invoke();
}

void UniBackgroundManager::ClearBackground() {
    TakeSceneColors();
    if (RawImage* main = mainImage.get()) {
        main->texture = nullptr;
        main->set_enabled(false);
        main->color = oldMainImageColor;
    }
    if (RawImage* record = recordImage.get()) {
        record->texture = nullptr;
        record->set_enabled(false);
        record->color = oldRecordImageColor;
    }
    Changed.Invoke();
}

// A disabled main image means no background was set, so the camera's clear colour is what the user
// sees. Without a camera, the image's colour or the saved one stands in, and the texture stays
// empty.
UniBackgroundManager::Background UniBackgroundManager::GetBackground() const {
    Background out;
    RawImage* main = mainImage.get();
    if (main && main->enabled()) {
        out.texture = main->texture;
        out.color = main->color;
    } else if (Camera* camera = Camera::main()) {
        out.color = camera->backgroundColor;
    } else {
        out.color = main ? main->color : oldMainImageColor;
    }
    return out;
}

}  // namespace velk
