// velk-devserver: runs the local service stand-ins until SIGINT/SIGTERM (see --help).
// Prints the base URL as the first line of standard output; logs requests to standard error.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <pthread.h>

#include "velk/cli/CommandLine.h"
#include "velk/devserver/Server.h"
#include "velk/log/Log.h"

// Fills the server options from defaults, the command line and the environment, in that order,
// then starts the server and sleeps until a stop signal arrives. The main thread does no serving
// itself: it blocks the signals, starts the server, prints the address and waits. The signal mask
// has to be set before the server exists, and the address can be printed only after a successful
// start. A failed start ends with exit code 1 and nothing on standard output.
int main(int argc, char** argv) {
    velk::devserver::Options options;
    options.dataDir = "devserver-data";
    // The request records are for the in-process API (tests): the program keeps none.
    options.recordCount = 0;
    velk::cli::CommandLine cmd(
        "velk-devserver",
        "Runs the local stand-ins of the remote services (avatar service, job server, task "
        "backend, object store, job status socket, static files) until SIGINT or SIGTERM. The "
        "base URL is the first line of standard output; requests are logged to standard error.");
    CLI::App& app = cmd.app();
    // Kept apart from options.tls and merged after parsing, so either flag turns TLS on.
    bool tlsSelfSigned = false;
    // Collected separately so that buckets named on the command line replace the default one
    // instead of joining it.
    std::vector<std::string> buckets;
    std::string logLevel = "info";
    app.add_option("--port", options.port, "port on 127.0.0.1 (0: a free one)")
        ->type_name("N")
        ->check(CLI::Range(0, 65535));
    app.add_flag("--tls-self-signed", tlsSelfSigned,
                 "HTTPS and wss with a CA and server certificate made in the "
                 "data folder");
    auto* tls = app.add_flag("--tls", options.tls,
                             "HTTPS and wss with --cert and --key (self-signed without them)");
    auto* cert = app.add_option("--cert", options.certFile, "PEM server certificate (chain)")
                     ->type_name("FILE")
                     ->check(CLI::ExistingFile);
    auto* key = app.add_option("--key", options.keyFile, "PEM server key")
                    ->type_name("FILE")
                    ->check(CLI::ExistingFile);
    // --cert or --key without --tls is a usage error, and --tls-self-signed does not satisfy the
    // requirement.
    cert->needs(tls);
    key->needs(tls);
    app.add_option("--data", options.dataDir,
                   "state folder (SQLite, objects, generated CA), created when missing")
        ->type_name("DIR")
        ->check(velk::cli::CreatableDirectory());
    app.add_option("--token", options.tokens,
                   "an accepted x-app-token value (repeatable; more in DATA/tokens.txt)")
        ->type_name("TOKEN")
        ->default_str("none")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--static", options.staticDir, "static files served under /static/")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);
    app.add_option("--faults", options.faultsFile, "fault table (JSON, see devserver/README.md)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    app.add_option("--polls", options.pollsBeforeDone,
                   "\"in progress\" replies to a result poll before SUCCESS")
        ->type_name("N")
        ->check(CLI::Range(0, 1000));
    app.add_option("--oss-key-id", options.ossAccessKeyId, "object store access key id")
        ->type_name("ID");
    app.add_option("--oss-key-secret", options.ossAccessKeySecret,
                   "object store access key secret (better: VELK_DEVSERVER_OSS_SECRET in the "
                   "environment)")
        ->type_name("SECRET")
        ->default_str("the development secret of devserver/README.md");
    app.add_option("--bucket", buckets, "a bucket of the object store (repeatable)")
        ->type_name("NAME")
        ->default_str(options.buckets.front())
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // One event loop per core by default, as a front-end server runs one worker per core.
    options.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 32u));
    app.add_option("--threads", options.threads, "I/O threads (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1, 32));
    app.add_option("--log-level", logLevel,
                   "lowest level of the log written: error, warn, info or debug")
        ->type_name("LEVEL")
        ->check(CLI::IsMember({"error", "warn", "info", "debug"}));
    if (auto code = cmd.Parse(argc, argv, std::cout, std::cerr)) return *code;
    if (tlsSelfSigned) options.tls = true;
    if (!buckets.empty()) options.buckets = buckets;
    velk::log::Level level = velk::log::Level::Info;
    // The option check has already limited the name to four values, and level starts at Info.
    velk::log::ParseLevel(logLevel, level);
    velk::log::SetMinimumLevel(level);
    // Read after parsing, so the environment wins over --oss-key-secret.
    if (const char* env = std::getenv("VELK_DEVSERVER_OSS_SECRET"))
        options.ossAccessKeySecret = env;

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit the mask, so this has to precede any thread the server starts. Otherwise
    // a signal could reach one of them and end the process by default action, without Stop.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    velk::devserver::Server server(options);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "velk-devserver: %s\n", error.c_str());
        return 1;
    }
    // Printed after Start, because with port 0 the real port is not known earlier. endl flushes,
    // so a script reading through a pipe gets the line at once.
    std::cout << server.baseUrl() << std::endl;
    velk::log::Info("devserver: status socket " + server.wsUrl());
    if (options.tls) velk::log::Info("devserver: CA certificate " + server.caFile());
    int received = 0;
    // A signal that arrived during the start stays pending while blocked, and is taken here
    // immediately.
    sigwait(&signals, &received);
    velk::log::Info(std::string("devserver: stopping on ") +
                    (received == SIGINT ? "SIGINT" : "SIGTERM"));
    server.Stop();
    return 0;
}
