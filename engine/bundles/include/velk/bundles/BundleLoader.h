#pragma once
// The content-bundle loader. A source (local folder or HTTP with a disk cache) provides the
// catalogue and the bundle files; assets are loaded by key or by a set of labels and handed
// out as typed values made by registered decoders (raw bytes, JSON and pictures built in; later
// modules add models and clips).
//
// Every request gets exactly one callback, with a status, on the main thread in a later frame
// (never inside the call that started it). Requests made before the catalogue has arrived wait
// for it; the catalogue is fetched on the first request or on Initialize. Loaded bundles and
// decoded assets stay cached until every handle that holds them is released.
//
//   BundleLoader::Configure(std::make_shared<LocalFolderSource>(dir));
//   BundleLoader::LoadAsset<JsonAsset>("Config_Acc", [](const LoadResult<JsonAsset>& r) {
//       if (r.ok()) use(r.asset->value); else log(r.error.message);
//   });
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "velk/bundles/BundleResult.h"
#include "velk/bundles/BundleSource.h"
#include "velk/bundles/Catalogue.h"
#include "velk/core/GameObject.h"
#include "velk/json/Json.h"
#include "velk/media/Image.h"

namespace velk::bundles {

enum class LoadStatus { Succeeded = 0, Failed = 1 };

/// Handle of a request; Release drops what it holds. 0 is no handle.
using LoadHandle = uint64_t;

template <class T>
struct LoadResult {
    LoadStatus status = LoadStatus::Failed;
    BundleError error;
    LoadHandle handle = 0;
    std::string key;
    std::string name;                // the asset's own name
    std::shared_ptr<const T> asset;  // set on success
    bool ok() const { return status == LoadStatus::Succeeded; }
};

template <class T>
struct NamedAsset {
    std::string key;
    std::string name;
    std::shared_ptr<const T> asset;
};

template <class T>
struct LoadAllResult {
    LoadStatus status = LoadStatus::Failed;
    BundleError error;
    LoadHandle handle = 0;
    std::vector<NamedAsset<T>> assets;  // catalogue order; empty on failure
    bool ok() const { return status == LoadStatus::Succeeded; }
};

struct SizeResult {
    LoadStatus status = LoadStatus::Failed;
    BundleError error;
    uint64_t bytes = 0;
    bool ok() const { return status == LoadStatus::Succeeded; }
};

struct InitResult {
    LoadStatus status = LoadStatus::Failed;
    BundleError error;
    bool ok() const { return status == LoadStatus::Succeeded; }
};

// Built-in asset types.
struct RawAsset {
    std::vector<uint8_t> bytes;
};
struct JsonAsset {
    Json value;
};
/// An object tree kept outside every scene (a model or template), instantiated by its users.
/// No decoder is built in: the module that builds templates from bundle entries registers one.
struct TemplateAsset {
    std::shared_ptr<GameObject> root;
};

/// What a decoder makes of an entry's bytes: a value, or an error text.
template <class T>
struct Decoded {
    std::shared_ptr<T> value;
    std::string error;
};

template <class T>
using Decoder =
    std::function<Decoded<T>(const uint8_t* data, size_t size, const AssetRecord& asset)>;

struct LoaderOptions {
    uint64_t maxEntryBytes = 64ull << 20;  // one asset, uncompressed
    size_t maxZipEntries = 20000;
};

class BundleLoader {
public:
    /// Sets the source (replacing any earlier one and everything loaded from it).
    static void Configure(std::shared_ptr<BundleSource> source, LoaderOptions options = {});
    static bool IsConfigured();
    /// Fetches the catalogue (once; later calls report the same outcome). `done` may be empty.
    /// A failed fetch is retried by the next Initialize or request.
    static void Initialize(std::function<void(const InitResult&)> done = nullptr);
    static bool IsInitialized();
    /// The catalogue, or null before it has arrived.
    static const Catalogue* GetCatalogue();

