/*
 * Exports small scenes built in memory to GLB and checks what comes back, through the engine's own
 * importer or through tinygltf when raw accessors matter. SampleGlb supplies the skinned model
 * that the round-trip, morph-limit and truncation tests share, so a change to its vertices, shapes
 * or channels shifts numbers asserted in those tests. The rejection test instead writes glTF JSON
 * by hand and expects a particular error code for each kind of bad input. It ends on disk, where a
 * base folder decides which buffer files may be read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <tiny_gltf.h>
#include <glm/gtc/matrix_transform.hpp>

#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/gltf/Gltf.h"
#include "velk/render/Renderer.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

using gltf::GltfErrorCode;

class GltfTest : public testing::EngineFixture {
protected:
    // A small skinned strip: root "Rig" with bones "Hips/Spine", a skinned "Body" with two
    // blend shapes and a textured material, plus one animation of the spine and a weight.
    std::vector<uint8_t> SampleGlb() {
        // Parents are passed at creation, so paths start below the root: the spine is
        // "Hips/Spine", not "Rig/Hips/Spine". The animation channels further down use the same
        // form.
        auto* root = Resources::NewTemplateObject("Rig");
        auto* hips = GameObject::Create("Hips", root->transform());
        auto* spine = GameObject::Create("Spine", hips->transform());
        spine->transform()->set_localPosition({0, 1, 0});
        auto* body = GameObject::Create("Body", root->transform());
        auto mesh = std::make_shared<Mesh>("BodyMesh");
        mesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {1, 2, 0}});
        mesh->SetUVs({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
        // The two submeshes pair by position with the two materials set below: submesh 0 with
        // Skin, submesh 1 with the transparent one.
        mesh->set_subMeshCount(2);
        mesh->SetTriangles({0, 1, 2}, 0);
        mesh->SetTriangles({1, 3, 2}, 1);
        mesh->RecalculateNormals();
        std::vector<BoneWeight> bw(4);
        for (int i = 0; i < 4; ++i) {
            // Bone indices refer to the order given to set_bones. Vertices 0 and 1 (y = 0) follow
            // the hips, 2 and 3 (y = 2) follow the spine, each with its full weight on one bone.
            bw[i].boneIndex = {static_cast<uint16_t>(i < 2 ? 0 : 1), 0, 0, 0};
            bw[i].weight = {1, 0, 0, 0};
        }
        mesh->SetBoneWeights(bw);
        // Each bindpose undoes its bone's rest position. The spine rests at y = 1, so vertex 2 at
        // (0, 2, 0) becomes (0, 1, 0) in spine space. Changing the spine's position above without
        // this matrix would deform the mesh at rest.
        mesh->SetBindposes(
            {glm::mat4(1.0f), glm::inverse(glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0)))});
        std::vector<glm::vec3> d(4, glm::vec3(0.0f));
        // Vertex 3 alone moves. The round trip expects exactly that index back, and the morph
        // limit test relies on the total of one moved vertex.
        d[3] = {0, 0, 0.5f};
        mesh->AddBlendShapeFrame("body.bs0001_thin_body", d);
        // This shape moves nothing, yet it must survive with its name and its place as shape 1;
        // dropping empty shapes would fail the count of two.
        mesh->AddBlendShapeFrame("ARKitBlendBodyShapeLocation.bs_highHeelFit",
                                 std::vector<glm::vec3>(4, glm::vec3(0.0f)));
        auto* smr = body->AddComponent<SkinnedMeshRenderer>();
        smr->set_sharedMesh(mesh);
        smr->set_bones({hips->transform(), spine->transform()});
        smr->set_rootBone(hips->transform());
        auto skin = Material::Create("Standard");
        skin->set_name("Skin");
        skin->set_color({1, 0.8f, 0.7f, 1});
        auto tex = Texture2D::Create(4, 4, {0, 1, 0, 1});
        // One corner pixel differs from the rest, so an image flipped on the way out or in would
        // put another colour at (0, 0).
        tex->SetPixel(0, 0, {1, 0, 0, 1});
        skin->set_mainTexture(tex);
        auto glass = Material::Create("Transparent/Diffuse");
        glass->set_color({0, 0, 1, 0.5f});
        smr->set_sharedMaterials({skin, glass});
        // A weight other than zero, so that losing it on the way is noticed.
        smr->SetBlendShapeWeight(0, 25);

        gltf::GltfAnimation anim;
        anim.name = "wave";
        // Two keys at 0 s and 1 s with four values each, a quaternion in x, y, z, w order: first
        // identity, then 90 degrees about z. Index 7, checked after import, is therefore the w of
        // the second key.
        anim.channels.push_back({"Hips/Spine",
                                 "localRotation",
                                 "LINEAR",
                                 {0, 1},
                                 {0, 0, 0, 1, 0, 0, 0.7071f, 0.7071f}});
        // The shape's own name contains a dot, so the text after "blendShape." has to be taken
        // whole and not split again.
        anim.channels.push_back(
            {"Body", "blendShape.body.bs0001_thin_body", "LINEAR", {0, 0.5f}, {0, 100}});
        // No object has this path. The export must still succeed, and the channel must not appear
        // among the imported ones.
        anim.channels.push_back({"Nowhere", "localPosition", "LINEAR", {0}, {0, 0, 0}});
        std::vector<uint8_t> glb;
        gltf::GltfError err;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function returns one. After a failed export the callers receive whatever glb holds.
        EXPECT_TRUE(
            gltf::ExportGlb(*root, std::span<const gltf::GltfAnimation>(&anim, 1), glb, &err))
            << err.message;
        return glb;
    }
};

TEST_F(GltfTest, RoundTripKeepsSkinBlendShapesMaterialsAndClips) {
    auto glb = SampleGlb();
    gltf::ImportedModel model;
    gltf::GltfError err;
    // ASSERT ends the test on failure, since the lines below dereference the imported root.
    ASSERT_TRUE(gltf::Import(glb.data(), glb.size(), {}, model, &err)) << err.message;
    // A borrowed pointer: model.root keeps ownership, so model has to outlive root and the
    // pointers found through it.
    GameObject* root = model.root.get();
    EXPECT_EQ(root->name(), "Rig");
    Transform* spine = root->transform()->Find("Hips/Spine");
    ASSERT_NE(spine, nullptr);
    EXPECT_EQ(spine->localPosition(), glm::vec3(0, 1, 0));
    auto* smr = root->GetComponentInChildren<SkinnedMeshRenderer>(true);
    ASSERT_NE(smr, nullptr);
    const Mesh& mesh = *smr->sharedMesh();
    EXPECT_EQ(mesh.vertexCount(), 4);
    EXPECT_EQ(mesh.subMeshCount(), 2);
    EXPECT_EQ(mesh.GetTriangles(1), (std::vector<uint32_t>{1, 3, 2}));
    ASSERT_EQ(mesh.blendShapeCount(), 2);
    EXPECT_EQ(mesh.GetBlendShapeName(0), "body.bs0001_thin_body");
    EXPECT_EQ(mesh.GetBlendShapeName(1), "ARKitBlendBodyShapeLocation.bs_highHeelFit");
    EXPECT_EQ(mesh.GetBlendShape(0).indices, std::vector<uint32_t>{3});
    EXPECT_NEAR(smr->GetBlendShapeWeight(0), 25.0f, 1e-4);
    ASSERT_EQ(smr->bones().size(), 2u);
    // Compares addresses: the renderer's bones must be the transforms of the imported hierarchy
    // itself, not equal-looking duplicates, or posing the hierarchy would not move the mesh.
    EXPECT_EQ(smr->bones()[1], spine);
    EXPECT_EQ(smr->rootBone(), root->transform()->Find("Hips"));
    // A V coordinate flipped on one side of the trip but not on the other would turn (0, 1) into
    // (0, 0).
    EXPECT_EQ(mesh.uv()[2], glm::vec2(0, 1));
    // Materials: shader names, colours and the texture survive.
    ASSERT_EQ(smr->sharedMaterials().size(), 2u);
    auto skin = smr->sharedMaterials()[0];
    EXPECT_EQ(skin->name(), "Skin");
    EXPECT_EQ(skin->shader(), "Standard");
    EXPECT_NEAR(skin->color().g, 0.8f, 1e-5);
    auto tex = std::dynamic_pointer_cast<Texture2D>(skin->mainTexture());
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->GetPixel(0, 0), glm::vec4(1, 0, 0, 1));
    EXPECT_TRUE(smr->sharedMaterials()[1]->IsTransparent());
    // Skinning still places the upper vertices on the spine.
    spine->set_localEulerAngles({0, 0, 90});
    auto* copy = GameObject::Instantiate(root);
    auto v = copy->GetComponentInChildren<SkinnedMeshRenderer>()->deformedVertices();
    // Vertex 2 is (0, 1, 0) in spine space. Turning that by 90 degrees about z gives (-1, 0, 0),
    // and the spine's height of 1 makes it (-1, 1, 0).
    EXPECT_NEAR(v[2].x, -1.0f, 1e-4);
    // Animation curves by object path; the curve for a missing object was left out.
    ASSERT_EQ(model.animations.size(), 1u);
    const auto& a = model.animations[0];
    EXPECT_EQ(a.name, "wave");
    // A glTF weights channel stores a value for each morph target at each key, so the single
    // exported shape curve returns as two, one for each of the mesh's shapes.
    ASSERT_EQ(a.channels.size(), 3u) << "rotation + one curve per morph target";
    EXPECT_EQ(a.channels[0].path, "Hips/Spine");
    EXPECT_EQ(a.channels[0].property, "localRotation");
    EXPECT_NEAR(a.channels[0].values[7], 0.7071f, 1e-4);
    EXPECT_EQ(a.channels[1].property, "blendShape.body.bs0001_thin_body");
    EXPECT_NEAR(a.channels[1].values[1], 100.0f, 1e-3);

    std::vector<gltf::GltfAnimation> clips;
    ASSERT_TRUE(gltf::ImportAnimations(glb.data(), glb.size(), {}, clips, &err));
    EXPECT_EQ(clips.size(), 1u);
}

// The morph bound counts the vertices the targets move (the sample moves one of 4 vertices in
// one of its 2 targets), not targets x vertices, so a large mesh with many local shapes loads.
TEST_F(GltfTest, MorphBoundCountsMovedVerticesOnly) {
    auto glb = SampleGlb();
    const struct {
        size_t limit;
        bool loads;
    } cases[] = {{1, true}, {0, false}};
    // The sample moves one vertex in total, so a limit of 1 is just enough and the bound is
    // inclusive; counting 2 targets x 4 vertices would need 8. A limit of 0 is a real limit and
    // does not mean unlimited.
    for (const auto& c : cases) {
        gltf::ImportOptions options;
        options.limits.maxMorphElements = c.limit;
        gltf::ImportedModel model;
        gltf::GltfError err;
        EXPECT_EQ(gltf::Import(glb.data(), glb.size(), options, model, &err), c.loads)
            << "limit " << c.limit << ": " << err.message;
        if (!c.loads) EXPECT_EQ(err.code, GltfErrorCode::TooLarge);
    }
}

// The bounds an exported accessor declares are those of the values a reader gets from it, also
// for sparse morph targets that move every vertex (no implicit zero left) or only some.
TEST_F(GltfTest, DeclaredAccessorBoundsMatchTheData) {
    auto* root = Resources::NewTemplateObject("Shape");
    auto mesh = std::make_shared<Mesh>("Tri");
    mesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 2, -1}});
    mesh->SetUVs({{0, 0}, {1, 0}, {0, 1}});
    mesh->SetTriangles({0, 1, 2}, 0);
    mesh->RecalculateNormals();
    // No component is zero here. The minimum of x is therefore 0.1, and bounds that take in an
    // implicit zero regardless would declare 0.
    const std::vector<glm::vec3> all = {{0.1f, 0.2f, 0.3f}, {0.2f, 0.4f, 0.6f}, {0.3f, 0.6f, 0.9f}};
    // The opposite case: two vertices stay at zero, so x runs from -0.5 to 0. Bounds taken from
    // the moved vertex alone would declare a maximum of -0.5.
    const std::vector<glm::vec3> one = {{0, 0, 0}, {-0.5f, 0, 0}, {0, 0, 0}};
    mesh->AddBlendShapeFrame("all", all);
    mesh->AddBlendShapeFrame("one", one);
    GameObject::Create("Body", root->transform())->AddComponent<MeshRenderer>()->sharedMesh = mesh;
    std::vector<uint8_t> glb;
    gltf::GltfError err;
    ASSERT_TRUE(gltf::ExportGlb(*root, {}, glb, &err)) << err.message;

    tinygltf::Model m;
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    ASSERT_TRUE(loader.LoadBinaryFromMemory(&m, &error, &warning, glb.data(),
                                            static_cast<unsigned>(glb.size())))
        << error;
    // Reads tightly packed floats from the first buffer, where a GLB keeps its binary chunk. The
    // copy through memcpy avoids asking for any alignment of the source bytes.
    auto floats = [&](int view, size_t offset, size_t count) {
        const auto& v = m.bufferViews[static_cast<size_t>(view)];
        const auto* p = m.buffers[0].data.data() + v.byteOffset + offset;
        std::vector<float> out(count);
        std::memcpy(out.data(), p, count * 4);
        return out;
    };
    int checked = 0;
    for (const auto& a : m.accessors) {
        // Index accessors and those without declared bounds are passed over. The number in the
        // failure messages counts the accessors compared, so it is not an index into m.accessors.
        if (a.minValues.empty() || a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) continue;
        const size_t comps = a.minValues.size(), n = a.count * comps;
        // In glTF an accessor without a buffer view starts as zeros, which the sparse entries then
        // overwrite.
        std::vector<float> values =
            a.bufferView >= 0 ? floats(a.bufferView, a.byteOffset, n) : std::vector<float>(n, 0.0f);
        if (a.sparse.isSparse) {
            // The indices are read as four bytes each from the start of their view, so this check
            // depends on the exporter writing them that way.
            const auto& iv = m.bufferViews[static_cast<size_t>(a.sparse.indices.bufferView)];
            std::vector<uint32_t> idx(static_cast<size_t>(a.sparse.count));
            std::memcpy(idx.data(), m.buffers[0].data.data() + iv.byteOffset, idx.size() * 4);
            auto sv = floats(a.sparse.values.bufferView, 0, idx.size() * comps);
            // Each sparse entry replaces one whole element: an entry for vertex 1 with three
            // components lands in values[3] to values[5].
            for (size_t k = 0; k < idx.size(); ++k)
                for (size_t c = 0; c < comps; ++c) values[idx[k] * comps + c] = sv[k * comps + c];
        }
        for (size_t c = 0; c < comps; ++c) {
            // Starts from the first element and not from zero, which would hide a wrongly included
            // zero in the declared bounds.
            float lo = values[c], hi = values[c];
            for (size_t i = c; i < n; i += comps)
                lo = std::min(lo, values[i]), hi = std::max(hi, values[i]);
            EXPECT_EQ(static_cast<float>(a.minValues[c]), lo)
                << "accessor " << checked << " min " << c;
            EXPECT_EQ(static_cast<float>(a.maxValues[c]), hi)
                << "accessor " << checked << " max " << c;
        }
        ++checked;
    }
    // Without this, a file that declares no bounds would skip the loop body and pass.
    EXPECT_GE(checked, 3) << "positions and both morph targets declare bounds";
}

// The GLB header states the total length, so a cut that loses nothing but binary data still
// contradicts it. The walk starts at 0, which hands the importer an empty buffer, and a failed
// import must leave no half-built root behind.
TEST_F(GltfTest, EveryTruncationFailsCleanly) {
    auto glb = SampleGlb();
    // Every cut of the header and JSON chunk, then a coarser walk over the binary chunk.
    for (size_t cut = 0; cut < glb.size(); cut += (cut < 2048 ? 1 : 7)) {
        gltf::ImportedModel model;
        gltf::GltfError err;
        std::vector<uint8_t> part(glb.begin(), glb.begin() + static_cast<long>(cut));
        EXPECT_FALSE(gltf::Import(part.data(), part.size(), {}, model, &err)) << cut;
        EXPECT_NE(err.code, GltfErrorCode::None) << cut;
        EXPECT_EQ(model.root, nullptr);
    }
}

TEST_F(GltfTest, RejectsBadIndicesAndForeignFiles) {
    struct Case {
        const char* name;
        std::string json;
        GltfErrorCode code;
    };
    // Room for exactly one VEC3 of floats (3 x 4 = 12 bytes), so an accessor with a higher count
    // runs past the view. The fragment ends in a comma and needs another member after it.
    const std::string buf =
        R"("buffers":[{"byteLength":12,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAA"}],)"
        R"("bufferViews":[{"buffer":0,"byteLength":12}],)";
    // Opens the JSON object without closing it; each case has to add the final brace.
    const std::string asset = R"({"asset":{"version":"2.0"},)";
    // The two large counts sit on either side of the default vertex limit. 4,000,000 passes it and
    // fails against the 12-byte buffer, while 5,000,000 must be reported as TooLarge although the
    // buffer is just as short, so the limit is checked first.
    std::vector<Case> cases = {
        {"not json", "hello", GltfErrorCode::ParseFailed},
        {"accessor past its view",
         asset + buf +
             R"("accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"VEC3"}],)"
             R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}]})",
         GltfErrorCode::InvalidData},
        {"mesh index out of range", asset + R"("nodes":[{"mesh":3}]})", GltfErrorCode::InvalidData},
        {"child cycle", asset + R"("nodes":[{"children":[1]},{"children":[0]}]})",
         GltfErrorCode::InvalidData},
        {"vertex index past the end",
         asset +
             R"("buffers":[{"byteLength":16,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAABQAAAA=="}],)"
             R"("bufferViews":[{"buffer":0,"byteLength":12},{"buffer":0,"byteOffset":12,"byteLength":4}],)"
             R"("accessors":[{"bufferView":0,"componentType":5126,"count":1,"type":"VEC3"},)"
             R"({"bufferView":1,"componentType":5125,"count":1,"type":"SCALAR"}],)"
             R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"nodes":[{"mesh":0}]})",
         GltfErrorCode::InvalidData},
        {"external buffer", asset + R"("buffers":[{"byteLength":12,"uri":"../../etc/passwd"}]})",
         GltfErrorCode::ExternalFile},
        {"huge count over a tiny buffer",
         asset + buf +
             R"("accessors":[{"bufferView":0,"componentType":5126,"count":4000000,"type":"VEC3"}],)"
             R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}]})",
         GltfErrorCode::InvalidData},
        {"too many vertices",
         asset + buf +
             R"("accessors":[{"bufferView":0,"componentType":5126,"count":5000000,"type":"VEC3"}],)"
             R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}]})",
         GltfErrorCode::TooLarge},
    };
    for (const auto& c : cases) {
        gltf::ImportedModel model;
        gltf::GltfError err;
        EXPECT_FALSE(gltf::Import(c.json.data(), c.json.size(), {}, model, &err)) << c.name;
        EXPECT_EQ(err.code, c.code) << c.name << ": " << err.message;
    }
    // A required extension the importer lacks is refused by name; one it implements is not.
    {
        // The implemented extension is listed first, so the check has to go past it and name the
        // second.
        const std::string draco =
            asset + R"("extensionsUsed":["KHR_materials_unlit","KHR_draco_mesh_compression"],)"
                    R"("extensionsRequired":["KHR_materials_unlit","KHR_draco_mesh_compression"]})";
        gltf::ImportedModel model;
        gltf::GltfError err;
        EXPECT_FALSE(gltf::Import(draco.data(), draco.size(), {}, model, &err));
        EXPECT_EQ(err.code, GltfErrorCode::UnsupportedExtension);
        EXPECT_EQ(err.message,
                  "the model requires the glTF extension KHR_draco_mesh_compression, which this "
                  "importer does not implement");
        const std::string unlit = asset + R"("extensionsUsed":["KHR_materials_unlit"],)"
                                          R"("extensionsRequired":["KHR_materials_unlit"]})";
        // This document has no nodes at all, so an empty model counts as a successful import.
        EXPECT_TRUE(gltf::Import(unlit.data(), unlit.size(), {}, model, &err)) << err.message;
    }
    // With a base folder, files inside it load and files outside it are refused.
    namespace fs = std::filesystem;
    fs::path dir = fs::path(std::getenv("VELK_BINARY_DIR") ? std::getenv("VELK_BINARY_DIR") : ".") /
                   "gltf_test_dir";
    fs::create_directories(dir / "inner");
    // Both files exist and have the declared 12 bytes. The second import below can then fail for
    // its location alone, not for a missing or short file.
    ASSERT_TRUE(WriteFileAtomic((dir / "inner" / "b.bin").string(), std::string(12, '\0')));
    ASSERT_TRUE(WriteFileAtomic((dir / "secret.bin").string(), std::string(12, '\0')));
    gltf::ImportOptions opt;
    opt.baseDirectory = (dir / "inner").string();
    std::string inside = asset + R"("buffers":[{"byteLength":12,"uri":"b.bin"}]})";
    std::string outside = asset + R"("buffers":[{"byteLength":12,"uri":"../secret.bin"}]})";
    gltf::ImportedModel model;
    gltf::GltfError err;
    EXPECT_TRUE(gltf::Import(inside.data(), inside.size(), opt, model, &err)) << err.message;
    EXPECT_FALSE(gltf::Import(outside.data(), outside.size(), opt, model, &err));
    EXPECT_EQ(err.code, GltfErrorCode::ExternalFile);
}

}  // namespace
}  // namespace velk
