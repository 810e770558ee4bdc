#include <cstdio>
#include <fstream>

#include "BridgeFixture.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/testing/TempDir.h"

namespace velk {
namespace {

using Fixture = testing::BridgeFixture;

// The expected list follows the order of the calls. Empty video data drops the "content" member
// altogether instead of sending an empty object, and filled data keeps its members in the order
// given. Both world requests give the same message, while a plain close carries no back_type.
TEST_F(Fixture, NotificationsAreByteExact) {
    bridge->SavedProfile();
    bridge->SendGifRecording("/data/gif/a b.gif");
    bridge->SendVideoRecording({});
    bridge->SendVideoRecording({{"path", "/v.mp4"}, {"md5", "abc"}});
    bridge->RequestToWorldClose();
    bridge->RequestToWorld();
    bridge->RequestCloseScene();
    bridge->AvatarLoadComplete();
    EXPECT_EQ(sent,
              (std::vector<std::string>{
                  R"({"type":"from_unity_saved_profile"})",
                  R"({"type":"from_unity_send_gif","content":{"path":"/data/gif/a b.gif"}})",
                  R"({"type":"from_unity_send_video"})",
                  R"({"type":"from_unity_send_video","content":{"path":"/v.mp4","md5":"abc"}})",
                  R"({"type":"from_unity_close_scene","content":{"back_type":"world"}})",
                  R"({"type":"from_unity_close_scene","content":{"back_type":"world"}})",
                  R"({"type":"from_unity_close_scene"})",
                  R"({"type":"from_unity_load_complete"})",
              }));
    EXPECT_TRUE(logs().Contains(R"(: Sending to native: {"type":"from_unity_saved_profile"})"));
}

// No frame runs between call and check, so the indicator has to change inside the two bridge calls
// themselves.
TEST_F(Fixture, CloseShowsTheLoadingIndicatorAndLoadCompleteHidesIt) {
    UniLogTxt* overlay = UniLogTxt::Instance();
    ASSERT_NE(overlay, nullptr);
    bridge->RequestCloseScene();
    EXPECT_TRUE(overlay->ChildAt(UniLogTxt::Loading)->activeSelf());
    bridge->AvatarLoadComplete();
    EXPECT_FALSE(overlay->ChildAt(UniLogTxt::Loading)->activeSelf());
}

TEST_F(Fixture, MessagesWithoutAHostSinkAreLost) {
    // Replaces the sink that fills sent, which is why sent must still be empty at the end, even
    // after a new sink has been set.
    HostChannel::SetSink(nullptr);
    EXPECT_FALSE(HostChannel::HasSink());
    bridge->SavedProfile();
    // With a sink in place this pause and return would produce the IP and token requests; here
    // they must vanish rather than wait for the next sink.
    bridge->OnApplicationPause(true);
    bridge->OnApplicationPause(false);
    Frames(2);
    // A host that comes back gets only what is sent from then on: nothing was kept for it.
    std::vector<std::string> later;
    // The sink receives a view of the text, so each message is copied into a string of its own to
    // outlive the call.
    HostChannel::SetSink([&](std::string_view m) { later.emplace_back(m); });
    Frames(2);
    EXPECT_TRUE(later.empty());
    bridge->AvatarLoadComplete();
    EXPECT_EQ(later, std::vector<std::string>{R"({"type":"from_unity_load_complete"})"});
    EXPECT_TRUE(sent.empty());
}

// Going to the background sends nothing; the return sends two requests, the IP before the token.
// The bridge has to remember the pause, since a second "not paused" without one in between adds
// nothing.
TEST_F(Fixture, ComingBackFromTheBackgroundRequestsIpThenToken) {
    bridge->OnApplicationPause(true);
    EXPECT_TRUE(sent.empty());
    bridge->OnApplicationPause(false);
    EXPECT_EQ(sent, (std::vector<std::string>{R"({"type":"from_unity_request_ip"})",
                                              R"({"type":"from_unity_request_token"})"}));
    // Only a return from the background asks again.
    bridge->OnApplicationPause(false);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Fixture, IgnoredMessagesChangeNothingAndSendNothing) {
    // Covers each stage at which a message can fall out: known-looking types with no effect, a
    // type in the wrong case, an unknown, absent or numeric type, JSON that is no object, text
    // that is no JSON, an empty message and one lacking its last brace.
    const char* ignored[] = {
        R"({"type":"to_unity_init_cartoon_avatar"})",
        R"({"type":"to_unity_remove_avatar","content":{}})",
        R"({"type":"to_unity_equip_accessory","content":{}})",
        R"({"type":"TO_UNITY_SEND_TOKEN","content":{"token":"t","scene":"customize"}})",
        R"({"type":"something_else"})",
        R"({"content":{"scene":"customize"}})",
        R"({"type":7})",
        R"([1,2,3])",
        R"("text")",
        "not json at all",
        "",
        R"({"type":"to_unity_send_token")",
    };
    for (const char* text : ignored) Host(text);
    // Runs some frames first, so that a reaction put off to a later frame would show up in the
    // checks as well.
    Frames(5);
    EXPECT_TRUE(sent.empty());
    // The upper-case message carries both a token and a scene. Had its type matched regardless of
    // case, a view, the scene type or the token would differ from these start values.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ViewActive(i));
    EXPECT_EQ(sceneType(), SceneType::NONE);
    EXPECT_EQ(VelkServiceSettings::avatarToken(), "");
}

TEST_F(Fixture, OversizedOrDeeplyNestedMessagesAreDropped) {
    log::ScopedMinimumLevel debug(log::Level::Debug);  // the not-JSON line is a debug line
    // A send_ip message whose extra member nests so that the whole message is `depth` deep.
    auto nested = [](int depth) {
        // The outer object and "content" are two levels, so depth - 2 arrays complete the count.
        // For depth 65 that is 63 opening and 63 closing brackets, for depth 64 it is 62 of each.
        return R"({"type":"to_unity_send_ip","content":{"ip":"a.b","x":)" +
               std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
    };
    // One level above the limit: the message is valid JSON, so the log has to give the depth as
    // the reason and not claim broken JSON.
    Host(nested(kMaxHostMessageDepth + 1));
    EXPECT_TRUE(logs().Contains("Dropped a host message nested deeper than 64 levels"));
    EXPECT_FALSE(logs().Contains("not a JSON object"));
    Host(nested(100000));  // would overflow the stack when written back as text
    // The padding alone fills the whole byte limit, so the JSON around it pushes the message over.
    std::string big = R"({"type":"to_unity_send_ip","content":{"ip":"a.b","pad":")" +
                      std::string(kMaxHostMessageBytes, 'x') + "\"}}";
    Host(big);
    // Each message so far carried the valid address a.b; a prefix that is still empty shows that
    // none of them was acted on.
    EXPECT_EQ(VelkServiceSettings::prefix(), "");
    // These are 8 bytes of unfinished JSON. The log names the size and not the content, which
    // might hold a token.
    Host("{\"type\":");
    EXPECT_TRUE(logs().Contains("Dropped a host message that is not a JSON object (8 bytes)"));
    // Brackets inside strings do not count; the deepest accepted message is handled.
    Host(
        R"({"type":"to_unity_send_ip","content":{"ip":"a.b","s":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}})");
    EXPECT_EQ(VelkServiceSettings::prefix(), "https://a.b/api/v1/users/");
    // Moves the address to c.d first. The nested message carries a.b, so the prefix returning to
    // a.b proves that a message exactly at the depth limit is handled and not just left
    // unreported.
    Host(R"({"type":"to_unity_send_ip","content":{"ip":"c.d"}})");
    Host(nested(kMaxHostMessageDepth));
    EXPECT_EQ(VelkServiceSettings::prefix(), "https://a.b/api/v1/users/");
}

// The setting must hold the whole token while the log shows no more than its first characters
// followed by ***. The search uses a piece from the middle of the token, because the beginning
// "tok-" may appear.
TEST_F(Fixture, TokensNeverReachTheLogInFull) {
    const std::string token = "tok-0123456789abcdefSECRET";
    Host(R"({"type":"to_unity_send_token","content":{"token":")" + token +
         R"(","gender":"male","scene":"none","avatar_id":"7"}})");
    EXPECT_EQ(VelkServiceSettings::avatarToken(), token);
    EXPECT_FALSE(logs().Contains("0123456789abcdef"));
    EXPECT_TRUE(logs().Contains(R"({"type":"to_unity_send_token","content":{"token":"tok-***")"));
    // A broken message with a token in it is not echoed either.
    Host(R"({"type":"to_unity_send_token","content":{"token":")" + token + "\"");
    EXPECT_FALSE(logs().Contains("0123456789abcdef"));
    // Ordinary messages are logged as received.
    Host(R"({"type":"to_unity_camera_zoom","content":{"scale":0.5}})");
    EXPECT_TRUE(logs().Contains(R"(: {"type":"to_unity_camera_zoom","content":{"scale":0.5}})"));
}

