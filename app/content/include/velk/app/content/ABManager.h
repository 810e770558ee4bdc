#pragma once
// ABManager: the app's single entry to the content-bundle loader. The first manager becomes the
// instance and survives scene loads; a later one removes itself (the component, not its
// object). On start it initialises the loader and pre-loads the animation, background and
// template tables; LoadObj hands out assets by key with exactly one callback per request, on
// the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/bundles/BundleLoader.h"
#include "velk/bundles/VelkBundleVersion.h"
#include "velk/core/Core.h"

namespace velk {

class ABManager : public Cloneable<ABManager> {
public:
    enum class ABStatus : int { success = 0, error = 1 };
    template <class T>
    using LoadCallback = std::function<void(std::shared_ptr<const T>, ABStatus)>;

    /// The manager; creates a scene object "ABManager" carrying one when none exists.
    static ABManager* Instance();

    /// The source the loader uses when nothing configured it before the first manager starts.
    /// Default: the local folder <content directory>/bundles.
    static void SetDefaultSource(std::shared_ptr<bundles::BundleSource> source);

    /// One asset by key; `run` (when present) gets the asset and success, or none and error.
    template <class T>
    void LoadObj(const std::string& key, LoadCallback<T> run) {
        EnsureSource();
        bundles::BundleLoader::LoadAsset<T>(
            key, [run = std::move(run)](const bundles::LoadResult<T>& r) {
                if (run) run(r.asset, r.ok() ? ABStatus::success : ABStatus::error);
            });
    }

    /// Loads every asset carrying all of `keys`, then logs the count and the status.
    template <class T>
    void LoadObjs(std::vector<std::string> keys) {
        EnsureSource();
        bundles::BundleLoader::LoadAssets<T>(std::move(keys), bundles::MergeMode::Intersection,
                                             [](const bundles::LoadAllResult<T>& r) {
                                                 LogPreload(std::to_string(r.assets.size()) + "  " +
                                                            (r.ok() ? "Succeeded" : "Failed"));
                                             });
    }

    /// The same with the loaded assets (their names and catalogue order) handed to `done`, once,
    /// on the main thread; an empty list on failure.
    template <class T>
    void LoadObjs(std::vector<std::string> keys,
                  std::function<void(const bundles::LoadAllResult<T>&)> done) {
        EnsureSource();
        bundles::BundleLoader::LoadAssets<T>(
            std::move(keys), bundles::MergeMode::Intersection,
            [done = std::move(done)](const bundles::LoadAllResult<T>& r) {
                if (done) done(r);
            });
    }

    /// Bytes still to download for `key`; `onComplete` or `onFailed`, each only when present.
    void GetDownLoadSize(const std::string& key, std::function<void(int64_t)> onComplete,
                         std::function<void()> onFailed);

    static std::string GetFullAbName(const VelkSDK::VelkBundleVerions& versions,
                                     std::string_view abName) {
        return versions.GetFullAbName(abName);
    }

    void Awake() override;
    void Start() override;
    void OnDestroy() override;

    /// Forgets the instance and the default source (tests).
    static void ResetStatics();

private:
    static void EnsureSource();
    static void LogPreload(const std::string& text);
    static inline Ref<ABManager> _instance;
    bool _duplicate = false;
};

}  // namespace velk
