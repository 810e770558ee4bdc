#pragma once
// Follows one server job over the job-status WebSocket: connects to VelkRestAPI::WS_status(),
// subscribes to the channel once the server says "Authenticated!", turns the job's status
// messages into OnWebSocketStatus events and ends with one OnWebSocketError on an ERROR status,
// a transport error, an unexpected close, an unreadable message or more than 50 s of silence.
// The socket runs on its own thread; its handlers only touch atomic flags and the shared locked
// queue ExecuteOnMainThread, which every channel drains in its Update. All events are raised on
// the main thread. The component destroys itself when the job completes or fails.
#include <functional>
#include <memory>
#include <string>

#include "velk/core/Core.h"
#include "velk/events/Delegate.h"
#include "velk/json/Json.h"
#include "velk/sdk/service/ErrorCode.h"

namespace velk::net {
class WebSocketClient;
}

namespace VelkSDK {

class WebSocketParameter {
public:
    /// Member of the server message's "message" object that holds this job family's data.
    const std::string& JsonPrefix() const { return _jsonPrefix; }
    void SetJsonPrefix(std::string prefix) { _jsonPrefix = std::move(prefix); }

private:
    std::string _jsonPrefix;
};

class VelkSDKGenericWebSocket : public velk::Component {
public:
    velk::Delegate<void(const BasicErrorEventArgs& error)> OnWebSocketError;
    velk::Delegate<void(int progress, const velk::Json& json)> OnWebSocketStatus;

    /// The queue shared by every channel: work handed from socket threads to the main thread.
    struct ExecuteOnMainThread {
        static void Enqueue(std::function<void()> action);
        /// Runs every queued action in order until the queue is empty (main thread).
        static void RunAll();
        static size_t Count();
        static void Clear();
    };

    void StartWebSocketSession(const std::string& channelId, int statusId,
                               const WebSocketParameter& websocketParam);
    /// Ends the session silently: no error event follows.
    void StopWebsocket();

    /// Last progress delivered; 100 means complete.
    int progress() const;
    float TimeoutCounter() const;

    void Update() override;
    void OnDestroy() override;

    struct Shared;

private:
    void ErrorAction(const std::string& text);
    void StatusAction(const velk::Json& message, const velk::Json& p);

    WebSocketParameter _websocketParam;
    std::shared_ptr<Shared> _shared;
    std::shared_ptr<velk::net::WebSocketClient> _websocket;
    float _websocketTimeout = 50.0f;
    std::string _timeoutErrorMsg;
    bool _finished = false;  // one error event per session
};

}  // namespace VelkSDK
