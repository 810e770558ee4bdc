/*
 * Checks the glTF animation loader against a small animated file built in memory. Float data and
 * the JSON that describes it grow together, then get serialized either as JSON with an embedded
 * buffer or as a binary container. Serializing works on a copy taken at the call, so a test makes
 * its edits first. The resulting clips are inspected curve by curve, or played on GameObjects
 * whose names must match the curve paths. Tests refer to accessors and views by number, and those
 * numbers follow the order of the AddFloats calls, so new data belongs after the existing calls.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AnimTestUtil.h"
#include "velk/anim/Animator.h"
#include "velk/anim/GltfAnimation.h"
#include "velk/core/Core.h"
#include "velk/frame/Task.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

using nlohmann::json;

// Encodes three bytes to four characters and pads the remainder with '='. The fixture's 128 bytes
// make 42 full groups plus two bytes, so its text ends in a single '='. Empty input matches
// neither tail branch and gives an empty string.
std::string Base64(const std::vector<unsigned char>& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        // The first index needs no mask because v holds only 24 bits, so v >> 18 is at most 63.
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    if (i + 1 == in.size()) {
        unsigned v = in[i] << 16;
        out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

// A small animated file: Armature > Hips > Head (mesh with two morph targets), one animation
// "dance" moving the hips, turning the armature (step) and driving both morph weights.
struct TestGltf {
    // Holds everything except "buffers", which Text() and Glb() add to their own copies because
    // the byte count can still grow.
    json doc;
    // Only ever appended to, as the views in doc record byte offsets into it.
    std::vector<unsigned char> bin;

    // Appends the values and adds one view and one accessor for them, returning the accessor index
    // that samplers and meshes refer to. The count is in elements, not floats: six floats of type
    // "VEC3" have count 2. It is not checked against v, so the caller must keep the two in step.
    int AddFloats(const std::vector<float>& v, const char* type, int count) {
        size_t offset = bin.size();
        bin.resize(offset + v.size() * 4);
        // Copies the floats in host byte order. glTF data is little-endian, so this relies on a
        // little-endian host.
        std::memcpy(bin.data() + offset, v.data(), v.size() * 4);
        int view = static_cast<int>(doc["bufferViews"].size());
        doc["bufferViews"].push_back(
            {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", v.size() * 4}});
        int acc = static_cast<int>(doc["accessors"].size());
        doc["accessors"].push_back(
            {{"bufferView", view}, {"componentType", 5126}, {"count", count}, {"type", type}});
        return acc;
    }

    // Creates accessors 0 to 4 in this order: positions, key times, hip positions, armature
    // rotations, morph weights. Each has the view of the same number, which the tests that edit
    // doc depend on.
    TestGltf() {
        // json::array is spelled out because nlohmann::json turns a brace list made up of
        // string-keyed pairs into an object.
        doc = {{"asset", {{"version", "2.0"}}},
               {"scene", 0},
               {"scenes", json::array({{{"nodes", {0}}}})},
               {"nodes", json::array({{{"name", "Armature"}, {"children", {1}}},
                                      {{"name", "Hips"}, {"children", {2}}},
                                      {{"name", "Head"}, {"mesh", 0}}})},
               {"bufferViews", json::array()},
               {"accessors", json::array()}};
        int pos =
            AddFloats({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "VEC3", 4);  // dummy mesh positions
        // Both morph targets reuse the position accessor, since only their number and their names
        // matter here. The names in extras are what the loader turns into "blendShape.smile" and
        // "blendShape.blink".
        doc["meshes"] = json::array(
            {{{"primitives", json::array({{{"attributes", {{"POSITION", pos}}},
                                           {"targets", json::array({{{"POSITION", pos}},
                                                                    {{"POSITION", pos}}})}}})},
              {"extras", {{"targetNames", {"smile", "blink"}}}}}});
        doc["accessors"][pos]["min"] = {0, 0, 0};
        doc["accessors"][pos]["max"] = {1, 1, 0};
        // Four positions were written but three are declared, so the view shrinks to match: 3 * 12
        // = 36 bytes. The other 12 stay in bin unreferenced, and later offsets are unaffected.
        doc["accessors"][pos]["count"] = 3;
        doc["bufferViews"][0]["byteLength"] = 36;
        // Keys at 0 s and 2 s, shared by all three samplers; this gives the clip its length of 2.
        int t = AddFloats({0, 2}, "SCALAR", 2);
        doc["accessors"][t]["min"] = {0};
        doc["accessors"][t]["max"] = {2};
        int hips = AddFloats({0, 0, 0, 4, 0, 0}, "VEC3", 2);
        // Quaternions in x, y, z, w order: no turn, then 90 degrees about y.
        int rot = AddFloats({0, 0, 0, 1, 0, 0.7071068f, 0, 0.7071068f}, "VEC4", 2);
        // Weights are interleaved by key, not by target: smile 0 and blink 1 at 0 s, then smile 1
        // and blink 0.5 at 2 s. That makes four scalars for two keys.
        int w = AddFloats({0, 1, 1, 0.5f}, "SCALAR", 4);
        // Looping, frame rate and events travel in extras because core glTF animations have no
        // fields for them. Channels target nodes by index: 0 is Armature, 1 is Hips, 2 is Head.
        doc["animations"] = json::array(
            {{{"name", "dance"},
              {"extras",
               {{"loop", true},
                {"frameRate", 24},
                {"events", json::array({{{"time", 1.0}, {"function", "Clap"}, {"int", 3}}})}}},
              {"samplers", json::array({{{"input", t}, {"output", hips}},
                                        {{"input", t}, {"output", rot}, {"interpolation", "STEP"}},
                                        {{"input", t}, {"output", w}}})},
              {"channels",
               json::array({{{"sampler", 0}, {"target", {{"node", 1}, {"path", "translation"}}}},
                            {{"sampler", 1}, {"target", {{"node", 0}, {"path", "rotation"}}}},
                            {{"sampler", 2}, {"target", {{"node", 2}, {"path", "weights"}}}}})}}});
    }

    std::string Text() {
        json d = doc;
        d["buffers"] =
            json::array({{{"byteLength", bin.size()},
                          {"uri", "data:application/octet-stream;base64," + Base64(bin)}}});
        return d.dump();
    }
    // Writes the same content as a GLB: a 12-byte header, a JSON chunk and a binary chunk. The
    // buffer has no uri, which in this format means that its bytes are in the binary chunk.
    std::vector<unsigned char> Glb() {
        json d = doc;
        d["buffers"] = json::array({{{"byteLength", bin.size()}}});
        // Chunks must end on a 4-byte boundary, so the JSON is padded with spaces, which a parser
        // ignores, and the binary data with zeros. Both are padded before any length is written,
        // since the lengths include the padding.
        std::string js = d.dump();
        while (js.size() % 4) js += ' ';
        std::vector<unsigned char> b = bin;
        while (b.size() % 4) b.push_back(0);
        std::vector<unsigned char> out;
        // Emits the low byte first, as GLB requires, whatever the host's byte order.
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        out.insert(out.end(), {'g', 'l', 'T', 'F'});
        u32(2);
        // Total file size: the 12-byte header, plus an 8-byte chunk header before each of the two
        // padded chunks.
        u32(static_cast<uint32_t>(12 + 8 + js.size() + 8 + b.size()));
        u32(static_cast<uint32_t>(js.size()));
        u32(0x4E4F534A);
        out.insert(out.end(), js.begin(), js.end());
        u32(static_cast<uint32_t>(b.size()));
        u32(0x004E4942);
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

// Matches path and property exactly and returns null when there is no such curve. The empty path
// stands for the animated root itself.
const AnimationCurve* FindCurve(const AnimationClip& c, const std::string& path,
                                const std::string& prop) {
    for (const auto& k : c.curves())
        if (k.path == path && k.propertyName() == prop) return &k;
    return nullptr;
}

using GltfTest = testing::EngineFixture;

TEST_F(GltfTest, ReadsCurvesPathsMorphNamesAndExtras) {
    TestGltf g;
    std::string text = g.Text();
    auto r = LoadGltfAnimations(text.data(), text.size());
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r.clips.size(), 1u);
    const AnimationClip& c = *r.clips[0];
    EXPECT_EQ(c.name(), "dance");
    EXPECT_FLOAT_EQ(c.length(), 2.0f);
    EXPECT_TRUE(c.isLooping());
    EXPECT_FLOAT_EQ(c.frameRate(), 24.0f);
    ASSERT_EQ(c.events().size(), 1u);
    EXPECT_EQ(c.events()[0].functionName, "Clap");
    EXPECT_EQ(c.events()[0].intParameter, 3);
    // One top-level node: it is the animated root.
    EXPECT_NE(FindCurve(c, "Hips", "localPosition"), nullptr);
    const AnimationCurve* rot = FindCurve(c, "", "localRotation");
    ASSERT_NE(rot, nullptr);
    EXPECT_EQ(rot->interpolation, Interpolation::Step);
    const AnimationCurve* smile = FindCurve(c, "Hips/Head", "blendShape.smile");
    const AnimationCurve* blink = FindCurve(c, "Hips/Head", "blendShape.blink");
    ASSERT_NE(smile, nullptr);
    ASSERT_NE(blink, nullptr);
    EXPECT_EQ(smile->values, (std::vector<float>{0, 100}));  // 0..1 weights on the 0..100 scale
    EXPECT_EQ(blink->values, (std::vector<float>{100, 50}));

    // Two top-level nodes: the scene is the root and paths start with a node name.
    TestGltf two;
    // Light becomes node 3. It must also be listed in the scene to count as a second top-level
    // node.
    two.doc["nodes"].push_back({{"name", "Light"}});
    two.doc["scenes"][0]["nodes"] = {0, 3};
    std::string twoText = two.Text();
    auto r2 = LoadGltfAnimations(twoText.data(), twoText.size());
    ASSERT_TRUE(r2.ok()) << r2.message;
    EXPECT_NE(FindCurve(*r2.clips[0], "Armature", "localRotation"), nullptr);
    EXPECT_NE(FindCurve(*r2.clips[0], "Armature/Hips/Head", "blendShape.smile"), nullptr);
    GltfAnimOptions rooted;
    // Naming a root restores the short paths: Armature is the empty path again despite the second
    // top-level node.
    rooted.rootNode = "Armature";
    auto r2b = LoadGltfAnimations(twoText.data(), twoText.size(), rooted);
    ASSERT_TRUE(r2b.ok());
    EXPECT_NE(FindCurve(*r2b.clips[0], "", "localRotation"), nullptr);

    GltfAnimOptions narrow;
    narrow.rootNode = "Hips";  // the armature's own curve lies outside
    auto r3 = LoadGltfAnimations(text.data(), text.size(), narrow);
    ASSERT_TRUE(r3.ok());
    // The file yields four curves: hip position, armature rotation and two weights. Rooting at
    // Hips drops the rotation, which leaves three and a warning, not an error.
    EXPECT_EQ(r3.clips[0]->curves().size(), 3u);
    EXPECT_FALSE(r3.warnings.empty());
}

TEST_F(GltfTest, GlbLoadsTheSameAndDrivesAnAvatar) {
    TestGltf g;
    auto glb = g.Glb();
    auto r = LoadGltfAnimations(glb.data(), glb.size());
    ASSERT_TRUE(r.ok()) << r.message;

    auto* avatar = GameObject::Create("Armature");
    // Names and nesting have to mirror "Hips" and "Hips/Head" below the object that carries the
    // Animator.
    auto* hips = GameObject::Create("Hips", avatar->transform());
    auto* head = GameObject::Create("Head", hips->transform());
    auto* shapes = head->AddComponent<testing::FakeShapes>();
    auto* animator = avatar->AddComponent<Animator>();
    auto controller = AnimatorController::CreateAvatarController();
    controller->SetStateClip("State_1", r.clips[0]);
    animator->set_runtimeAnimatorController(controller);
    // The 0.5 is a fraction of the clip, so playback starts at 1 s of 2 s. Halfway between the
    // keys, x is 2 (0 to 4), smile is 50 (0 to 100) and blink is 75 (100 to 50).
    animator->Play("State_1", 0, 0.5f);
    loop().Step();
    EXPECT_FLOAT_EQ(hips->transform()->localPosition().x, 2.0f);
    EXPECT_FLOAT_EQ(shapes->weights[0], 50.0f);
    EXPECT_FLOAT_EQ(shapes->weights[1], 75.0f);
}

// The single-clip flow an avatar component runs: cross-fade into a free slot, wait out the
// clip, cross-fade back to idle.
Task PlayOnce(Animator* a, std::shared_ptr<AnimatorOverrideController> overrides,
              AnimationClipPtr clip, bool* done) {
    const float blend = 0.2f;
    // The clip goes into the slot before the fade starts, so that the fade leads into this clip.
    overrides->Set("State_1", clip);
    a->CrossFadeInFixedTime("State_1", blend);
    // Leaves room for the fade back, so it ends about when the clip does: a 2 s clip starts
    // returning after 1.8 s. The dance loops and would not end by itself. A clip no longer than
    // the blend skips the wait and fades back at once.
    float remaining = clip->length() - blend;
    while (remaining > 0) {
        co_await NextFrame{};
        remaining -= Time::deltaTime();
    }
    a->CrossFadeInFixedTime("State_0", blend);
    // Waits out the fade so that done means back in idle, not merely on the way. The caller's flag
    // must outlive the coroutine.
    co_await WaitSeconds{blend};
    *done = true;
}

TEST_F(GltfTest, ADanceOnAnAvatarMovesItsBonesAndTheyReturn) {
    TestGltf g;
    int t = g.AddFloats({0, 1}, "SCALAR", 2);
    // Idle holds the hips at y = 0.05 on both keys, which tells the idle pose apart from an
    // untouched transform at zero.
    int bob = g.AddFloats({0, 0.05f, 0, 0, 0.05f, 0}, "VEC3", 2);
    g.doc["animations"].push_back(
        {{"name", "idle"},
         {"extras", {{"loop", true}}},
         {"samplers", json::array({{{"input", t}, {"output", bob}}})},
         {"channels",
          json::array({{{"sampler", 0}, {"target", {{"node", 1}, {"path", "translation"}}}}})}});
    auto glb = g.Glb();
    auto r = LoadGltfAnimations(glb.data(), glb.size());
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r.clips.size(), 2u);
    AnimationClipPtr dance = r.clips[0], idle = r.clips[1];

    auto* avatar = GameObject::Create("Armature");
    auto* hips = GameObject::Create("Hips", avatar->transform());
    auto* head = GameObject::Create("Head", hips->transform());
    auto* shapes = head->AddComponent<testing::FakeShapes>();
    auto* animator = avatar->AddComponent<Animator>();
    // The override controller wraps the avatar controller so that PlayOnce can swap the clip in
    // "State_1" while the animator runs.
    auto overrides = std::make_shared<AnimatorOverrideController>(
        AnimatorController::CreateAvatarController(idle));
    animator->set_runtimeAnimatorController(overrides);
    loop().RunFor(0.5);
    const glm::vec3 idlePos = hips->transform()->localPosition();
    EXPECT_NEAR(idlePos.y, 0.05f, 1e-6f);

    bool done = false;
    StartCoroutine(animator, PlayOnce(animator, overrides, dance, &done));
    loop().RunFor(1.0);
    // About 1 s into the dance x is near 2 and smile near 50; the looser bounds allow for frame
    // timing.
    EXPECT_GT(hips->transform()->localPosition().x, 1.5f);  // the dance moves the body
    EXPECT_GT(shapes->weights[0], 40.0f);
    float maxX = 0;
    ASSERT_TRUE(loop().RunUntil(
        [&] {
            // Tracks the peak on the way. The fade back starts near 1.8 s, where x is about 3.6,
            // so the peak must pass 3.
            maxX = std::max(maxX, hips->transform()->localPosition().x);
            return done;
        },
        3.0));
    EXPECT_GT(maxX, 3.0f);
    // The flag only says that the coroutine's wait is over; one more frame lets the animator
    // settle before its state is read.
    loop().Step();
    EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo().IsName("State_0"));
    EXPECT_FALSE(animator->IsInTransition());
    // Back on the idle pose: the hips at the idle values, the armature turn and the smile at rest.
    EXPECT_NEAR(hips->transform()->localPosition().x, 0.0f, 1e-6f);
    EXPECT_NEAR(hips->transform()->localPosition().y, 0.05f, 1e-6f);
    // Idle has no curve for the armature's rotation or the smile, so these two checks show that
    // properties only the dance drove go back to their rest values.
    EXPECT_NEAR(glm::angle(avatar->transform()->localRotation()), 0.0f, 1e-4f);
    EXPECT_NEAR(shapes->weights[0], 0.0f, 1e-4f);
}

TEST_F(GltfTest, BadFilesFailWithTheirCode) {
    struct Case {
        const char* what;
        std::function<void(TestGltf&)> edit;
        GltfAnimError code;
    };
    // Each edit breaks one thing. Count 3 on accessor 2 needs 36 bytes where its view has 24; a
    // 4000-byte view exceeds the 128-byte buffer; accessor 3 has four components where a
    // translation takes three; accessor 4 used as key times reads 0, 1, 1, 0.5, which repeats and
    // then falls.
    const Case cases[] = {
        {"accessor past its view", [](TestGltf& g) { g.doc["accessors"][2]["count"] = 3; },
         GltfAnimError::BadAccessor},
        {"view past its buffer", [](TestGltf& g) { g.doc["bufferViews"][2]["byteLength"] = 4000; },
         GltfAnimError::BadAccessor},
        {"missing accessor",
         [](TestGltf& g) { g.doc["animations"][0]["samplers"][0]["output"] = 99; },
         GltfAnimError::BadAccessor},
        {"wrong width", [](TestGltf& g) { g.doc["animations"][0]["samplers"][0]["output"] = 3; },
         GltfAnimError::BadAccessor},
        {"integer keys", [](TestGltf& g) { g.doc["accessors"][1]["componentType"] = 5125; },
         GltfAnimError::BadAccessor},
        {"sparse",
         [](TestGltf& g) {
             // The sparse block is itself well formed: one 4-byte index fits view 1 (8 bytes) and
             // one 12-byte vector fits view 2 (24 bytes). The refusal is therefore about sparse
             // data, not about a bad view.
             g.doc["accessors"][2]["sparse"] = {
                 {"count", 1},
                 {"indices", {{"bufferView", 1}, {"componentType", 5125}}},
                 {"values", {{"bufferView", 2}}}};
         },
         GltfAnimError::Unsupported},
        {"odd interpolation",
         [](TestGltf& g) { g.doc["animations"][0]["samplers"][0]["interpolation"] = "BEZIER"; },
         GltfAnimError::Unsupported},
        {"keys not increasing",
         [](TestGltf& g) { g.doc["animations"][0]["samplers"][0]["input"] = 4; },
         GltfAnimError::BadAccessor},
        {"required extension it lacks",
         [](TestGltf& g) {
             // glTF wants a required extension listed as used too. Nothing in the mesh uses it, so
             // the declaration alone must cause the refusal.
             g.doc["extensionsUsed"] = json::array({"KHR_draco_mesh_compression"});
             g.doc["extensionsRequired"] = json::array({"KHR_draco_mesh_compression"});
         },
         GltfAnimError::Unsupported},
    };
    for (const auto& k : cases) {
        // A new fixture for each case keeps one edit from leaking into the next.
        TestGltf g;
        k.edit(g);
        std::string text = g.Text();
        auto r = LoadGltfAnimations(text.data(), text.size());
        EXPECT_EQ(r.error, k.code) << k.what << ": " << r.message;
        EXPECT_TRUE(r.clips.empty());
        EXPECT_FALSE(r.message.empty());
    }
}

TEST_F(GltfTest, ExternalFilesAreNeverOpened) {
    TestGltf g;
    json d = g.doc;
    // Built by hand instead of through Text(), because the uri has to be a file path and not
    // embedded data.
    d["buffers"] = json::array({{{"byteLength", g.bin.size()}, {"uri", "../../etc/passwd"}}});
    std::string text = d.dump();
    auto r = LoadGltfAnimations(text.data(), text.size());
    EXPECT_EQ(r.error, GltfAnimError::Parse);
    EXPECT_NE(r.message.find("not found"), std::string::npos) << r.message;
    // JSON that stops inside an open array.
    std::string garbage = "{\"asset\": {\"version\": \"2.0\"}, \"nodes\": [";
    EXPECT_EQ(LoadGltfAnimations(garbage.data(), garbage.size()).error, GltfAnimError::Parse);
    EXPECT_EQ(LoadGltfAnimations(nullptr, 0).error, GltfAnimError::Parse);
    GltfAnimOptions tiny;
    tiny.maxBytes = 10;
    // The same text gave Parse above, so getting TooLarge here shows that the size limit is
    // applied before parsing.
    EXPECT_EQ(LoadGltfAnimations(text.data(), text.size(), tiny).error, GltfAnimError::TooLarge);
}

TEST_F(GltfTest, EveryTruncationOfAGlbFailsCleanly) {
    TestGltf g;
    auto glb = g.Glb();
    // Tries each proper prefix, from one byte to one short of the whole; the empty input is
    // covered in the test above.
    for (size_t n = 1; n < glb.size(); ++n) {
        // The prefix gets its own vector, so a read past n would leave that buffer instead of
        // landing on the rest of the full file.
        std::vector<unsigned char> part(glb.begin(), glb.begin() + static_cast<long>(n));
        auto r = LoadGltfAnimations(part.data(), part.size());
        // Only failure with a message is required, not a particular code; n identifies the cut
        // that broke the rule.
        EXPECT_FALSE(r.ok()) << n;
        EXPECT_FALSE(r.message.empty()) << n;
    }
}

}  // namespace
}  // namespace velk
