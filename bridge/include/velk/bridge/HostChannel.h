#pragma once
// The host binding. Outgoing: the host's message sink (it stands for the one-text message
// method of the host's current activity); a message sent while no sink is set is lost.
// Incoming: the host addresses the bridge by the name of its scene object. Main thread.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "velk/json/Json.h"

namespace velk {

class HostChannel {
public:
    using Sink = std::function<void(std::string_view message)>;

    /// Sets (or, with nullptr, clears) the host's message sink.
    static void SetSink(Sink sink);
    static bool HasSink();
    /// Hands one message to the host; no reply, no acknowledgement.
    static void Deliver(std::string_view message);

    /// Name of the bridge's scene object ("VelkHostBridge" unless the host integration sets
    /// another).
    static const std::string& BridgeObjectName();
    static void SetBridgeObjectName(std::string name);
    /// What became of a host message.
    enum class Delivery { Delivered, NoBridge, Refused };
    struct Result {
        Delivery delivery = Delivery::Delivered;
        std::string reason;  ///< why it was refused or not delivered; empty when delivered
        explicit operator bool() const { return delivery == Delivery::Delivered; }
    };
    /// Delivers one host message to HandleMessageFromNative of the bridge object of that name.
    /// NoBridge (and a warning in the log) when there is no such bridge; Refused when the bridge
    /// dropped the text (not a JSON object, too large, too deep).
    static Result SendToBridge(std::string_view json);

    /// Clears the sink and restores the default object name.
    static void Reset();
};

/// Largest host message accepted (bytes) and deepest nesting of arrays and objects: the
/// JSON reader's own limit, so whatever the bridge accepts can be parsed and written again.
constexpr std::size_t kMaxHostMessageBytes = 1u << 20;
constexpr int kMaxHostMessageDepth = json::kMaxDepth;

}  // namespace velk
