// Sessions over plain TCP.
#include "Sessions.h"
#include "Transport.h"

namespace velk::devserver {

// Hands an accepted socket and its connection slot to an unencrypted HTTP session, which then
// stays alive through its own pending callbacks.
void StartPlainSession(boost::asio::ip::tcp::socket socket, State& state, ConnectionSlot slot) {
    using namespace transport;
    std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), state,
                                                     std::move(slot))
        ->Start();
}

}  // namespace velk::devserver
