#pragma once
// Entry points of the transport sessions (one source file per stream type).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace velk::devserver {

class State;
class ConnectionSlot;
void StartPlainSession(boost::asio::ip::tcp::socket socket, State& state, ConnectionSlot slot);
void StartTlsSession(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
                     State& state, ConnectionSlot slot);

}  // namespace velk::devserver
