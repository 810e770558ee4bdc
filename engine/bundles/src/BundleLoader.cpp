/*
 * Runs load requests through one shared State. A request waits for the catalogue, Start matches
 * its keys and pins the bundles it needs, EnsureBundle fetches or reuses them, and Finish decodes
 * the entries and turns the pins into a handle that Release later undoes. Fail is the other way
 * out; both remove the request before its callback runs. Bundles and decoded values are shared
 * between requests by reference counts. Reset raises a generation number, and work begun under an
 * older number is dropped when it comes back.
 */
#include "velk/bundles/BundleLoader.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "velk/frame/Dispatcher.h"
#include "velk/log/Log.h"
#include "velk/media/Image.h"
#include "velk/media/ZipArchive.h"

namespace velk::bundles {
namespace {

using DecodedKey = std::pair<std::string, std::type_index>;

struct DecoderEntry {
    std::vector<std::string> types;
    BundleLoader::ErasedDecoder fn;
    bool Accepts(const std::string& type) const {
        // The empty list needs its own test, because a search through it finds nothing and would
        // reject every type.
        return types.empty() || std::find(types.begin(), types.end(), type) != types.end();
    }
};

// Start creates the slot by pinning it. A fetch moves it from Idle to Fetching, and the outcome
// moves it to Open or back to Idle, from where it can be fetched again.
struct BundleSlot {
    enum class State { Idle, Fetching, Open } state = State::Idle;
    std::unique_ptr<media::ZipArchive> archive;
    int refs = 0;  // handles and requests in flight that need the bundle
    // Called together when the fetch ends, with null for success. Requests that ask while the slot
    // is Fetching join this list instead of starting a second fetch.
    std::vector<std::function<void(const BundleError*)>> waiters;
};

struct Request {
    uint64_t id = 0;
    // std::type_index has no default constructor, so void stands in until LoadErased sets the real
    // type.
    std::type_index type = std::type_index(typeid(void));
    std::vector<std::string> assetKeys;  // matched assets, catalogue order
    std::vector<std::string> bundles;    // pinned bundles
    size_t pendingBundles = 0;
    std::function<void(const BundleLoader::ErasedResult&)> done;
};

// What a finished request keeps under its handle: one reference on each bundle and each decoded
// value listed. Release gives back exactly these.
struct Held {
    std::vector<std::string> bundles;
    std::vector<DecodedKey> decoded;
};

// The count is of handles, not of users of the value. Erasing the slot drops only the cache's
// share, so a shared_ptr already handed out keeps the value alive.
struct DecodedSlot {
    std::shared_ptr<const void> value;
    int refs = 0;
};

struct State {
    // Asynchronous callbacks capture this number and compare it on return; a difference means
    // Reset ran and the state they belonged to is gone.
    uint64_t generation = 1;
    std::shared_ptr<BundleSource> source;
    LoaderOptions options;
    // Null also serves as the mark for "not initialized". A failed fetch leaves it null, which is
    // what makes the next request try again.
    std::unique_ptr<Catalogue> catalogue;
    bool fetchingCatalogue = false;
    std::vector<std::function<void(const BundleError*)>> afterCatalogue;
    std::unordered_map<std::string, BundleSlot> bundles;
    std::unordered_map<uint64_t, Request> requests;
    // The C++ type is part of the key, so one asset loaded as RawAsset and as JsonAsset gets two
    // independent slots.
    std::map<DecodedKey, DecodedSlot> decoded;
    std::unordered_map<uint64_t, Held> held;
    // Starts at 1 because 0 means no handle. Reset does not restart it, so an id from before a
    // reset cannot match a newer request.
    uint64_t nextId = 1;
    std::map<std::type_index, DecoderEntry> decoders;

