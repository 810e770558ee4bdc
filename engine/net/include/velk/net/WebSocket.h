#pragma once
// A WebSocket client (ws:// and wss://) with a thread of its own. Connect starts the thread,
// which resolves, connects, shakes hands and then reads text frames; the handlers run on that
// thread, so they must only touch thread-safe state (queue work for the main thread through a
// locked queue or Dispatcher::Post). Send and Close may be called from any thread.
// wss peers are verified against the system store plus HttpClient's extra CA file.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velk/net/NetError.h"

namespace velk::net {

class WebSocketClient {
public:
    enum class State { Idle, Connecting, Open, Closing, Closed };

    struct Handlers {
        std::function<void()> onOpen;
        std::function<void(const std::string& text)> onMessage;
        /// A transport failure (connect, TLS, handshake, read or write): its kind, the status
        /// of a refused handshake, and the text.
        std::function<void(const NetError& error)> onError;
        /// Always last. `clean` when a close frame was exchanged; code 1006 otherwise.
        std::function<void(int code, const std::string& reason, bool clean)> onClose;
    };

    /// Largest frame accepted from the server.
    static constexpr size_t kMaxMessageBytes = size_t{4} << 20;

    WebSocketClient(std::string url, Handlers handlers, std::vector<std::string> subprotocols = {});
    /// Drops the connection and joins the thread (handlers may run until then).
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    /// Adds a header to the opening handshake (before Connect). Refuses names that are not HTTP
    /// tokens and values with control characters; returns whether it was taken.
    bool SetHandshakeHeader(const std::string& name, const std::string& value);

    /// Starts connecting (once). A bad URL reports onError and onClose on the client thread.
    void Connect();
    /// Queues a text frame; dropped unless the connection is open.
    void Send(std::string text);
    /// Starts the closing handshake (or drops a connection still being made).
    void Close(int code = 1000, std::string reason = {});

    State state() const;
    const std::string& url() const { return _url; }

    struct Impl;

private:
    std::string _url;
    std::shared_ptr<Impl> _impl;
};

}  // namespace velk::net