    /// Decoders by C++ type. `types` lists the catalogue types the decoder accepts; empty
    /// accepts every type. A later registration for the same C++ type replaces the earlier.
    template <class T>
    static void RegisterDecoder(std::vector<std::string> types, Decoder<T> decoder) {
        RegisterErased(
            std::type_index(typeid(T)), std::move(types),
            [decoder = std::move(decoder)](const uint8_t* d, size_t n, const AssetRecord& a) {
                Decoded<T> r = decoder(d, n, a);
                return ErasedDecoded{std::static_pointer_cast<const void>(r.value),
                                     std::move(r.error)};
            });
    }
    template <class T>
    static bool HasDecoder() {
        return HasErased(std::type_index(typeid(T)));
    }

    /// One asset by key.
    template <class T>
    static LoadHandle LoadAsset(std::string key, std::function<void(const LoadResult<T>&)> done) {
        return LoadErased(std::type_index(typeid(T)), {std::move(key)}, MergeMode::Union, true,
                          [done = std::move(done)](const ErasedResult& r) {
                              if (!done) return;
                              LoadResult<T> out;
                              out.status = r.status;
                              out.error = r.error;
                              out.handle = r.handle;
                              if (!r.assets.empty()) {
                                  out.key = r.assets[0].key;
                                  out.name = r.assets[0].name;
                                  out.asset = std::static_pointer_cast<const T>(r.assets[0].value);
                              }
                              done(out);
                          });
    }
    /// Every asset of type T matched by `keys` (keys or labels) under `mode`.
    template <class T>
    static LoadHandle LoadAssets(std::vector<std::string> keys, MergeMode mode,
                                 std::function<void(const LoadAllResult<T>&)> done) {
        return LoadErased(std::type_index(typeid(T)), std::move(keys), mode, false,
                          [done = std::move(done)](const ErasedResult& r) {
                              if (!done) return;
                              LoadAllResult<T> out;
                              out.status = r.status;
                              out.error = r.error;
                              out.handle = r.handle;
                              for (const auto& a : r.assets)
                                  out.assets.push_back(
                                      {a.key, a.name, std::static_pointer_cast<const T>(a.value)});
                              done(out);
                          });
    }
    /// Inside a decoder call: another entry of the bundle being decoded (a file the asset refers
    /// to, e.g. a template's model). Outside a decoder call: InvalidArgument.
    static Result<Bytes> ReadSiblingEntry(std::string_view entryName);

    /// Bytes still to download for everything `key` (a key or a label) needs.
    static void GetDownloadSize(std::string key, std::function<void(const SizeResult&)> done);

    /// Drops what the request holds (its bundles and decoded assets). Values already handed out
    /// stay valid. Releasing a pending request cancels nothing: its callback still comes.
    static void Release(LoadHandle handle);

    /// Bundles held in memory now, and requests still waiting.
    static size_t LoadedBundleCount();
    static size_t PendingCount();

    /// Forgets source, catalogue, caches and pending requests (no callbacks); decoders stay.
    static void Reset();

    // Type-erased core (used by the templates above).
    struct ErasedDecoded {
        std::shared_ptr<const void> value;
        std::string error;
    };
    using ErasedDecoder = std::function<ErasedDecoded(const uint8_t*, size_t, const AssetRecord&)>;
    struct ErasedAsset {
        std::string key;
        std::string name;
        std::shared_ptr<const void> value;
    };
    struct ErasedResult {
        LoadStatus status = LoadStatus::Failed;
        BundleError error;
        LoadHandle handle = 0;
        std::vector<ErasedAsset> assets;
    };

private:
    static void RegisterErased(std::type_index type, std::vector<std::string> types,
                               ErasedDecoder decoder);
    static bool HasErased(std::type_index type);
    static LoadHandle LoadErased(std::type_index type, std::vector<std::string> keys,
                                 MergeMode mode, bool single,
                                 std::function<void(const ErasedResult&)> done);
};

}  // namespace velk::bundles