TEST_F(Fixture, ServiceAddressBuildsBothPrefixesAndRefusesNonHosts) {
    // Sets a good address with a port first; every refused value below is then measured against
    // it.
    Host(R"({"type":"to_unity_send_ip","content":{"ip":"10.0.0.2:8443"}})");
    EXPECT_EQ(VelkServiceSettings::prefix(), "https://10.0.0.2:8443/api/v1/users/");
    EXPECT_EQ(VelkServiceSettings::jobPrefix(), "https://10.0.0.2:8443/api/v1/jobs/");
    // Only a JSON string holding host[:port] replaces the address; anything else leaves it.
    for (const char* bad : {R"("evil.com/steal?x=")",
                            R"("user@host")",
                            R"("a b")",
                            R"("")",
                            R"("http://x")",
                            R"("[1]")",
                            R"("[::1")",
                            R"("a:b:c")",
                            R"("host:0")",
                            R"("host:65536")",
                            R"("host:")",
                            R"(":80")",
                            R"("-a.b")",
                            R"("a..b")",
                            "[1]",
                            R"(["a.b"])",
                            "8443",
                            "true",
                            "null",
                            R"({"h":"a.b"})"}) {
        Host(std::string(R"({"type":"to_unity_send_ip","content":{"ip":)") + bad + "}}");
        // Checked after each value and for both prefixes, so a failure names the value that
        // slipped through and a half-made change is noticed.
        EXPECT_EQ(VelkServiceSettings::prefix(), "https://10.0.0.2:8443/api/v1/users/") << bad;
        EXPECT_EQ(VelkServiceSettings::jobPrefix(), "https://10.0.0.2:8443/api/v1/jobs/") << bad;
    }
    EXPECT_TRUE(logs().Contains("Ignored service address [1]: not a text holding a host name"));
    Host(R"({"type":"to_unity_send_ip","content":{"ip":"avatar.example.com"}})");
    EXPECT_EQ(VelkServiceSettings::prefix(), "https://avatar.example.com/api/v1/users/");
    // An IPv6 address contains colons itself, so the brackets are what separates it from the port;
    // without them, as in a:b:c, the text is refused.
    Host(R"({"type":"to_unity_send_ip","content":{"ip":"[::1]:9000"}})");
    EXPECT_EQ(VelkServiceSettings::jobPrefix(), "https://[::1]:9000/api/v1/jobs/");
}

TEST_F(Fixture, CameraCommandsReachTheCameraControllerFoundOnce) {
    auto* camera = GameObject::FindObjectOfType<StandInCameraController>();
    ASSERT_NE(camera, nullptr);
    // Shows how values are read: a number as it is, the text "-30" converted to a number, and a
    // message without "content" as 0, which still reaches the controller as Zoom(0).
    Host(R"({"type":"to_unity_camera_zoom","content":{"scale":0.25}})");
    Host(R"({"type":"to_unity_camera_rotate","content":{"degree":"-30"}})");
    Host(R"({"type":"to_unity_camera_zoom"})");
    EXPECT_EQ(camera->calls, (std::vector<std::string>{"Zoom(0.25)", "Rotate(-30)", "Zoom(0)"}));
    // Without a camera controller the commands do nothing.
    GameObject::DestroyImmediate(camera->gameObject());
    EXPECT_NO_THROW(Host(R"({"type":"to_unity_camera_zoom","content":{"scale":1}})"));
}

TEST_F(Fixture, GifCommandsReachTheRecorderManager) {
    auto* gif = GameObject::FindObjectOfType<StandInGifRecorder>();
    ASSERT_NE(gif, nullptr);
    Host(R"({"type":"to_unity_record_gif","content":{"animName":"dance"}})");
    Host(
        R"({"type":"to_unity_record_gif_list","content":{"animNames":[{"animName":"a"},{"animName":"b"}]}})");
    // A list that is a plain text or is missing starts no recording, not even one with an empty
    // list.
    Host(R"({"type":"to_unity_record_gif_list","content":{"animNames":"a"}})");
    Host(R"({"type":"to_unity_record_gif_list","content":{}})");
    Host(
        R"({"type":"to_unity_record_gif_list","content":{"animNames":[{"x":1},{"animName":"c"}]}})");
    // A name that is no text is refused, alone or in a list.
    Host(R"({"type":"to_unity_record_gif","content":{"animName":{}}})");
    Host(R"({"type":"to_unity_record_gif","content":{"animName":7}})");
    // One bad name refuses the whole list: the valid "d" before it is not recorded either.
    Host(
        R"({"type":"to_unity_record_gif_list","content":{"animNames":[{"animName":"d"},{"animName":["e"]}]}})");
    EXPECT_TRUE(logs().Contains("Refused a GIF command: \"animName\" must be a text, not {}"));
    // Eight commands lead to three calls. In the last one the entry without animName keeps its
    // place as an empty name, hence "(,c)"; a missing name is thus accepted where one of the wrong
    // type is refused.
    EXPECT_EQ(gif->calls,
              (std::vector<std::string>{"StartRecordGif(dance)", "StartRecordGifList(a,b)",
                                        "StartRecordGifList(,c)"}));
}

TEST_F(Fixture, GenerationByIdReportsSuccessToTheHost) {
    // Without an avatar the request is dropped and not queued: id 41 appears neither in the calls
    // nor in the messages once an avatar exists.
    Host(R"({"type":"to_unity_generate_avatar_with_id","content":{"id":"41"}})");  // no avatar yet
    Frames(2);
    EXPECT_TRUE(sent.empty());
    Host(R"({"type":"to_unity_init_realistic_avatar"})");
    auto* avatar = dynamic_cast<StandInAvatarBehavior*>(manager->avatarBehavior());
    ASSERT_NE(avatar, nullptr);
    Host(R"({"type":"to_unity_generate_avatar_with_id","content":{"id":"42"}})");
    EXPECT_EQ(avatar->calls, std::vector<std::string>{"GenerateAvatar(42)"});
    // The call reaches the avatar at once, but its result is awaited over frames before the host's
    // message is checked.
    Frames(2);
    EXPECT_EQ(sent, std::vector<std::string>{
                        R"({"type":"from_unity_generation_success","content":{"id":"42"}})"});
    EXPECT_TRUE(logs().Contains("Generate success, avatar ID is 42"));
}

TEST_F(Fixture, SelfieIsReadAndPassedWithItsFileNameAndFailuresUseTheErrorForm) {
    Host(R"({"type":"to_unity_init_realistic_avatar"})");
    auto* avatar = dynamic_cast<StandInAvatarBehavior*>(manager->avatarBehavior());
    ASSERT_NE(avatar, nullptr);
    const velk::testing::TempDir dir("velk-selfie");
    const std::string path = (dir.path() / "selfie_test.jpg").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << "JPEGDATA";
    }
    Host(R"({"type":"to_unity_generate_avatar_with_selfie","content":{"path":"file://)" + path +
         "\"}}");
    // The bytes may arrive after the message has been handled, so the loop runs until the call
    // shows up, for 5 seconds at most.
    ASSERT_TRUE(loop().RunUntil([&] { return !avatar->calls.empty(); }, 5.0));
    EXPECT_EQ(avatar->calls[0], "GenerateAvatar(8 bytes,selfie_test.jpg)");
    Frames(2);
    ASSERT_EQ(sent.size(), 1u);
    // In a failure message errorId and errorMsg stand beside "type", unlike the success message,
    // which puts its id inside "content".
    EXPECT_EQ(
        sent[0],
        R"({"type":"from_unity_generation_failed","errorId":"0","errorMsg":"selfie generation is not available"})");
    // A missing file still reaches the behaviour, with no bytes.
    Host(
        R"({"type":"to_unity_generate_avatar_with_selfie","content":{"path":"/no/such/dir/me.png"}})");
    // Waits for the second call, as the first one is still in the list.
    ASSERT_TRUE(loop().RunUntil([&] { return avatar->calls.size() == 2; }, 5.0));
    EXPECT_EQ(avatar->calls[1], "GenerateAvatar(0 bytes,me.png)");
}

