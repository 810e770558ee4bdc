#pragma once
// One command-line parser for the project's programs (velk-host, velk-devserver, the content
// generator): CLI11 underneath, with the same --help layout (every option with its default),
// --version (project version and git commit) and error handling (exit status 2 naming the
// offending option) everywhere.
#include <iosfwd>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "velk/cli/Version.h"

namespace velk::cli {

class CommandLine {
public:
    CommandLine(std::string program, std::string description);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    /// The parser; programs add their options and positionals to it directly.
    CLI::App& app() { return _app; }
    const std::string& program() const { return _program; }

    /// Parses the arguments. Returns nothing when the program should go on, or its exit status:
    /// 0 after --help (text on `out`) or --version, 2 after a bad option (the reason, naming
    /// the option, on `err`).
    std::optional<int> Parse(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err);

    /// Prints "PROGRAM: message" and the pointer to --help on `err`; returns 2.
    int Fail(std::ostream& err, const std::string& message) const;

private:
    std::string _program;
    CLI::App _app;
};

/// Validator: a folder that exists, or that can be created (the folder itself is not made).
CLI::Validator CreatableDirectory();

}  // namespace velk::cli
