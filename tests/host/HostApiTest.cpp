#include <gtest/gtest.h>
#include <cmath>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "velk/host/velk_host.h"
#include "velk/log/Log.h"

namespace {

std::string DataDir(const char* name) {
    return (std::filesystem::path(::testing::TempDir()) / "velk_host_test" / name).string();
}

struct Host {
    velk_host* host = nullptr;
    std::vector<std::string> got;
    static void Sink(void* self, const char* m, size_t n) {
        static_cast<Host*>(self)->got.emplace_back(m, n);
    }
    explicit Host(const std::string& dir) {
        velk_host_config c;
        velk_host_config_init(&c);
        c.data_dir = dir.c_str();
        EXPECT_EQ(velk_host_create(&c, &host), VELK_HOST_OK);
        velk_host_set_message_sink(host, &Host::Sink, this);
    }
    ~Host() { velk_host_destroy(host); }
    int Send(const std::string& text) {
        return velk_host_send_message(host, text.data(), text.size());
    }
};

TEST(HostApiTest, DeliversMessagesAndForwardsTheRepliesToTheSink) {
    velk::log::ScopedCapture quiet;
    Host h(DataDir("deliver"));
    EXPECT_TRUE(std::filesystem::is_directory(DataDir("deliver")));
    EXPECT_EQ(
        h.Send(
            R"({"type":"to_unity_send_token","content":{"token":"abc","scene":"record","avatar_id":"3"}})"),
        VELK_HOST_OK);
    EXPECT_EQ(velk_host_run_for(h.host, 1.0), VELK_HOST_OK);
    EXPECT_NEAR(velk_host_time(h.host), 1.0, 1e-3);
    // The record view answers without a task backend by closing once its task fetch failed;
    // how soon depends on the network, so at most that one message is in.
    const size_t n = h.got.size();
    EXPECT_LE(n, 1u);
    for (const std::string& m : h.got) EXPECT_EQ(m, R"({"type":"from_unity_close_scene"})");
    EXPECT_EQ(velk_host_set_background(h.host, 1), VELK_HOST_OK);
    EXPECT_EQ(velk_host_set_background(h.host, 0), VELK_HOST_OK);
    ASSERT_EQ(h.got.size(), n + 2);
    EXPECT_EQ(h.got[n], R"({"type":"from_unity_request_ip"})");
    EXPECT_EQ(h.got[n + 1], R"({"type":"from_unity_request_token"})");
    // Malformed text is dropped by the bridge, not refused by the API.
    const size_t before = h.got.size();
    EXPECT_EQ(h.Send("{oops"), VELK_HOST_OK);
    EXPECT_EQ(velk_host_step(h.host, 3), VELK_HOST_OK);
    for (size_t i = before; i < h.got.size(); ++i)
        EXPECT_EQ(h.got[i], R"({"type":"from_unity_close_scene"})");
}

TEST(HostApiTest, RefusesBadArgumentsASecondEngineAndOtherThreads) {
    velk::log::ScopedCapture quiet;
    velk_host_config c;
    velk_host_config_init(&c);
    velk_host* other = nullptr;
    EXPECT_EQ(velk_host_create(&c, &other), VELK_HOST_ERROR_ARGUMENT);  // no data directory
    EXPECT_EQ(velk_host_create(nullptr, &other), VELK_HOST_ERROR_ARGUMENT);

    Host h(DataDir("refuse"));
    std::string dir = DataDir("refuse2");
    c.data_dir = dir.c_str();
    EXPECT_EQ(velk_host_create(&c, &other), VELK_HOST_ERROR_BUSY);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(velk_host_send_message(h.host, nullptr, 5), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_step(h.host, -1), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_run_for(h.host, -1), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_step(nullptr, 1), VELK_HOST_ERROR_ARGUMENT);
    int fromThread = -1;
    std::thread t([&] { fromThread = velk_host_step(h.host, 1); });
    t.join();
    EXPECT_EQ(fromThread, VELK_HOST_ERROR_THREAD);
    EXPECT_STREQ(velk_host_status_text(VELK_HOST_ERROR_THREAD),
                 "called from a thread other than the main thread");

    // Input injection is the exception: any thread may feed touches and keys.
    int touch = -1, key = -1;
    std::thread input([&] {
        touch = velk_host_inject_touch(h.host, 0, VELK_HOST_TOUCH_BEGAN, 10, 10);
        key = velk_host_inject_key(h.host, "Space", 1);
    });
    input.join();
    EXPECT_EQ(touch, VELK_HOST_OK);
    EXPECT_EQ(key, VELK_HOST_OK);
    EXPECT_EQ(velk_host_inject_touch(h.host, 0, 2, 10, 10),
              VELK_HOST_ERROR_ARGUMENT);  // stationary is no event
    EXPECT_EQ(velk_host_inject_touch(h.host, 0, VELK_HOST_TOUCH_MOVED, std::nan(""), 1),
              VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_inject_touch(nullptr, 0, VELK_HOST_TOUCH_BEGAN, 1, 1),
              VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_inject_key(h.host, "NoSuchKey", 1), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_inject_key(h.host, nullptr, 1), VELK_HOST_ERROR_ARGUMENT);
}

TEST(HostApiTest, ANewEngineStartsFreshAfterTheLastOneEnded) {
    velk::log::ScopedCapture quiet;
    {
        Host h(DataDir("fresh"));
        h.Send(R"({"type":"to_unity_send_token","content":{"scene":"record","avatar_id":"1"}})");
    }
    Host h(DataDir("fresh"));
    // The first switch of a new engine always passes (a dropped one logs "return"), and no
    // record scene is open.
    h.Send(R"({"type":"to_unity_send_token","content":{"scene":"record","avatar_id":"1"}})");
    velk_host_run_for(h.host, 1.0);
    EXPECT_FALSE(quiet.sink().Contains("return")) << quiet.sink().Joined();
}

TEST(HostApiTest, HostChosenBridgeNameIsTheAddressOfMessages) {
    velk::log::ScopedCapture quiet;
    std::string dir = DataDir("named");
    velk_host_config c;
    velk_host_config_init(&c);
    c.data_dir = dir.c_str();
    c.bridge_object_name = "NativeBridge";
    velk_host* host = nullptr;
    ASSERT_EQ(velk_host_create(&c, &host), VELK_HOST_OK);
    std::string msg = R"({"type":"to_unity_init_cartoon_avatar"})";
    EXPECT_EQ(velk_host_send_message(host, msg.data(), msg.size()), VELK_HOST_OK);
    velk_host_destroy(host);
}

}  // namespace

extern "C" int velk_c_smoke(const char* data_dir);

namespace {
TEST(HostApiTest, CHostCanDriveTheApi) {
    velk::log::ScopedCapture quiet;
    EXPECT_EQ(velk_c_smoke(DataDir("c").c_str()), 1);
}
}  // namespace
