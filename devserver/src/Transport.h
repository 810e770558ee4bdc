#pragma once
// Entry points of the transport sessions (one source file per stream type).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace velk::devserver {

class State;
void StartPlainSession(boost::asio::ip::tcp::socket socket, State& state);
void StartTlsSession(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
                     State& state);

}  // namespace velk::devserver
