// One GET through the engine's HTTP client, as an app makes it: pumped by a frame loop on the
// virtual clock, the body streamed to a file (--out) or kept in memory. The program the
// download comparison starts as a whole process beside curl's command.
//   bench_engine_net_get URL [--out FILE]
// Prints the number of body bytes; exits 1 on any failure.
#include <cstdio>
#include <cstring>
#include <string>

#include "velk/frame/FrameLoop.h"
#include "velk/net/HttpRequest.h"

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--out") == 0)) {
        std::fprintf(stderr, "usage: bench_engine_net_get URL [--out FILE]\n");
        return 2;
    }
    velk::FrameLoop loop(velk::FrameLoop::Clock::Virtual);
    auto req = velk::net::HttpRequest::Get(argv[1]);
    req->SetMaxResponseBytes(size_t{64} << 20);
    if (argc == 4) req->SetDownloadFile(argv[3]);
    req->Send();
    while (!req->isDone()) loop.Step();
    if (req->isNetworkError() || req->responseCode() != 200) {
        std::fprintf(stderr, "bench_engine_net_get: %s (status %ld)\n", req->error().c_str(),
                     req->responseCode());
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(req->downloadedBytes()));
    return 0;
}
