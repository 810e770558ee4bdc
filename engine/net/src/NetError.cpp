/*
 * Turns HTTP statuses and libcurl result codes into the error kinds the network code shares. The
 * HTTP client uses FromStatus for a finished transfer with a status of 400 or above, and
 * KindOfTransferCode for one that failed without a cause of its own on record. The functions keep
 * no state, so they can be called from any thread.
 */
#include "velk/net/NetError.h"

#include <curl/curl.h>

namespace velk::net {

namespace {
// Returns an empty string, never null, for a status outside the table, so FromStatus can test the
// first character.
const char* ReasonPhrase(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}
}  // namespace

// 404 gives "HTTP/1.1 404 Not Found", and 418, which has no phrase here, gives "HTTP/1.1 418". The
// prefix is fixed text and does not tell which protocol version the server spoke.
NetError NetError::FromStatus(long status) {
    NetError e;
    e.kind = Kind::HttpStatus;
    e.httpStatus = status;
    e.text = "HTTP/1.1 " + std::to_string(status);
    const char* reason = ReasonPhrase(status);
    if (*reason) e.text += std::string(" ") + reason;
    return e;
}

// Codes without a case, CURLE_WRITE_ERROR among them, become Other; HttpClient::Pump looks for a
// recorded file error or size limit before it asks here.
NetError::Kind NetError::KindOfTransferCode(int code) {
    switch (static_cast<CURLcode>(code)) {
        case CURLE_OK:
            return Kind::None;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return Kind::BadUrl;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            return Kind::Resolve;
        case CURLE_COULDNT_CONNECT:
            return Kind::Connect;
        // Covers local set-up as well as the peer: an extra CA file that cannot be loaded arrives
        // as CURLE_SSL_CACERT_BADFILE.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return Kind::Tls;
        case CURLE_OPERATION_TIMEDOUT:
            return Kind::Timeout;
        // The connection existed but the reply did not arrive whole; CURLE_PARTIAL_FILE, for one,
        // means fewer bytes than declared.
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            return Kind::ConnectionLost;
        // The server was reached and answered, but the answer was unusable, as with more redirects
        // than Send allows.
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_TOO_MANY_REDIRECTS:
            return Kind::BadReply;
        case CURLE_FILESIZE_EXCEEDED:
            return Kind::TooLarge;
        case CURLE_ABORTED_BY_CALLBACK:
            return Kind::Aborted;
        default:
            return Kind::Other;
    }
}

const char* NetError::KindName(Kind kind) {
    // Has no default case, so a compiler can warn when a new kind lacks a name.
    switch (kind) {
        case Kind::None:
            return "none";
        case Kind::BadUrl:
            return "bad url";
        case Kind::Resolve:
            return "resolve";
        case Kind::Connect:
            return "connect";
        case Kind::Tls:
            return "tls";
        case Kind::Timeout:
            return "timeout";
        case Kind::ConnectionLost:
            return "connection lost";
        case Kind::BadReply:
            return "bad reply";
        case Kind::TooLarge:
            return "too large";
        case Kind::LocalFile:
            return "local file";
        case Kind::Aborted:
            return "aborted";
        case Kind::HttpStatus:
            return "http status";
        case Kind::Other:
            return "other";
    }
    // Reached only by a value outside the enumeration.
    return "other";
}

}  // namespace velk::net
