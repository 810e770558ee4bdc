#pragma once
// How a network exchange failed: what kind of failure, the HTTP status if a reply came, and the
// text that logs and callers show. Code decides by kind and status; the text is for people and
// stays exactly what the client has always reported ("Request timeout", "Request aborted", the
// transfer library's own wording, ...).
#include <string>

namespace velk::net {

struct NetError {
    enum class Kind {
        None,            // no failure
        BadUrl,          // the address cannot be used (scheme, syntax, an invalid part)
        Resolve,         // the host name did not resolve
        Connect,         // no connection (refused, unreachable)
        Tls,             // TLS handshake or peer verification failed
        Timeout,         // the time-out expired
        ConnectionLost,  // the connection broke while sending or receiving
        BadReply,        // the peer's reply is no valid HTTP or WebSocket reply
        TooLarge,        // the reply is larger than the bound set for it
        LocalFile,       // the reply could not be written to its local file
        Aborted,         // cancelled on this side before it finished
        HttpStatus,      // the server answered with an error status (400 and up)
        Other,           // anything else (client set-up, unexpected library errors)
    };

    Kind kind = Kind::None;
    /// Status of the reply, when one arrived (also for some failures below HTTP, such as a
    /// reply cut off mid-body); 0 when none.
    long httpStatus = 0;
    std::string text;

    bool failed() const { return kind != Kind::None; }
    /// The exchange failed below HTTP: every kind but None and HttpStatus.
    bool isNetworkError() const { return failed() && kind != Kind::HttpStatus; }

    /// An error status reply: "HTTP/1.1 404 Not Found" (the reason phrase only where it is
    /// one of the common ones).
    static NetError FromStatus(long status);
    /// The kind of a transfer library result code (a CURLcode, passed as int so that this
    /// header needs no third-party include).
    static Kind KindOfTransferCode(int code);
    /// Lower-case name of a kind ("timeout", "http status", ...), for logs and test output.
    static const char* KindName(Kind kind);
};

}  // namespace velk::net
