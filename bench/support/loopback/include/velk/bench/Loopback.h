#pragma once
// Ports on 127.0.0.1 for the benchmarks that start a peer server as its own process.

namespace velk::bench {

/// A port on 127.0.0.1 that nothing listens on at the moment; 0 when none could be had.
int FreeLoopbackPort();

/// Whether something accepts connections on 127.0.0.1:port.
bool LoopbackPortOpen(int port);

/// Tries the port every 25 ms, up to `attempts` times; true once it accepts.
bool WaitForLoopbackPort(int port, int attempts = 200);

}  // namespace velk::bench
