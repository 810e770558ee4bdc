#pragma once
// A folder of its own for one test: made fresh under the system's temporary folder with a name
// no other test or process shares, and removed with everything in it when the object goes.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velk::testing {

class TempDir {
public:
    /// Makes `<tmp>/<prefix>-XXXXXX` (mkdtemp fills in the Xs); throws when it cannot.
    explicit TempDir(const std::string& prefix = "velk-test") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
        _path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }
    std::string str() const { return _path.string(); }

private:
    std::filesystem::path _path;
};

/// One folder for the whole test process, made on first use and removed when the process ends:
/// for tests that name their folders (a data folder per engine, files handed to a child
/// process) instead of keeping a TempDir of their own.
inline const TempDir& ProcessTempDir() {
    static const TempDir dir("velk-test-process");
    return dir;
}

}  // namespace velk::testing