    State() {
        // The empty type list lets any asset be read as raw bytes, whatever type the catalogue
        // gives it.
        decoders.emplace(std::type_index(typeid(RawAsset)),
                         DecoderEntry{{}, [](const uint8_t* d, size_t n, const AssetRecord&) {
                                          auto a = std::make_shared<RawAsset>();
                                          a->bytes.assign(d, d + n);
                                          // An empty entry still gives a non-null value here.
                                          // Finish tells success from failure by the pointer
                                          // alone, so a decoder must return one even when there is
                                          // no content.
                                          return BundleLoader::ErasedDecoded{a, {}};
                                      }});
        decoders.emplace(
            std::type_index(typeid(JsonAsset)),
            DecoderEntry{{"json", "table"}, [](const uint8_t* d, size_t n, const AssetRecord&) {
                             std::string err;
                             auto parsed = json::Parse(
                                 std::string_view(reinterpret_cast<const char*>(d), n), &err);
                             if (!parsed)
                                 return BundleLoader::ErasedDecoded{nullptr, "not JSON: " + err};
                             auto a = std::make_shared<JsonAsset>();
                             a->value = std::move(*parsed);
                             return BundleLoader::ErasedDecoded{a, {}};
                         }});
        decoders.emplace(
            std::type_index(typeid(media::Image)),
            DecoderEntry{{"image", "texture"}, [](const uint8_t* d, size_t n, const AssetRecord&) {
                             auto image = media::DecodeImage(d, n);
                             if (!image)
                                 return BundleLoader::ErasedDecoded{nullptr, image.error().message};
                             return BundleLoader::ErasedDecoded{
                                 std::make_shared<media::Image>(std::move(image.value())), {}};
                         }});
    }
};

State& S() {
    static State* s = new State();  // outlives static destruction order
    return *s;
}

// The archive whose entry a decoder is turning into an asset (main thread only).
media::ZipArchive* g_decoding = nullptr;

void Fail(uint64_t id, const BundleError& error);
void Finish(uint64_t id);

// Gives back one reference per name. A slot that is still Fetching stays even at zero, because its
// result is on the way; OnBundleFetched removes it afterwards.
void Unpin(const std::vector<std::string>& names) {
    auto& s = S();
    for (const auto& n : names) {
        auto it = s.bundles.find(n);
        if (it == s.bundles.end()) continue;
        if (--it->second.refs <= 0 && it->second.state == BundleSlot::State::Open)
            s.bundles.erase(it);
    }
}

// Runs `fn` in a later frame unless the loader was reset in between.
void Later(std::function<void()> fn) {
    // Taken now, not when the posted function runs, so that a Reset in between shows up as a
    // difference.
    uint64_t gen = S().generation;
    Dispatcher::Post([gen, fn = std::move(fn)] {
        if (S().generation == gen) fn();
    });
}

// For requests refused before they are registered. The result keeps its defaults, status Failed
// and handle 0, and only the error is filled in.
void FailLater(std::function<void(const BundleLoader::ErasedResult&)> done, BundleError error) {
    Later([done = std::move(done), error = std::move(error)] {
        BundleLoader::ErasedResult r;
        r.error = error;
        if (done) done(r);
    });
}

void OnBundleFetched(const std::string& name, Result<Bytes> bytes) {
    auto& s = S();
    auto it = s.bundles.find(name);
    if (it == s.bundles.end()) return;
    BundleSlot& slot = it->second;
    BundleError error;
    if (bytes) {
        media::ZipLimits limits;
        // The loader's entry limits are applied when the archive is opened; the total is fixed at
        // 1 GiB (1 << 30 bytes).
        limits.maxEntryBytes = s.options.maxEntryBytes;
        limits.maxTotalBytes = 1ull << 30;
        limits.maxEntries = s.options.maxZipEntries;
        auto archive = media::ZipArchive::Open(bytes->data(), bytes->size(), limits);
        if (archive) {
            slot.archive = std::make_unique<media::ZipArchive>(std::move(archive.value()));
            slot.state = BundleSlot::State::Open;
        } else {
            error = MakeError(BundleErrorCode::BadBundle,
                              "bundle " + name + ": " + archive.error().message);
        }
    } else {
        error = bytes.error();
    }
    // Back to Idle after a failure, so that a later request starts a new fetch instead of waiting
    // on one that has ended.
    if (slot.state != BundleSlot::State::Open) slot.state = BundleSlot::State::Idle;
    // Moved out before the calls: a waiter can finish its request, and that callback may release
    // the handle and erase this slot. From here on the slot reference must not be used, which is
    // why the name is looked up again below.
    auto waiters = std::move(slot.waiters);
    slot.waiters.clear();
    for (auto& w : waiters) w(error.code == BundleErrorCode::None ? nullptr : &error);
    // Every request that wanted it may have failed meanwhile: nothing holds it then.
    auto again = s.bundles.find(name);
    if (again != s.bundles.end() && again->second.refs <= 0 && again->second.waiters.empty())
        s.bundles.erase(again);
}

// Calls `ready` at once when the bundle is open, otherwise when its fetch ends. The caller must
// already hold a reference, or the slot would be erased after its waiters have run.
void EnsureBundle(const BundleRecord& record, std::function<void(const BundleError*)> ready) {
    auto& s = S();
    BundleSlot& slot = s.bundles[record.name];
    if (slot.state == BundleSlot::State::Open) {
        ready(nullptr);
        return;
    }
    slot.waiters.push_back(std::move(ready));
    if (slot.state == BundleSlot::State::Fetching) return;
    // Set before the source is called, so that the slot already shows a fetch under way to whoever
    // looks next.
    slot.state = BundleSlot::State::Fetching;
    uint64_t gen = s.generation;
    std::string name = record.name;
    s.source->FetchBundle(record, [gen, name](Result<Bytes> bytes) {
        if (S().generation != gen) return;
        OnBundleFetched(name, std::move(bytes));
    });
}

// Matches the keys against the catalogue, which must be present, pins all bundles needed and asks
// for each. A request that has already ended is ignored.
void Start(uint64_t id, std::vector<std::string> keys, MergeMode mode, bool single) {
    auto& s = S();
    auto it = s.requests.find(id);
    if (it == s.requests.end()) return;
    Request& req = it->second;
    auto dec = s.decoders.find(req.type);
    if (dec == s.decoders.end()) {
        Fail(id, MakeError(BundleErrorCode::WrongType, "no decoder for the requested type"));
        return;
    }
    const Catalogue& cat = *s.catalogue;
    std::vector<const AssetRecord*> assets;
    if (single) {
        // An exact key wins over labels. Only when no asset has the key is it tried as a label,
        // and then the first asset in catalogue order that the decoder accepts is taken.
        const AssetRecord* a = cat.FindAsset(keys[0]);
        if (!a) {
            for (const AssetRecord* m : cat.Match(keys, MergeMode::Union))
                if (dec->second.Accepts(m->type)) {
                    a = m;
                    break;
                }
        }
        if (!a) {
            Fail(id, MakeError(BundleErrorCode::UnknownKey, "no asset with key " + keys[0]));
            return;
        }
        // Only an exact key can fail here. A label whose assets are all of other types has already
        // ended as UnknownKey above.
        if (!dec->second.Accepts(a->type)) {
            Fail(id, MakeError(BundleErrorCode::WrongType,
                               "asset " + a->key + " is of type " + a->type));
            return;
        }
        assets.push_back(a);
    } else {
        // Assets of other types are passed over silently, so a label shared by pictures and tables
        // can be loaded as either. It is an error only when nothing is left.
        for (const AssetRecord* m : cat.Match(keys, mode))
            if (dec->second.Accepts(m->type)) assets.push_back(m);
        if (assets.empty()) {
            Fail(id, MakeError(BundleErrorCode::UnknownKey, "no asset matches the keys"));
            return;
        }
    }
    std::vector<const BundleRecord*> needed;
    for (const AssetRecord* a : assets) {
        req.assetKeys.push_back(a->key);
        // Assets often share bundles, so each bundle is listed once; the request then holds one
        // reference per bundle, matching the one Unpin takes away.
        for (const BundleRecord* b : cat.WithDependencies(a->bundle))
            if (std::find(needed.begin(), needed.end(), b) == needed.end()) needed.push_back(b);
    }
    // All bundles are pinned before the first is requested. Req.bundles records each pin, so that
    // Fail can undo them at any point.
    for (const BundleRecord* b : needed) {
        req.bundles.push_back(b->name);
        s.bundles[b->name].refs++;
    }
    // With two bundles the count starts at 3. If both are open, the loop brings it to 1 and the
    // posted call to 0, which runs Finish. If one is still being fetched, whichever of its arrival
    // and the posted call comes last reaches 0.
    req.pendingBundles = needed.size() + 1;  // +1 holds completion until every fetch is started
    uint64_t gen = s.generation;
    auto ready = [gen, id](const BundleError* error) {
        auto& st = S();
        if (st.generation != gen) return;
        auto r = st.requests.find(id);
        // After a first failure the request is gone, so later arrivals for the same id end here
        // and the callback is not run twice.
        if (r == st.requests.end()) return;
        if (error) {
            Fail(id, *error);
        } else if (--r->second.pendingBundles == 0) {
            Finish(id);
        }
    };
    for (const BundleRecord* b : needed) {
        EnsureBundle(*b, ready);
        if (!s.requests.count(id)) return;  // failed at once
    }
    // Every bundle may already be open: complete in a later frame, never inside the call.
    Later([ready] { ready(nullptr); });
}

void Fail(uint64_t id, const BundleError& error) {
    auto& s = S();
    auto it = s.requests.find(id);
    if (it == s.requests.end()) return;
    // Moved out and erased before the callback, which may start new requests or call Reset.
    // Bundles pinned so far are given back first; a request that failed before pinning has an
    // empty list.
    Request req = std::move(it->second);
    s.requests.erase(it);
    Unpin(req.bundles);
    BundleLoader::ErasedResult r;
    r.error = error;
    if (req.done) req.done(r);
}

// Runs once all bundles are open. It is all or nothing: the first asset that cannot be read or
// decoded fails the whole request.
void Finish(uint64_t id) {
    auto& s = S();
    auto it = s.requests.find(id);
    if (it == s.requests.end()) return;
    Request& req = it->second;
    const DecoderEntry& decoder = s.decoders.at(req.type);
    BundleLoader::ErasedResult result;
    Held held;
    std::vector<DecodedKey> fresh;
    // Removes only the values this call added, which no handle counts yet; values found in the
    // cache belong to others. If the third of three new assets fails, the first two are dropped
    // again. Fail erases the request, so `req` is dead afterwards and each use must be followed by
    // a return.
    auto failWith = [&](BundleError error) {
        for (const auto& dk : fresh) s.decoded.erase(dk);
        Fail(id, error);
    };
    for (const auto& key : req.assetKeys) {
        const AssetRecord* a = s.catalogue->FindAsset(key);
        DecodedKey dk{key, req.type};
        auto d = s.decoded.find(dk);
        std::shared_ptr<const void> value;
        // A cached value is reused without reading the archive, so requests for the same asset and
        // type share one object.
        if (d != s.decoded.end()) {
            value = d->second.value;
        } else {
            auto b = s.bundles.find(a->bundle);
            if (b == s.bundles.end() || !b->second.archive) {
                failWith(MakeError(BundleErrorCode::BadBundle,
                                   "bundle " + a->bundle + " is not loaded"));
                return;
            }
            auto bytes = b->second.archive->Read(a->entry);
            if (!bytes) {
                auto code = bytes.code() == media::MediaErrorCode::EntryNotFound
                                ? BundleErrorCode::EntryNotFound
                            : (bytes.code() == media::MediaErrorCode::EntryTooLarge ||
                               bytes.code() == media::MediaErrorCode::TotalTooLarge)
                                ? BundleErrorCode::TooLarge
                                : BundleErrorCode::BadBundle;
                failWith(MakeError(code, "asset " + key + ": " + bytes.error().message));
                return;
            }
            // Saved and put back rather than cleared, so that a nested decode leaves the outer
            // decoder's archive in place for ReadSiblingEntry.
            media::ZipArchive* outer = g_decoding;
            g_decoding = b->second.archive.get();
            auto out = decoder.fn(bytes->data(), bytes->size(), *a);
            g_decoding = outer;
            if (!out.value) {
                failWith(
                    MakeError(BundleErrorCode::DecodeFailed, "asset " + key + ": " + out.error));
                return;
            }
            value = out.value;
            s.decoded[dk].value = value;
            fresh.push_back(dk);
        }
        held.decoded.push_back(dk);
        result.assets.push_back({key, a->name, std::move(value)});
    }
    // Counted only after every asset has succeeded, so the failure path has no counts to lower.
    for (const auto& dk : held.decoded) s.decoded[dk].refs++;
    // The pins pass from the request to the handle unchanged; the bundle counts are neither raised
    // nor lowered here.
    held.bundles = std::move(req.bundles);
    uint64_t handle = s.nextId++;
    s.held.emplace(handle, std::move(held));
    auto done = std::move(req.done);
    // The callback is taken out first, because erasing the request destroys it. When it runs, the
    // request no longer counts as pending and the handle can already be released.
    s.requests.erase(it);
    result.status = LoadStatus::Succeeded;
    result.handle = handle;
    if (done) done(result);
}

void CatalogueArrived(Result<std::string> text) {
    auto& s = S();
    // Cleared before the waiters run, so that one which asks again after a failure starts a new
    // fetch.
    s.fetchingCatalogue = false;
    BundleError error;
    if (text) {
        CatalogueLimits limits;
        auto cat = Catalogue::Parse(text.value(), limits);
        if (cat) {
            s.catalogue = std::make_unique<Catalogue>(std::move(cat.value()));
        } else {
            error = cat.error();
        }
    } else {
        error = text.error();
    }
    if (error.code != BundleErrorCode::None) log::Error("content catalogue: " + error.message);
    // Taken as a batch: a waiter that asks for the catalogue again joins a new list and does not
    // disturb this loop.
    auto waiting = std::move(s.afterCatalogue);
    s.afterCatalogue.clear();
    for (auto& w : waiting) w(error.code == BundleErrorCode::None ? nullptr : &error);
}

// Runs `fn` once the catalogue is present (at once when it is), or with the error that kept it.
void WithCatalogue(std::function<void(const BundleError*)> fn) {
    auto& s = S();
    if (s.catalogue) {
        fn(nullptr);
        return;
    }
    // Needs a configured source; the callers check that first. Joining the list before the test
    // below lets several early requests share one fetch.
    s.afterCatalogue.push_back(std::move(fn));
    if (s.fetchingCatalogue) return;
    s.fetchingCatalogue = true;
    uint64_t gen = s.generation;
    s.source->FetchCatalogue([gen](Result<std::string> text) {
        if (S().generation != gen) return;
        CatalogueArrived(std::move(text));
    });
}

BundleError NotConfigured() {
    return MakeError(BundleErrorCode::NotConfigured, "no content source configured");
}

}  // namespace

void BundleLoader::Configure(std::shared_ptr<BundleSource> source, LoaderOptions options) {
    // Reset comes first because it clears the source and the options that are set next.
    Reset();
    S().source = std::move(source);
    S().options = options;
}

bool BundleLoader::IsConfigured() {
    return S().source != nullptr;
}

void BundleLoader::Initialize(std::function<void(const InitResult&)> done) {
    auto& s = S();
    if (!s.source) {
        Later([done] {
            InitResult r;
            r.error = NotConfigured();
            if (done) done(r);
        });
        return;
    }
    // Recorded before the call, since WithCatalogue answers inside it when the catalogue is
    // present. Only then is `done` postponed; otherwise it already runs from the source's later
    // callback.
    bool present = s.catalogue != nullptr;
    WithCatalogue([done, present](const BundleError* error) {
        InitResult r;
        r.status = error ? LoadStatus::Failed : LoadStatus::Succeeded;
        if (error) r.error = *error;
        if (!done) return;
        if (present)
            Later([done, r] { done(r); });
        else
            done(r);
    });
}

bool BundleLoader::IsInitialized() {
    return S().catalogue != nullptr;
}

const Catalogue* BundleLoader::GetCatalogue() {
    return S().catalogue.get();
}

void BundleLoader::RegisterErased(std::type_index type, std::vector<std::string> types,
                                  ErasedDecoder decoder) {
    S().decoders.insert_or_assign(type, DecoderEntry{std::move(types), std::move(decoder)});
}

bool BundleLoader::HasErased(std::type_index type) {
    return S().decoders.count(type) != 0;
}

LoadHandle BundleLoader::LoadErased(std::type_index type, std::vector<std::string> keys,
                                    MergeMode mode, bool single,
                                    std::function<void(const ErasedResult&)> done) {
    auto& s = S();
    if (!s.source) {
        FailLater(std::move(done), NotConfigured());
        return 0;
    }
    // One empty key refuses the whole list, before an id is given out. Start relies on this when
    // it reads keys[0].
    if (keys.empty() ||
        std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k.empty(); })) {
        FailLater(std::move(done), MakeError(BundleErrorCode::InvalidArgument, "empty key"));
        return 0;
    }
    uint64_t id = s.nextId++;
    Request req;
    req.id = id;
    req.type = type;
    req.done = std::move(done);
    // Registered before anything is started, since Start and Fail find the request by its id and
    // do nothing when it is missing.
    s.requests.emplace(id, std::move(req));
    auto begin = [id, keys = std::move(keys), mode, single](const BundleError* error) {
        if (error)
            Fail(id, *error);
        else
            Start(id, keys, mode, single);
    };
    if (s.catalogue)
        Later([begin] { begin(nullptr); });  // never answer inside the call
    else
        WithCatalogue(begin);
    return id;
}

