#include "velk/app/content/ABData.h"

#include "velk/base/Messenger.h"

#include <algorithm>

#include "velk/app/content/ABManager.h"
#include "velk/app/content/Configuration.h"
#include "velk/app/content/NameTables.h"
#include "velk/base/VelkDebug.h"
#include "velk/frame/PendingWork.h"
#include "velk/text/Text.h"

namespace velk {

// What the watcher threads see of the table: one flag, set by the main thread when it arrives.
// From its arrival until every watcher that was waiting has answered, the virtual clock holds
// (`arrival`), so the answers land in the same frame on every run.
struct ABData::Watch {
    // Guards present, waiting and arrival, which the main thread and the watchers both change.
    std::mutex mutex;
    // The _any variant is needed because only it can wait with a stop token.
    std::condition_variable_any cv;
    bool present = false;
    int waiting = 0;  // watcher threads that have not answered yet
    PendingWork::Token arrival;
};

namespace {

template <class T>
std::optional<std::vector<T>> Sorted(const std::shared_ptr<const Config_Acc_Table>& table,
                                     std::vector<T> Config_Acc_Table::*list) {
    // No table gives none, while a table with an empty list gives an empty vector; callers can
    // tell the two apart.
    if (!table) return std::nullopt;
    // Sorts a copy, since the table is shared and const. Equal `order` values keep table order:
    // A(2), B(1), C(1) becomes B, C, A. Records with `enable` false are included.
    std::vector<T> out = (*table).*list;
    std::stable_sort(out.begin(), out.end(),
                     [](const T& a, const T& b) { return a.order < b.order; });
    return out;
}

template <class T>
std::optional<std::string> FirstWithId(const std::optional<std::vector<T>>& list,
                                       const std::string& id) {
    if (!list) return std::nullopt;
    // Compares text, so an ID written "010001" does not match 10001. The list comes in sorted, so
    // among duplicate IDs the one with the lowest `order` wins.
    for (const auto& r : *list)
        if (r.ID == id) return r.model_name;
    return std::nullopt;
}

template <size_t N>
const std::string_view* Lookup(const names::Row (&table)[N], std::string_view key) {
    // The result points into the constant table itself, so it outlives the call; null means no
    // row.
    for (const auto& row : table)
        if (row.first == key) return &row.second;
    return nullptr;
}

// "hairM" + NN + "01" (NN 02..15) and "hairF" + NN + "01" (NN 02..11) → "hair?01_" + NN.
std::optional<std::string> HairRename(std::string_view s) {
    // The length test comes first so that the substr and index calls below stay within the text.
    if (s.size() != 9 || s.substr(0, 4) != "hair" || s.substr(7) != "01") return std::nullopt;
    char g = s[4];
    if (g != 'M' && g != 'F') return std::nullopt;
    std::string_view nn = s.substr(5, 2);
    // Both characters must be digits before the arithmetic below means anything.
    if (nn[0] < '0' || nn[0] > '9' || nn[1] < '0' || nn[1] > '9') return std::nullopt;
    int n = (nn[0] - '0') * 10 + (nn[1] - '0');
    int last = g == 'M' ? 15 : 11;
    // 01 is left out, so the default names hairM0101 and hairF0101 pass through unchanged.
    // hairM1201 gives hairM01_12, but hairF1201 is beyond the female range and is not renamed.
    if (n < 2 || n > last) return std::nullopt;
    // Reuses the two characters and not n, which would lose the leading zero of 07.
    return std::string("hair") + g + "01_" + std::string(nn);
}

}  // namespace

ABData::~ABData() {
    StopWaiter();
    // Asking all of them first lets them wind down together; the jthread destructors alone would
    // stop and join them one by one.
    for (auto& w : _retired) w.thread.request_stop();
    // jthread joins on destruction; every watcher wakes at once on a stop request.
}

ABData* ABData::EnsureInstance() {
    if (ABData* d = Instance()) return d;
    GameObject* go = GameObject::Create("ABData");
    go->AddComponent<ABData>();
    return Instance();
}

void ABData::OnSingletonAwake() {
    _watch = std::make_shared<Watch>();
    // The catalogue outlives scenes; the lookups made for a scene's avatars do not.
    connections() +=
        Messenger::Connect(MessengerEvents::SWITCHSCENE, this, &ABData::EndSceneLookups);
    connections() += SceneManager::sceneLoaded().Connect(this, &ABData::OnSceneLoaded);
    LoadAllConfigs();
    // The engine's standard lit shader replaces whatever the scene set, when it is known.
    standShader = kStandardShader;
}

void ABData::OnSceneLoaded(Scene&) {
    EndSceneLookups();
}

void ABData::EndSceneLookups() {
    // With nothing pending and no current watcher the counter stays put, as no task depends on it.
    if (_pendingNames.empty() && !IsWaiterRunning()) return;
    ++_sceneLookups;  // the waiting lookup tasks end at their next check
    StopWaiter();
    for (auto& w : _retired) w.thread.request_stop();
    SweepRetired();
    // The list is emptied before any callback runs, because a callback may start a new lookup that
    // appends to it. Such a lookup reads the raised counter and so survives this call.
    auto pending = std::move(_pendingNames);
    _pendingNames.clear();
    for (auto& p : pending) {
        p.result->Complete(std::nullopt);
        if (p.done) p.done(std::nullopt);
    }
}

// The lookup tasks end with their owner and never reach FinishName, so the answers have to be
// given here.
void ABData::OnDestroy() {
    StopWaiter();
    for (auto& w : _retired) w.thread.request_stop();
    // Callers waiting for a name hear none rather than nothing.
    auto pending = std::move(_pendingNames);
    _pendingNames.clear();
    for (auto& p : pending) {
        p.result->Complete(std::nullopt);
        if (p.done) p.done(std::nullopt);
    }
}

void ABData::LoadAllConfigs() {
    // The load can finish after the catalogue is gone, so the callback keeps a Ref and checks it
    // on delivery.
    Ref<ABData> self(this);
    ABManager::Instance()->LoadObj<Config_Acc_Table>(
        Configuration::CONFIG_ACC,
        [self](std::shared_ptr<const Config_Acc_Table> table, ABManager::ABStatus status) {
            // A failed load is not retried here and never reaches SetAccTable; lookups then run
            // until their time limit.
            if (status != ABManager::ABStatus::success || !table) {
                VelkDebug::LogError("get Acc config failed", DebugSource::App);
                return;
            }
            if (ABData* d = self.get()) d->SetAccTable(std::move(table));
        });
}

void ABData::SetAccTable(std::shared_ptr<const Config_Acc_Table> table) {
    _config_Acc = std::move(table);
    if (!_watch) _watch = std::make_shared<Watch>();
    {
        std::lock_guard lock(_watch->mutex);
        // A null table lowers the flag again, so later watchers wait for the next one.
        _watch->present = _config_Acc != nullptr;
        // Taken under the same lock as the flag, so no watcher can count itself out between the
        // two steps. With nobody waiting there would be no one to release the token.
        if (_watch->present && _watch->waiting > 0) _watch->arrival = PendingWork::Begin();
    }
    // Replaced watchers wait on the same condition, so one wake-up would not be enough.
    _watch->cv.notify_all();
}

std::optional<std::vector<DATA_Hair>> ABData::GetAcc_Hair() const {
    return Sorted(_config_Acc, &Config_Acc_Table::list_hair);
}
std::optional<std::vector<DATA_Glasses>> ABData::GetAcc_Glasses() const {
    return Sorted(_config_Acc, &Config_Acc_Table::list_glasses);
}
std::optional<std::vector<DATA_Moustache>> ABData::GetAcc_Moustache() const {
    return Sorted(_config_Acc, &Config_Acc_Table::list_moustache);
}
std::optional<std::vector<DATA_Tops>> ABData::GetAcc_Tops() const {
    return Sorted(_config_Acc, &Config_Acc_Table::list_tops);
}
std::optional<std::vector<DATA_Pants>> ABData::GetAcc_Pants() const {
    return Sorted(_config_Acc, &Config_Acc_Table::list_pants);
}
std::optional<std::vector<DATA_Shoes>> ABData::GetAcc_Shoes() const {
    return Sorted(_config_Acc, &Config_Acc_Table::list_shoes);
}

void ABData::RecordDownloaded(const std::string& type, const std::string& modelName) {
    // Every avatar build records its items again, so the record keeps repeats only while it
    // is short: past kMaxRecordRepeatBytes a name already on it is not added again (nor the
    // store rewritten), and the record grows only by names it does not hold yet.
    const bool has = Settings::HasKey(type);
    std::string value = has ? Settings::GetString(type) : std::string();
    if (has && value.size() >= kMaxRecordRepeatBytes && RecordHolds(value, modelName)) return;
    value = has ? value + "@" + modelName : modelName;
    if (!Settings::SetString(type, value))
        VelkDebug::LogWarning("downloaded records could not be saved", DebugSource::App);
}

bool ABData::IsDownloaded(const std::string& type, const std::string& key) const {
    return RecordHolds(Settings::GetString(type), key);
}

bool ABData::RecordHolds(std::string_view value, std::string_view key) {
    size_t start = 0;
    while (true) {
        size_t at = value.find('@', start);
        std::string_view piece =
            value.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (piece == key) return true;
        if (at == std::string::npos) return false;
        start = at + 1;
    }
}

std::string ABData::GetName(const std::string& ss, ItemGender gender) const {
    return GetName(ss, gender, currentLocation);
}

std::string ABData::GetName(const std::string& ss, ItemGender gender, ItemLocation location) {
    std::string_view s = velk::text::Trim(ss);
    // Runs before gender and location are considered: hairF0301 becomes hairF01_03 even when a
    // male name is asked for.
    if (auto hair = HairRename(s)) return *hair;
    const bool male = gender == ItemGender::MALE;
    const bool glasses = location == ItemLocation::MISC;
    const std::string_view* hit =
        male ? (glasses ? Lookup(names::kMaleGlasses, s) : Lookup(names::kMaleGeneral, s))
             : (glasses ? Lookup(names::kFemaleGlasses, s) : Lookup(names::kFemaleGeneral, s));
    // A miss returns the caller's text with its surrounding blanks, not the trimmed copy.
    return hit ? std::string(*hit) : ss;
}

std::string ABData::GetDefaultNameFor(const std::string& ss, ItemGender currentGender) {
    const std::string_view* hit = currentGender == ItemGender::MALE
                                      ? Lookup(names::kMaleDefaults, ss)
                                      : Lookup(names::kFemaleDefaults, ss);
    return hit ? std::string(*hit) : ss;
}

std::optional<std::string> ABData::GetNameIFNULLFor(ItemLocation item, ItemGender gender) {
    const bool male = gender == ItemGender::MALE;
    switch (item) {
        case ItemLocation::HEAD:
            return male ? Configuration::CONFIG_HAIRM : Configuration::CONFIG_HAIRF;
        case ItemLocation::TORSO:
            return male ? Configuration::CONFIG_TSHIRTM : Configuration::CONFIG_TSHIRTF;
        case ItemLocation::LEGS:
            return male ? Configuration::CONFIG_PANTSM : Configuration::CONFIG_PANTSF;
        case ItemLocation::FEET:
            return male ? Configuration::CONFIG_SHOESM : Configuration::CONFIG_SHOESF;
        // MISC ends here as well, so glasses have no fallback item.
        default:
            return std::nullopt;
    }
}

AsyncResultPtr<int> ABData::WaitLoad() {
    SweepRetired();
    if (!_watch) _watch = std::make_shared<Watch>();
    // Only one waiter is kept; the one it replaces keeps watching until the table comes.
    if (thread.thread.joinable()) _retired.push_back(std::move(thread));
    auto result = std::make_shared<AsyncResult<int>>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    thread.finished = finished;
    {
        // Counted before the thread runs, so a table that comes first still holds for it.
        std::lock_guard lock(_watch->mutex);
        ++_watch->waiting;
    }
    // Captures shared pointers and not `this`, so a watcher that is still waking up touches no
    // catalogue member.
    thread.thread = std::jthread([watch = _watch, result, finished](std::stop_token stop) {
        std::unique_lock lock(watch->mutex);
        watch->cv.wait(lock, stop, [&] { return watch->present; });
        // The wait also ends on a stop request; then the flag may still be down and the result
        // stays incomplete for good.
        if (watch->present) result->Complete(2);
        finished->store(true, std::memory_order_release);
        // The last watcher releases the clock, after its result is complete, so the answer is
        // visible before time moves on.
        if (--watch->waiting == 0) watch->arrival.reset();
    });
    return result;
}

bool ABData::IsWaiterRunning() const {
    // Looks at the latest watcher only; retired ones do not count.
    return thread.thread.joinable() &&
           !(thread.finished && thread.finished->load(std::memory_order_acquire));
}

void ABData::StopWaiter() {
    if (!thread.thread.joinable()) return;
    thread.thread.request_stop();
    // Join only a thread that has ended; one still waking up is retired and joined later.
    if (thread.finished && thread.finished->load(std::memory_order_acquire))
        thread.thread.join();
    else
        _retired.push_back(std::move(thread));
    // Clears the moved-from or joined slot together with its finished flag, so the next WaitLoad
    // starts afresh.
    thread = Waiter{};
}

void ABData::SweepRetired() {
    for (auto it = _retired.begin(); it != _retired.end();) {
        // Joins only threads that have raised their flag as one of their last steps, so the main
        // thread is held up briefly at most.
        if (it->finished && it->finished->load(std::memory_order_acquire)) {
            it->thread.join();
            it = _retired.erase(it);
        } else {
            ++it;
        }
    }
}

AsyncResultPtr<std::optional<std::string>> ABData::IdToName(int32_t id) {
    return StartIdToName(id, nullptr);
}

void ABData::IdToName(int32_t id, NameCallback done) {
    StartIdToName(id, std::move(done));
}

AsyncResultPtr<std::optional<std::string>> ABData::StartIdToName(int32_t id, NameCallback done) {
    auto result = std::make_shared<AsyncResult<std::optional<std::string>>>();
    // Registered before the task starts, so a task that finishes at once still finds its entry and
    // callback.
    _pendingNames.push_back({result, std::move(done)});
    StartCoroutine(this, IdToNameTask(id, result));
    return result;
}

void ABData::FinishName(const AsyncResultPtr<std::optional<std::string>>& result,
                        std::optional<std::string> name) {
    NameCallback done;
    for (auto it = _pendingNames.begin(); it != _pendingNames.end(); ++it) {
        if (it->result == result) {
            // The callback is taken out and the entry erased before the call, since the callback
            // may start another lookup and change the list.
            done = std::move(it->done);
            _pendingNames.erase(it);
            break;
        }
    }
    result->Complete(name);
    if (done) done(name);
}

Task ABData::IdToNameTask(int32_t id, AsyncResultPtr<std::optional<std::string>> result) {
    auto loaded = WaitLoad();
    // Frame time, not wall time: a lookup begun at 100 with the default limit gives up at 115.
    const double deadline = Time::time() + static_cast<double>(idToNameTimeout);
    const uint64_t scene = _sceneLookups;
    // The main thread also sees the table itself: frame time may run ahead of the watcher
    // thread (virtual clock), and an arrived table must never read as a time-out. The task
    // ends with its owner, so the predicate may look at it.
    auto present = [this, loaded] { return loaded->isDone() || _config_Acc != nullptr; };
    if (!present()) {
        // A named awaitable: the predicate must outlive the suspension.
        WaitUntil arrived{[this, present, deadline, scene] {
            return present() || Time::time() >= deadline || _sceneLookups != scene;
        }};
        co_await arrived;
    }
    // Leaves without StopWaiter, because the current watcher may by now belong to a lookup of the
    // new scene.
    if (_sceneLookups != scene) co_return;  // its scene went: answered with none already
    // This may stop a watcher that another lookup started. That lookup still ends, as its
    // predicate also checks the table and the clock.
    StopWaiter();
    SweepRetired();
    std::optional<std::string> name;
    // Tested again because the wait also ends on the deadline; if both fall in the same frame, the
    // table wins.
    if (present()) {
        name = FindName(id);
    } else {
        VelkDebug::LogWarning(
            "IdToName " + std::to_string(id) + ": the accessory table did not arrive in time",
            DebugSource::App);
    }
    FinishName(result, std::move(name));
}

std::optional<std::string> ABData::FindName(int32_t id) const {
    const std::string text = std::to_string(id);
    // Integer division picks the kind: 30007 gives 3, the moustaches, and "30007" is then matched
    // against ID. 9999 gives 0 and 70000 gives 7, so both end in the empty name, as do negative
    // numbers.
    switch (id / 10000) {
        case 1:
            return FirstWithId(GetAcc_Hair(), text);
        case 2:
            return FirstWithId(GetAcc_Glasses(), text);
        case 3:
            return FirstWithId(GetAcc_Moustache(), text);
        case 4:
            return FirstWithId(GetAcc_Tops(), text);
        case 5:
            return FirstWithId(GetAcc_Pants(), text);
        case 6:
            return FirstWithId(GetAcc_Shoes(), text);
        default:
            return std::string();
    }
}

}  // namespace velk