TEST_F(Fixture, ARealisticAvatarRequestReplacesTheLastOne) {
    Host(R"({"type":"to_unity_init_realistic_avatar"})");
    IVelkAvatarBehavior* first = manager->avatarBehavior();
    ASSERT_NE(first, nullptr);
    // The reference turns false once its component is destroyed, so the end of the first avatar
    // can be checked without touching the raw pointer, which by then is good for comparison alone.
    Ref<Component> firstRef(first->AsComponent());
    // Three requests in a row with no frame between them: each must remove the avatar before it,
    // or more than one would be found below.
    for (int i = 0; i < 3; ++i) Host(R"({"type":"to_unity_init_realistic_avatar"})");
    IVelkAvatarBehavior* last = manager->avatarBehavior();
    EXPECT_NE(last, first);
    EXPECT_FALSE(firstRef);  // gone at once, before any frame
    EXPECT_EQ(GameObject::FindObjectsOfType<StandInAvatarBehavior>().size(), 1u);
    EXPECT_EQ(manager->avatarBehavior(), last);
    // Destroying the manager first leaves no handler behind in the avatar.
    Ref<Component> keep(last->AsComponent());
    GameObject::DestroyImmediate(bridge->gameObject());
    ASSERT_TRUE(keep);
    EXPECT_TRUE(last->OnGenerateAvatarSuccess.Empty());
}

}  // namespace
}  // namespace velk
