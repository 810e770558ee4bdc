/*
 * Starts the asset bundle loader for the app and keeps a single ABManager reachable from anywhere.
 * Awake claims the instance, Start then initializes the loader and, on success, loads three config
 * tables and logs how many records each holds. Start and GetDownLoadSize both go through
 * EnsureSource first, so the table decoders and a bundle source are in place whichever of them
 * runs first.
 */
#include "velk/app/content/ABManager.h"

#include "velk/app/content/ConfigTables.h"
#include "velk/base/VelkDebug.h"

namespace velk {
namespace {

// A function-local static is built on the first call, so a source can be set even before this
// file's own globals would be ready.
std::shared_ptr<bundles::BundleSource>& DefaultSource() {
    static std::shared_ptr<bundles::BundleSource> source;
    return source;
}

template <class T, class Count>
void Preload(ABManager& manager, const char* key, Count count) {
    manager.LoadObj<T>(key, [count](std::shared_ptr<const T> table, ABManager::ABStatus status) {
        // A table that fails to load is passed over without a log line; the other tables load
        // independently.
        if (status != ABManager::ABStatus::success || !table) return;
        VelkDebug::Log("pre-load:" + table->name + "  " + std::to_string(count(*table)),
                       DebugSource::App);
    });
}

}  // namespace

ABManager* ABManager::Instance() {
    if (ABManager* m = _instance.get()) return m;
    GameObject* go = GameObject::Create("ABManager");
    ABManager* m = go->AddComponent<ABManager>();
    if (!_instance)
        _instance = m;  // Awake runs once the object is active; make it the instance now
    return _instance.get();
}

// Counts only for a later EnsureSource that finds the loader unconfigured; a loader already
// configured keeps its source.
void ABManager::SetDefaultSource(std::shared_ptr<bundles::BundleSource> source) {
    DefaultSource() = std::move(source);
}

void ABManager::EnsureSource() {
    RegisterTableDecoders();
    if (bundles::BundleLoader::IsConfigured()) return;
    auto source = DefaultSource();
    if (!source)
        source =
            std::make_shared<bundles::LocalFolderSource>(AppPaths::ContentDirectory() + "/bundles");
    bundles::BundleLoader::Configure(std::move(source));
}

void ABManager::LogPreload(const std::string& text) {
    VelkDebug::Log("pre-load:" + text, DebugSource::App);
}

void ABManager::Awake() {
    ABManager* current = _instance.get();
    if (current && current != this) {
        // A later manager removes itself; its scene object stays.
        _duplicate = true;
        GameObject::Destroy(this);
        return;
    }
    _instance = this;
    SceneManager::DontDestroyOnLoad(gameObject());
}

void ABManager::Start() {
    if (_duplicate) return;
    EnsureSource();
    // The callback may run after this manager is destroyed, so it holds a Ref and checks it
    // instead of capturing `this`.
    Ref<ABManager> self(this);
    bundles::BundleLoader::Initialize([self](const bundles::InitResult& r) {
        ABManager* m = self.get();
        if (!m || !r.ok()) return;
        Preload<Config_Animation_Table>(*m, "Config_Anim", [](const Config_Animation_Table& t) {
            return t.config_anim.size();
        });
        Preload<Config_Background_Table>(
            *m, "Config_BG", [](const Config_Background_Table& t) { return t.config_bg.size(); });
        Preload<Config_Animation_Template_Table>(
            *m, "Config_Anim_Template",
            [](const Config_Animation_Template_Table& t) { return t.config_anims.size(); });
    });
}

void ABManager::GetDownLoadSize(const std::string& key, std::function<void(int64_t)> onComplete,
                                std::function<void()> onFailed) {
    EnsureSource();
    bundles::BundleLoader::GetDownloadSize(
        key, [onComplete = std::move(onComplete),
              onFailed = std::move(onFailed)](const bundles::SizeResult& r) {
            if (r.ok()) {
                if (onComplete) onComplete(static_cast<int64_t>(r.bytes));
            } else if (onFailed) {
                onFailed();
            }
        });
}

void ABManager::OnDestroy() {
    // A duplicate also ends up here, and must not clear the instance that belongs to the first
    // manager.
    if (_instance.get() == this) _instance.reset();
}

// Clears only the instance and the default source; the loader's configuration and the registered
// decoders stay as they are.
void ABManager::ResetStatics() {
    _instance.reset();
    DefaultSource().reset();
}

}  // namespace velk
