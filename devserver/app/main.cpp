// velk-devserver: runs the local service stand-ins until SIGINT/SIGTERM.
//   velk-devserver [--port N] [--tls-self-signed | --tls --cert F --key F] [--data DIR]
//                  [--token T]... [--static DIR] [--faults FILE] [--polls N]
// Prints the base URL as the first line of standard output; logs requests to standard error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <pthread.h>

#include "velk/devserver/Server.h"
#include "velk/log/Log.h"

namespace {

void Usage() {
    std::fprintf(
        stderr,
        "usage: velk-devserver [--port N] [--tls-self-signed | --tls --cert FILE --key FILE]\n"
        "                      [--data DIR] [--token T]... [--static DIR] [--faults FILE] [--polls "
        "N]\n"
        "                      [--oss-key-id ID --oss-key-secret SECRET] [--bucket NAME]\n");
}

bool ParseInt(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || value < low || value > high) return false;
    *out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    velk::devserver::Options options;
    options.dataDir = "devserver-data";
    bool bucketGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "velk-devserver: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            if (!ParseInt(next(), 0, 65535, &options.port)) return Usage(), 2;
        } else if (arg == "--tls-self-signed") {
            options.tls = true;
        } else if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--cert") {
            options.certFile = next();
        } else if (arg == "--key") {
            options.keyFile = next();
        } else if (arg == "--data") {
            options.dataDir = next();
        } else if (arg == "--token") {
            options.tokens.push_back(next());
        } else if (arg == "--static") {
            options.staticDir = next();
        } else if (arg == "--faults") {
            options.faultsFile = next();
        } else if (arg == "--polls") {
            if (!ParseInt(next(), 0, 1000, &options.pollsBeforeDone)) return Usage(), 2;
        } else if (arg == "--oss-key-id") {
            options.ossAccessKeyId = next();
        } else if (arg == "--oss-key-secret") {
            options.ossAccessKeySecret = next();
        } else if (arg == "--bucket") {
            if (!bucketGiven) options.buckets.clear();
            bucketGiven = true;
            options.buckets.push_back(next());
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else {
            std::fprintf(stderr, "velk-devserver: unknown option %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }
    if (!options.tls && (!options.certFile.empty() || !options.keyFile.empty())) {
        std::fprintf(stderr, "velk-devserver: --cert/--key need --tls\n");
        return 2;
    }
    if (const char* env = std::getenv("VELK_DEVSERVER_OSS_SECRET"))
        options.ossAccessKeySecret = env;

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    velk::devserver::Server server(options);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "velk-devserver: %s\n", error.c_str());
        return 1;
    }
    std::cout << server.baseUrl() << std::endl;
    velk::log::Info("devserver: status socket " + server.wsUrl());
    if (options.tls) velk::log::Info("devserver: CA certificate " + server.caFile());
    int received = 0;
    sigwait(&signals, &received);
    velk::log::Info(std::string("devserver: stopping on ") +
                    (received == SIGINT ? "SIGINT" : "SIGTERM"));
    server.Stop();
    return 0;
}
