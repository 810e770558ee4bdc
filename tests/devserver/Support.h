#pragma once
// Shared helpers of the devserver tests: a server on a fresh data folder, plain HTTP clients,
// small test images and zip reading.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velk/devserver/Server.h"
#include "velk/json/Json.h"
#include "velk/testing/TempDir.h"

namespace velk::devserver::test {

inline constexpr const char* kToken = "test-token-0123456789";
inline constexpr const char* kOtherToken = "other-token-9876543210";

using velk::testing::TempDir;

class DevserverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// Restarts with modified options (called from a test body before any request).
    void Restart(const std::function<void(Options&)>& change);
    std::unique_ptr<httplib::Client> Client() const;
    httplib::Headers Auth(const std::string& token = kToken) const {
        return {{"x-app-token", token}};
    }
    /// Generates an avatar from `image` and polls it to the end; returns the avatar id.
    std::string GenerateAndFinish(const std::string& image, const std::string& token = kToken);

    Options options;
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<Server> server;
};

Json ParseJson(const std::string& text);
std::string MakeJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b);
std::string MakePng(int width, int height, uint8_t r, uint8_t g, uint8_t b);
/// A portrait-like picture: a hair band on top, a face-coloured middle.
std::string MakeSelfie(std::array<uint8_t, 3> hair, std::array<uint8_t, 3> skin);
/// Entries of a zip archive (name → bytes), in archive order as a vector.
std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& bytes);
/// GET of an absolute URL served by the test server.
httplib::Result GetUrl(const std::string& url, const std::string& caFile = "");
/// The velk-devserver program of this build: under VELK_BINARY_DIR (set by ctest), else beside
/// this test in the build tree (<build>/devserver/app/).
std::string DevserverProgram();

}  // namespace velk::devserver::test
