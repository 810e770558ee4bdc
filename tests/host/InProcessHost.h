#pragma once
// velk-host run inside the test process, as its command line would run it: the arguments after
// the program name, the script on standard input, standard output and error kept as text.
#include <sstream>
#include <string>
#include <vector>

#include "velk/host/runner/ScriptRunner.h"

namespace velk::host_test {

struct HostResult {
    int code = 0;
    std::string out;
    std::string err;
};

inline HostResult RunHostMain(std::vector<std::string> args, const std::string& script,
                              const velk::host::RunnerExtension& extend = {}) {
    args.insert(args.begin(), "velk-host");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::istringstream in(script);
    std::ostringstream out, err;
    HostResult r;
    r.code = velk::host::RunMain(static_cast<int>(args.size()), argv.data(), in, out, err, extend);
    r.out = out.str();
    r.err = err.str();
    return r;
}

}  // namespace velk::host_test
