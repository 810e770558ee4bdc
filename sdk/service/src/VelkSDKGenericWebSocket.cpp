/*
 * Follows one server job over a web socket and reports its progress, or one error, as events on
 * the main thread. Socket callbacks parse and filter frames on the socket thread, then put
 * closures into a queue that all components share. Update drains that queue and also measures how
 * long the socket has been silent. Handlers hold the Shared block rather than the component, so a
 * late callback still finds valid state after the component is gone. Once an error, a timeout or
 * progress 100 sets _finished, closures that arrive later do nothing.
 */
#include "velk/sdk/service/VelkSDKGenericWebSocket.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "velk/base/VelkDebug.h"
#include "velk/core/Time.h"
#include "velk/frame/Dispatcher.h"
#include "velk/net/WebSocket.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/sdk/service/WebUtils.h"

namespace VelkSDK {

using velk::Json;
using velk::VelkDebug;
namespace json = velk::json;

namespace {
// The mutex guards only the deque; actions run after it is released.
struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> actions;
};
Queue& Q() {
    static Queue* q = new Queue();  // socket threads may still post during shutdown
    return *q;
}
}  // namespace

// State shared with the socket thread: set once before connecting, then only atomics change.
struct VelkSDKGenericWebSocket::Shared {
    // Resolved only inside queued closures on the main thread, where a null result means that the
    // component was destroyed in the meantime.
    velk::Ref<VelkSDKGenericWebSocket> owner;
    std::string channelId;
    int statusId = 0;
    std::string jsonPrefix;
    // Not owning. OnDestroy sets it to null, after which CloseSocket and the subscribe reply do
    // nothing.
    std::atomic<velk::net::WebSocketClient*> client{nullptr};
    std::atomic<bool> isCanceled{false};
    std::atomic<bool> isTimeout{false};
    // Written on the main thread by StatusAction and read on the socket thread, where 100 marks a
    // following error or close as expected.
    std::atomic<int> progress{0};
    // Sum of frame times since the last frame arrived: the socket thread resets it and Update
    // advances it.
    std::atomic<float> timeoutCounter{0.0f};

    void QueueError(std::string text) {
        ExecuteOnMainThread::Enqueue([owner = owner, text = std::move(text)] {
            if (auto* c = owner.get()) c->ErrorAction(text);
        });
    }
    void CloseSocket() {
        if (auto* c = client.load()) c->Close();
    }

    // Socket thread.
    void OnMessage(const std::string& frame) {
        if (isCanceled) return;
        // Any frame counts as a sign of life, even one that turns out to be unreadable or meant
        // for another job.
        timeoutCounter = 0.0f;
        std::string why;
        auto message = json::Parse(frame, &why);
        VelkDebug::Log("WebSocket message: " + frame);
        if (!message || !message->is_object()) {
            // The parser explains only its own failures; valid JSON such as an array leaves no
            // reason behind, so a fixed text stands in.
            std::string text = message ? "status message is no JSON object" : why;
            VelkDebug::Log(text);
            QueueError(text);
            return;
        }
        const std::string type = json::Text(json::Member(*message, "type"));
        if (type == "INFO") {
            // The subscription waits for the server's confirmation of the login; other INFO frames
            // need no answer.
            if (json::Text(json::Member(*message, "message")) == "Authenticated!") {
                Json subscribe = Json::object();
                subscribe["action"] = "subscribe";
                subscribe["channel"] = channelId;
                if (auto* c = client.load()) c->Send(json::Compact(subscribe));
            }
            return;
        }
        if (type != "REDIS") return;
        // The job data sits under message.<jsonPrefix>, and its status object under that. A
        // missing level is caught by the is_object checks below.
        const Json& p = json::Member(json::Member(*message, "message"), jsonPrefix);
        const Json& status = json::Member(p, "status");
        if (!p.is_object() || !status.is_object()) {
            std::string text = "status message without " + jsonPrefix + ".status";
            VelkDebug::Log(text);
            QueueError(text);
            return;
        }
        // Channel and statusId are compared only when transientData is present; a frame without it
        // is taken as belonging to this job.
        if (p.contains("transientData")) {
            const Json& transient = json::Member(p, "transientData");
            if (json::Text(json::Member(*message, "channel")) != channelId ||
                json::Int(json::Member(transient, "statusId")) != statusId)
                return;  // another job
        }
        if (json::Text(json::Member(status, "status")) == "ERROR") {
            // Queued before the socket is closed, so the server's text comes ahead of the error
            // that OnClose may add. ErrorAction lets only the first one through.
            QueueError(json::Text(json::Member(status, "message")));
            CloseSocket();
            return;
        }
        // The message is local to this callback, so both JSON values are copied into the closure,
        // which runs later on another thread.
        ExecuteOnMainThread::Enqueue([owner = owner, whole = *message, p = Json(p)] {
            if (auto* c = owner.get()) c->StatusAction(whole, p);
        });
    }
    void OnError(const std::string& error) {
        if (progress == 100 || isCanceled) return;
        ExecuteOnMainThread::Enqueue([owner = owner, error] {
            VelkDebug::Log("WebSocket error: " + error);
            if (auto* c = owner.get()) c->ErrorAction(error);
        });
    }
    void OnClose(int code, const std::string& reason, bool clean) {
        VelkDebug::Log("WebSocket closed with code " + std::to_string(code) +
                       ", reason: " + reason);
        // Progress turns 100 only when StatusAction runs, so a server that closes right after its
        // last frame can still queue an error here. That error stands behind the status in the
        // queue and is dropped if the status has finished the session.
        if (progress != 100 && !isCanceled) QueueError(reason);
        VelkDebug::Log(std::string("WebSocket close was clean: ") + (clean ? "True" : "False") +
                       ", sender: WebSocketClient");
    }
};

