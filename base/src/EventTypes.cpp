// The non-template parts of the two event systems.
#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "velk/base/UniEventSystem.h"
#include "velk/base/VelkEventSystem.h"
#include "velk/log/Log.h"

namespace velk {

namespace detail {
// The demangler allocates its result with malloc, so the unique_ptr frees it with std::free. If
// demangling fails, the raw type name is returned, so callers still have some text to log.
std::string DemangledName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}
}  // namespace detail

// A value that matches no case comes back as its decimal number, so a log line can still tell
// which event was meant.
std::string EventDefName(EventDef evt) {
    switch (evt) {
        case EventDef::Event_ChangeBlendshape:
            return "Event_ChangeBlendshape";
        case EventDef::Event_ChangeHairColor:
            return "Event_ChangeHairColor";
        case EventDef::Event_Max:
            return "Event_Max";
    }
    return std::to_string(static_cast<int>(evt));
}

std::string UniEventDefName(UniEventDef evt) {
    switch (evt) {
        case UniEventDef::Update_Redo_State:
            return "Update_Redo_State";
        case UniEventDef::Upload_Gif_Oss_Status:
            return "Upload_Gif_Oss_Status";
        case UniEventDef::List_Oss_Files:
            return "List_Oss_Files";
    }
    return std::to_string(static_cast<int>(evt));
}

// --- VelkEventSystem ---

bool VelkEventSystem::CheckValidAdd(EventDef evt, std::type_index signature,
                                    const std::string& name) {
    // evt must already be in range: unlike the removal methods below, this one indexes the table
    // without a check.
    auto& slot = _actionTable[static_cast<int>(evt)];
    // An empty slot accepts a handler of whatever signature; once a slot exists, later handlers
    // must match its signature.
    if (!slot || slot->Signature() == signature) return true;
    log::Error("Failed to add GameEvent handler of type [" + name + "] to event [" +
               EventDefName(evt) + "] which expect handler of type [" + slot->SignatureText() +
               "]!!!");
    return false;
}

bool VelkEventSystem::RemoveTyped(EventDef evt, std::type_index signature, const std::string& name,
                                  const detail::HandlerKey& key) {
    // The mutex is recursive, so a handler that runs under UpdatePostEvent can call back into this
    // class on the same thread without deadlock.
    std::lock_guard<std::recursive_mutex> lock(s_objectLock);
    int i = static_cast<int>(evt);
    if (i < 0 || i >= kSlots) return false;
    auto& slot = _actionTable[i];
    if (!slot) return false;
    // A mismatch is logged and leaves the slot as it was.
    if (slot->Signature() != signature) {
        log::Error("Failed to remove GameEvent handler of type [" + name + "] for event [" +
                   EventDefName(evt) + "] which is expected handler of type [" +
                   slot->SignatureText() + "]!!!");
        return false;
    }
    bool removed = slot->RemoveLast(key);
    // An empty slot is dropped, which also forgets its signature, so the event can next take
    // handlers of another type.
    if (slot->Count() == 0) slot.reset();
    return removed;
}

// Follows the same steps as RemoveTyped but takes no signature, so there is no mismatch to report.
// False means the event is out of range, has no slot, or the slot did not remove the registration.
bool VelkEventSystem::RemoveRegistration(EventDef evt, const detail::Registration& registration) {
    std::lock_guard<std::recursive_mutex> lock(s_objectLock);
    int i = static_cast<int>(evt);
    if (i < 0 || i >= kSlots) return false;
    auto& slot = _actionTable[i];
    if (!slot) return false;
    bool removed = slot->RemoveRegistration(registration);
    if (slot->Count() == 0) slot.reset();
    return removed;
}

void VelkEventSystem::UpdatePostEvent() {
    std::lock_guard<std::recursive_mutex> lock(s_objectLock);
    // Events posted by the handlers below wait for the next update.
    auto pending = std::move(_postEventList);
    // A moved-from container has no guaranteed content, so it is cleared before handlers start to
    // post into it.
    _postEventList.clear();
    // The lock stays held through the whole batch, so other threads that use the locked methods
    // wait until the last wrapper has run.
    for (auto& wrapper : pending) wrapper->Execute();
}

std::size_t VelkEventSystem::HandlerCount(EventDef evt) {
    std::lock_guard<std::recursive_mutex> lock(s_objectLock);
    int i = static_cast<int>(evt);
    if (i < 0 || i >= kSlots || !_actionTable[i]) return 0;
    return _actionTable[i]->Count();
}

std::size_t VelkEventSystem::PostedCount() {
    std::lock_guard<std::recursive_mutex> lock(s_objectLock);
    return _postEventList.size();
}

// Queued events go together with the handlers. When a handler calls this during UpdatePostEvent,
// the batch already moved out of the queue is not affected and still runs to its end.
void VelkEventSystem::Clear() {
    std::lock_guard<std::recursive_mutex> lock(s_objectLock);
    for (auto& slot : _actionTable) slot.reset();
    _postEventList.clear();
}

// The increment comes first, so the first id is 1 and 0 is free to mean none. The atomic counter
// lets threads draw ids without the lock.
std::size_t VelkEventSystem::NextCallableId() {
    static std::atomic<std::size_t> next{0};
    return ++next;
}

// --- UniEventSystem ---

UniEventSystem* UniEventSystem::Instance() {
    // The object is never deleted, so code that runs during static destruction can still reach it.
    static UniEventSystem* instance = new UniEventSystem();  // lives for the run
    return instance;
}

// Returns false when the event has no entry. This method takes no lock itself.
bool UniEventSystem::InternalRemoveHandler(UniEventDef evt, const detail::HandlerKey& key) {
    auto it = _actionDict.find(evt);
    if (it == _actionDict.end()) return false;
    bool removed = it->second->RemoveLast(key);
    // The erase invalidates the iterator, so the result was taken beforehand. An entry therefore
    // does not outlive its last handler.
    if (it->second->Count() == 0) _actionDict.erase(it);
    return removed;
}

bool UniEventSystem::InternalRemoveRegistration(UniEventDef evt,
                                                const detail::Registration& registration) {
    auto it = _actionDict.find(evt);
    if (it == _actionDict.end()) return false;
    bool removed = it->second->RemoveRegistration(registration);
    if (it->second->Count() == 0) _actionDict.erase(it);
    return removed;
}

std::size_t UniEventSystem::HandlerCount(UniEventDef evt) const {
    // A lookup with find adds no empty entry for an event that has no handlers.
    auto it = _actionDict.find(evt);
    return it == _actionDict.end() ? 0 : it->second->Count();
}

void UniEventSystem::LogAddFailure(UniEventDef evt, const std::string& given,
                                   const std::string& expected) {
    log::Error("Failed to add EventDef [" + UniEventDefName(evt) + "] [" + given +
               "] which expect handler of type [" + expected + "]");
}

}  // namespace velk
