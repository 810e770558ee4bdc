#pragma once
// ABData: the content catalogue. Holds the accessory table once the bundle loader has delivered
// it, lists each kind's records in display order, translates older item names into current
// model names, answers item numbers with names, and keeps the downloaded-item records in the
// settings store. A scene-object singleton: the first instance becomes Instance() and survives
// scene loads; a later one destroys its own scene object.
//
// WaitLoad's watcher runs on a worker thread that only watches for the table's arrival; the
// main thread never waits for it. IdToName gives up after `idToNameTimeout` seconds of frame
// time and then answers none, so a table that never arrives cannot hold a caller for ever.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velk/app/content/AsyncResult.h"
#include "velk/app/content/ConfigTables.h"
#include "velk/app/content/ContentTypes.h"
#include "velk/base/Singleton.h"
#include "velk/core/Core.h"
#include "velk/frame/Task.h"

namespace velk {

class ABData : public SimpleSingleton<ABData> {
public:
    ABData() = default;
    ~ABData() override;

    // Instance(): the catalogue, or null when none exists.
    /// The catalogue, creating a scene object "ABData" carrying one when none exists.
    static ABData* EnsureInstance();

    // Shader names accessory materials are switched to after loading. `standShader` is set to
    // the engine's standard lit shader on creation when one is known; the others come from the
    // scene.
    std::string standShader;
    std::string transparent_specular;
    std::string transparent_bumped;
    std::string cloth;
    std::string standShader_doubleside;
    /// Location of the accessory being resolved; set by the accessory component before lookups.
    ItemLocation currentLocation = ItemLocation::HEAD;
    /// Seconds of frame time IdToName waits for the accessory table before answering none.
    float idToNameTimeout = 15.0f;

    /// Name of the engine's standard lit shader (looked up on creation).
    static constexpr const char* kStandardShader = "Standard";

    /// Asks the bundle loader for "Config_Acc".
    void LoadAllConfigs();
    /// The accessory table, or null before it has arrived.
    std::shared_ptr<const Config_Acc_Table> config_Acc() const { return _config_Acc; }
    /// Stores the accessory table and wakes the watchers (main thread).
    void SetAccTable(std::shared_ptr<const Config_Acc_Table> table);

    // Records of one kind sorted by `order` (stable); none before the table has arrived.
    std::optional<std::vector<DATA_Hair>> GetAcc_Hair() const;
    std::optional<std::vector<DATA_Glasses>> GetAcc_Glasses() const;
    std::optional<std::vector<DATA_Moustache>> GetAcc_Moustache() const;
    std::optional<std::vector<DATA_Tops>> GetAcc_Tops() const;
    std::optional<std::vector<DATA_Pants>> GetAcc_Pants() const;
    std::optional<std::vector<DATA_Shoes>> GetAcc_Shoes() const;

    /// Appends `modelName` to the record kind `type` in the settings store.
    void RecordDownloadedAcc(const std::string& type, const std::string& modelName) {
        RecordDownloaded(type, modelName);
    }
    /// Whether `key` was recorded under `type`.
    bool IsDownloaded(const std::string& type, const std::string& key) const;

    /// Current model name for an older item name (hair numbering, then the table chosen by
    /// `gender` and `currentLocation`); unknown names come back unchanged.
    std::string GetName(const std::string& ss, ItemGender gender) const;
    /// GetName for an explicit location (what GetName uses with `currentLocation`).
    static std::string GetName(const std::string& ss, ItemGender gender, ItemLocation location);
    /// Current name for an older default item name.
    std::string GetDefaultName(const std::string& ss, ItemGender currentGender) const {
        return GetDefaultNameFor(ss, currentGender);
    }
    /// The built-in fallback item of a location, or none.
    std::optional<std::string> GetNameIFNULL(ItemLocation item, ItemGender gender) const {
        return GetNameIFNULLFor(item, gender);
    }
    // The same lookups without a catalogue object (they need no table).
    static std::string GetDefaultNameFor(const std::string& ss, ItemGender currentGender);
    static std::optional<std::string> GetNameIFNULLFor(ItemLocation item, ItemGender gender);
    static void RecordDownloaded(const std::string& type, const std::string& modelName);
    /// Length from which a record stops taking names it already holds.
    static constexpr size_t kMaxRecordRepeatBytes = 4096;
    /// Whether the "@"-joined record `value` holds `key`.
    static bool RecordHolds(std::string_view value, std::string_view key);

    /// Model name of the accessory numbered `id`: "" for an unknown kind, none for no match
    /// (or when the table did not arrive within `idToNameTimeout`). Completes on the main thread.
    AsyncResultPtr<std::optional<std::string>> IdToName(int32_t id);
    /// The same, answered through `done` on the main thread (also when the catalogue goes away
    /// first: then with none).
    using NameCallback = std::function<void(const std::optional<std::string>&)>;
    void IdToName(int32_t id, NameCallback done);
    /// Completes with 2 once the accessory table is present, from a worker thread.
    AsyncResultPtr<int> WaitLoad();
    /// Whether a watcher thread is running now.
    bool IsWaiterRunning() const;

    void OnDestroy() override;
    /// Ends the lookups of the scene that goes (a view switch or a scene load): their watcher
    /// threads stop and pending answers are none.
    void EndSceneLookups();

private:
    struct Watch;
    struct Waiter {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void OnSingletonAwake() override;
    struct PendingName {
        AsyncResultPtr<std::optional<std::string>> result;
        NameCallback done;
    };
    AsyncResultPtr<std::optional<std::string>> StartIdToName(int32_t id, NameCallback done);
    Task IdToNameTask(int32_t id, AsyncResultPtr<std::optional<std::string>> result);
    void FinishName(const AsyncResultPtr<std::optional<std::string>>& result,
                    std::optional<std::string> name);
    void StopWaiter();
    void SweepRetired();
    std::optional<std::string> FindName(int32_t id) const;

    std::shared_ptr<const Config_Acc_Table> _config_Acc;
    std::shared_ptr<Watch> _watch;
    Waiter thread;  // the waiter of the latest WaitLoad
    std::vector<Waiter> _retired;
    std::vector<PendingName> _pendingNames;
    uint64_t _sceneLookups = 0;  // scenes whose lookups were ended so far
    void OnSceneLoaded(Scene&);
};

}  // namespace velk
