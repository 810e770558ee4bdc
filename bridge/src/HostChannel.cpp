/*
 * Keeps one process-wide sink and bridge name and passes text between the host and the scene.
 * Outgoing text goes straight to the sink, while incoming text looks up the bridge object afresh
 * for each message, so a rebuilt scene needs no new registration. Nothing is queued in either
 * direction.
 */
#include "velk/bridge/HostChannel.h"

#include "velk/bridge/VelkHostBridge.h"
#include "velk/log/Log.h"

namespace velk {
namespace {
constexpr const char* kDefaultBridgeName = "VelkHostBridge";
struct State {
    HostChannel::Sink sink;
    std::string bridgeName = kDefaultBridgeName;
};
State& S() {
    // Never deleted, so the state remains usable while other statics are destroyed at exit.
    static State* s = new State();
    return *s;
}
}  // namespace

void HostChannel::SetSink(Sink sink) {
    S().sink = std::move(sink);
}
bool HostChannel::HasSink() {
    return static_cast<bool>(S().sink);
}

void HostChannel::Deliver(std::string_view message) {
    // Copy: the sink may replace itself while it runs.
    Sink sink = S().sink;
    if (sink) sink(message);
}

const std::string& HostChannel::BridgeObjectName() {
    return S().bridgeName;
}
void HostChannel::SetBridgeObjectName(std::string name) {
    S().bridgeName = std::move(name);
}

HostChannel::Result HostChannel::SendToBridge(std::string_view json) {
    GameObject* go = GameObject::Find(S().bridgeName);
    VelkHostBridge* bridge = go ? go->GetComponent<VelkHostBridge>() : nullptr;
    if (!bridge) {
        log::Warning("No bridge object '" + S().bridgeName + "' to receive a host message");
        return {Delivery::NoBridge, "no scene object named " + S().bridgeName + " with a bridge"};
    }
    // Empty means the text was read, so an unhandled type also counts as Delivered.
    std::string refused = bridge->HandleMessageFromNative(json);
    if (!refused.empty()) return {Delivery::Refused, std::move(refused)};
    return {};
}

void HostChannel::Reset() {
    S().sink = nullptr;
    S().bridgeName = kDefaultBridgeName;
}

}  // namespace velk
