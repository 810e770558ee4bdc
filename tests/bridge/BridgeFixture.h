/*
 * Builds the bridge's main scene for each test and keeps what it sends to the host as text in
 * order. Tests push messages in through Host(), let time pass with Frames(), and then read the
 * views, the manager or the sent list.
 */
#pragma once
// The main scene with its stand-in controllers, the host sink captured.
#include <string>
#include <vector>

#include "velk/base/AvatarSession.h"
#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/bridge/HostChannel.h"
#include "velk/bridge/StandIns.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/bridge/VelkSDKNativeManager.h"
#include "velk/bridge/VelkServiceSettings.h"
#include "velk/testing/EngineFixture.h"

namespace velk::testing {

class BridgeFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ResetAll();
        RegisterBridgeTemplates();
        // Set before the scene is built, so a message sent during the build is captured too. The
        // lambda holds this, which is why TearDown resets the channel while the fixture still
        // exists.
        HostChannel::SetSink([this](std::string_view m) { sent.emplace_back(m); });
        BuildMainScene();
        bridge = VelkHostBridge::Find();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests may use bridge
        // and manager unchecked.
        ASSERT_NE(bridge, nullptr);
        manager = bridge->manager();
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override {
        ResetAll();
        EngineFixture::TearDown();
    }
    // Runs before and after a test because this state is static and outlives the fixture object.
    static void ResetAll() {
        ResetBridgeBaseState();
        HostChannel::Reset();
        VelkServiceSettings::Reset();
        VelkSDKNativeManager::SetClock(nullptr);
    }
    void Host(const std::string& text) { bridge->HandleMessageFromNative(text); }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) loop().Step();
    }
    template <class T>
    T* OnView(int index) {
        // at() throws for an index outside the list, and a negative index becomes a huge one in
        // the cast.
        return bridge->CurrentViews.at(static_cast<size_t>(index))->GetComponent<T>();
    }
    bool ViewActive(int index) {
        return bridge->CurrentViews.at(static_cast<size_t>(index))->activeSelf();
    }
    SceneType sceneType() { return UniAvatarManager::Instance()->sceneType; }

    std::vector<std::string> sent;
    VelkHostBridge* bridge = nullptr;
    VelkSDKNativeManager* manager = nullptr;
};

}  // namespace velk::testing
