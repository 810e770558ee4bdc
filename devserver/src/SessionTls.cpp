// Sessions over TLS.
#include "Sessions.h"
#include "Transport.h"

namespace velk::devserver {

// Wraps an accepted socket in a TLS stream and hands it to an HTTP session, whose Start completes
// the server handshake before reading requests.
void StartTlsSession(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
                     State& state, ConnectionSlot slot) {
    using namespace transport;
    std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
        beast::ssl_stream<beast::tcp_stream>(std::move(socket), context), state, std::move(slot))
        ->Start();
}

}  // namespace velk::devserver
