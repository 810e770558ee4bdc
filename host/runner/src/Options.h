#pragma once
// The options of velk-host: their values, and the table that reads them from the command line.
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace velk::host {

/// What the command line says; the defaults are the values without it.
struct Options {
    std::string dataDir = "velk-data";
    std::string contentDir;
    std::string settingsFile;
    std::string service = "local";
    bool serviceGiven = false;
    std::string localToken = "demo-token-0123456789abcdef";
    std::string caFile;
    std::string faultsFile;
    std::string clock = "virtual";
    std::string outDir;
    std::string logLevel = "info";
    bool quiet = false;
    bool verbose = false;
    std::string script;
    bool window = false;
    int windowWidth = 360, windowHeight = 640;
    std::string audioOut;
    int screenWidth = 720, screenHeight = 1280;
};

/// --window takes an optional size: "--window WxH" when the next word is a size, else the
/// default. It becomes "--window=WxH", so the parser never takes the SCRIPT for a size.
std::vector<std::string> JoinWindowSize(int argc, char** argv);

/// Adds every option of velk-host to `app`, reading into `o`.
void AddOptions(CLI::App& app, Options& o);

}  // namespace velk::host