void VelkSDKGenericWebSocket::ExecuteOnMainThread::Enqueue(std::function<void()> action) {
    auto& q = Q();
    std::lock_guard lock(q.mutex);
    q.actions.push_back(std::move(action));
}

// Runs actions in the order they were queued until none is left, including those added while it
// runs. The queue is shared, so one component's Update also runs the actions of the others.
void VelkSDKGenericWebSocket::ExecuteOnMainThread::RunAll() {
    auto& q = Q();
    while (true) {
        std::function<void()> action;
        {
            std::lock_guard lock(q.mutex);
            if (q.actions.empty()) return;
            action = std::move(q.actions.front());
            q.actions.pop_front();
        }
        // Called without the lock: the mutex is not recursive, so an action that enqueues another
        // would otherwise deadlock.
        action();
    }
}

size_t VelkSDKGenericWebSocket::ExecuteOnMainThread::Count() {
    auto& q = Q();
    std::lock_guard lock(q.mutex);
    return q.actions.size();
}

// Drops the pending actions of every session, not just those of one component.
void VelkSDKGenericWebSocket::ExecuteOnMainThread::Clear() {
    auto& q = Q();
    std::lock_guard lock(q.mutex);
    q.actions.clear();
}

void VelkSDKGenericWebSocket::StartWebSocketSession(const std::string& channelId, int statusId,
                                                    const WebSocketParameter& websocketParam) {
    if (_websocket) return;  // one session per component
    _websocketParam = websocketParam;
    _timeoutErrorMsg = WebUtils::FormatErrorCode("time_out_50");
    // Update or StopWebsocket may have created the block already; reusing it keeps the silence
    // counted so far and the flags.
    if (!_shared) _shared = std::make_shared<Shared>();
    _shared->owner = this;
    _shared->channelId = channelId;
    _shared->statusId = statusId;
    _shared->jsonPrefix = websocketParam.JsonPrefix();

    velk::net::WebSocketClient::Handlers h;
    // The handlers capture this pointer and not the component, so each keeps the block alive for
    // as long as the client holds it.
    auto shared = _shared;
    h.onOpen = [] { VelkDebug::Log("WebSocket connection open"); };
    h.onMessage = [shared](const std::string& text) { shared->OnMessage(text); };
    h.onError = [shared](const velk::net::NetError& error) { shared->OnError(error.text); };
    h.onClose = [shared](int code, const std::string& reason, bool clean) {
        shared->OnClose(code, reason, clean);
    };
    _websocket =
        std::make_shared<velk::net::WebSocketClient>(VelkRestAPI::WS_status(), std::move(h));
    // The status channel carries no access token: the avatar service's token is for its REST
    // endpoints only.
    _shared->client = _websocket.get();
    VelkDebug::Log("WebSocket session channelId: " + channelId +
                   " statusId: " + std::to_string(statusId));
    // Comes last because callbacks can arrive from here on, and OnMessage needs the client pointer
    // to send the subscription.
    _websocket->Connect();
}

