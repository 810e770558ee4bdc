#pragma once
// The process under a German locale (de_DE.UTF-8: "Mo", "Dez", a decimal comma) for the scope,
// so tests can show that protocol text stays English and numbers keep their point. The locale
// is compiled from the system's definitions (Debian's locales package) into this process's
// temporary folder when the system has not installed it.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "velk/testing/TempDir.h"

namespace velk::testing {

class GermanLocale {
public:
    static constexpr const char* kName = "de_DE.UTF-8";

    GermanLocale() {
        _old = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, kName)) return;
        const std::filesystem::path dir = ProcessTempDir().path() / "locales";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (!std::filesystem::exists(dir / kName)) {
            const std::string command =
                "localedef -i de_DE -f UTF-8 '" + (dir / kName).string() + "' > /dev/null 2>&1";
            if (std::system(command.c_str()) != 0) {
                _error = "localedef could not build " + std::string(kName) +
                         " (is Debian's locales package installed?)";
                return;
            }
        }
        if (const char* old = std::getenv("LOCPATH")) _oldLocPath = old;
        ::setenv("LOCPATH", dir.c_str(), 1);
        if (!std::setlocale(LC_ALL, kName)) _error = std::string("setlocale failed for ") + kName;
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, _old.c_str());
        if (_oldLocPath)
            ::setenv("LOCPATH", _oldLocPath->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    /// Empty when the process now runs under the German locale, else why not.
    const std::string& error() const { return _error; }

private:
    std::string _old, _error;
    std::optional<std::string> _oldLocPath;
};

}  // namespace velk::testing