void BundleLoader::GetDownloadSize(std::string key, std::function<void(const SizeResult&)> done) {
    auto& s = S();
    // Every outcome goes through Later, so the answer comes in a later frame even when the
    // catalogue is already there.
    auto deliver = [done](SizeResult r) {
        Later([done, r] {
            if (done) done(r);
        });
    };
    if (!s.source) {
        SizeResult r;
        r.error = NotConfigured();
        deliver(r);
        return;
    }
    WithCatalogue([key, deliver](const BundleError* error) {
        SizeResult r;
        if (error) {
            r.error = *error;
            deliver(r);
            return;
        }
        auto& st = S();
        auto assets = st.catalogue->Match({key}, MergeMode::Union);
        if (assets.empty()) {
            r.error = MakeError(BundleErrorCode::UnknownKey, "no asset with key " + key);
            deliver(r);
            return;
        }
        // Shared bundles are counted once: two assets in a bundle with 1234 bytes missing add
        // 1234, not 2468.
        std::vector<const BundleRecord*> needed;
        for (const AssetRecord* a : assets)
            for (const BundleRecord* b : st.catalogue->WithDependencies(a->bundle))
                if (std::find(needed.begin(), needed.end(), b) == needed.end()) needed.push_back(b);
        for (const BundleRecord* b : needed) r.bytes += st.source->MissingBytes(*b);
        r.status = LoadStatus::Succeeded;
        deliver(r);
    });
}