void VelkSDKGenericWebSocket::StopWebsocket() {
    if (!_shared) _shared = std::make_shared<Shared>();
    // Set before Close so that OnClose treats the end as wanted and queues no error. The component
    // stays alive and keeps its client, so it cannot start a second session.
    _shared->isCanceled = true;
    if (_websocket) _websocket->Close();
}

int VelkSDKGenericWebSocket::progress() const {
    return _shared ? _shared->progress.load() : 0;
}

float VelkSDKGenericWebSocket::TimeoutCounter() const {
    return _shared ? _shared->timeoutCounter.load() : 0.0f;
}

void VelkSDKGenericWebSocket::Update() {
    ExecuteOnMainThread::RunAll();
    // An action just run may have destroyed this very component.
    if (IsDestroyed()) return;
    if (!_shared) _shared = std::make_shared<Shared>();  // the silence counts from creation
    auto& s = *_shared;
    float counter = s.timeoutCounter.load();
    // Adds the frame time without losing a reset from the socket thread. With 4.0 loaded and a
    // reset to 0 in between, the first exchange fails and reloads 0, and the next one stores just
    // the frame time.
    while (!s.timeoutCounter.compare_exchange_weak(counter, counter + velk::Time::deltaTime())) {
    }
    if (s.timeoutCounter.load() > _websocketTimeout && !s.isTimeout && !s.isCanceled &&
        s.progress != 100) {
        // Makes the timeout fire once, although the counter stays above the limit in later frames.
        s.isTimeout = true;
        // Queued like the other outcomes, so an error or a final status that was posted earlier
        // still wins. It runs at the next RunAll.
        ExecuteOnMainThread::Enqueue([owner = velk::Ref<VelkSDKGenericWebSocket>(this)] {
            if (auto* c = owner.get()) {
                if (c->_finished) return;
                c->_finished = true;
                c->OnWebSocketError(BasicErrorEventArgs(c->_timeoutErrorMsg, "unknown_id"));
                velk::GameObject::Destroy(c);
            }
        });
        s.CloseSocket();
    }
}

// Ends the session with the first error; the text becomes the messageId of the error JSON.
void VelkSDKGenericWebSocket::ErrorAction(const std::string& text) {
    if (_finished || IsDestroyed()) return;
    _finished = true;
    OnWebSocketError(BasicErrorEventArgs(WebUtils::FormatErrorCode(text), "unknown_id"));
    velk::GameObject::Destroy(this);
}

void VelkSDKGenericWebSocket::StatusAction(const Json& message, const Json& p) {
    if (_finished || IsDestroyed()) return;
    const int n = static_cast<int>(json::Int(json::Path(p, "status.progress")));
    VelkDebug::Log("WebSocket progress: " + std::to_string(n));
    if (OnWebSocketStatus.Empty()) return;
    OnWebSocketStatus(n, message);
    // Stored after the event, so a listener that calls progress() meanwhile reads the previous
    // value. It must be stored before the close below, or OnClose would report an error.
    _shared->progress = n;
    if (n == 100) {
        VelkDebug::Log("closed");
        _finished = true;
        velk::GameObject::Destroy(this);
        _shared->CloseSocket();
    }
}

void VelkSDKGenericWebSocket::OnDestroy() {
    if (!_websocket) return;
    // Close politely off the main thread; the client's thread is joined there.
    std::shared_ptr<velk::net::WebSocketClient> client = std::move(_websocket);
    // Closures and late callbacks must not reach the client through the raw pointer once the
    // background task owns it.
    if (_shared) _shared->client = nullptr;
    velk::Dispatcher::RunInBackground([client] {
        client->Close();
        // Bounds the wait, so a server that never completes the close holds the background thread
        // for about two seconds at most.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (client->state() != velk::net::WebSocketClient::State::Closed &&
               client->state() != velk::net::WebSocketClient::State::Idle &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
}

}  // namespace VelkSDK
