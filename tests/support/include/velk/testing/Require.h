#pragma once
// What a test may do when the machine lacks something it needs (an offscreen GL context, the
// generated sample content, an encoder): on a developer's machine it skips with the reason; in
// CI (CI=true) or when VELK_REQUIRE_GL=1 is set it fails, so a CI run that lost its GL driver or
// its content build is red instead of green with skipped tests.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace velk::testing {

/// True when missing GL or content must fail tests (CI=true, or VELK_REQUIRE_GL=1).
inline bool EverythingRequired() {
    auto set = [](const char* name, const char* value) {
        const char* v = std::getenv(name);
        return v && std::strcmp(v, value) == 0;
    };
    return set("CI", "true") || set("CI", "1") || set("VELK_REQUIRE_GL", "1");
}

/// The generated sample content of this build ("" when it was not generated): VELK_CONTENT_DIR,
/// else VELK_BINARY_DIR/content/out (set by ctest), else the build folder the test was compiled
/// for.
inline std::string SampleContentDir() {
    std::string dir;
    if (const char* d = std::getenv("VELK_CONTENT_DIR")) {
        dir = d;
    } else if (const char* bin = std::getenv("VELK_BINARY_DIR")) {
        dir = std::string(bin) + "/content/out";
    } else {
#ifdef VELK_TEST_BINARY_DIR
        dir = std::string(VELK_TEST_BINARY_DIR) + "/content/out";
#endif
    }
    return std::filesystem::exists(dir + "/Presets/Generic_Cartoon_Female.json") ? dir
                                                                                 : std::string();
}

}  // namespace velk::testing

/// Ends the current test (or fixture SetUp) because `why` (a string) is missing: a skip, or a
/// failure when EverythingRequired().
#define VELK_SKIP_OR_FAIL(why)                                                            \
    do {                                                                                  \
        const std::string velk_missing_ = (why);                                          \
        if (::velk::testing::EverythingRequired())                                        \
            GTEST_FAIL() << velk_missing_ << " (CI=true or VELK_REQUIRE_GL=1: required)"; \
        else                                                                              \
            GTEST_SKIP() << velk_missing_;                                                \
    } while (0)