Result<Bytes> BundleLoader::ReadSiblingEntry(std::string_view entryName) {
    // The pointer is set only while Finish runs a decoder, so an entry must be read during that
    // call and not from a callback kept for later.
    if (!g_decoding) return MakeError(BundleErrorCode::InvalidArgument, "no decoder is running");
    auto bytes = g_decoding->Read(entryName);
    if (bytes) return std::move(bytes.value());
    auto code = bytes.code() == media::MediaErrorCode::EntryNotFound
                    ? BundleErrorCode::EntryNotFound
                : (bytes.code() == media::MediaErrorCode::EntryTooLarge ||
                   bytes.code() == media::MediaErrorCode::TotalTooLarge)
                    ? BundleErrorCode::TooLarge
                    : BundleErrorCode::BadBundle;
    return MakeError(code, std::string(entryName) + ": " + bytes.error().message);
}

void BundleLoader::Release(LoadHandle handle) {
    auto& s = S();
    auto it = s.held.find(handle);
    // Unknown handles, 0 and a second release of the same handle end here without effect, so no
    // count is lowered twice.
    if (it == s.held.end()) return;
    Held held = std::move(it->second);
    s.held.erase(it);
    for (const auto& dk : held.decoded) {
        auto d = s.decoded.find(dk);
        if (d != s.decoded.end() && --d->second.refs <= 0) s.decoded.erase(d);
    }
    Unpin(held.bundles);
}

size_t BundleLoader::LoadedBundleCount() {
    size_t n = 0;
    // Slots that are being fetched are in the map too but hold no archive yet, so they are not
    // counted.
    for (const auto& [name, slot] : S().bundles)
        if (slot.state == BundleSlot::State::Open) ++n;
    return n;
}

size_t BundleLoader::PendingCount() {
    return S().requests.size();
}

void BundleLoader::Reset() {
    auto& s = S();
    // Callbacks from fetches and posted functions still under way now carry an old number and do
    // nothing when they arrive. That is why pending requests can simply be cleared below.
    s.generation++;
    s.source.reset();
    s.options = {};
    s.catalogue.reset();
    s.fetchingCatalogue = false;
    s.afterCatalogue.clear();
    s.bundles.clear();
    s.requests.clear();
    s.decoded.clear();
    s.held.clear();
}

}  // namespace velk::bundles
