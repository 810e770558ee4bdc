/*
 * Turns an object tree and its curves into one GLB by filling a tinygltf model and letting the
 * library serialise it. ExportGlb runs the steps in a fixed order: AddNodes numbers the tree, then
 * the renderers bring in meshes, materials, textures and skins, then the curves follow, and last
 * the scene and the output bytes. Writer holds the growing model, whose single buffer AddView
 * appends to, and caches that let shared assets be reused. Its nodeOf and nodeByPath maps are
 * filled by AddNodes and read by the later steps, so those can't run first.
 */
#include <tiny_gltf.h>

#include <cstring>
#include <map>
#include <sstream>

#include "velk/core/GameObject.h"
#include "velk/gltf/Gltf.h"
#include "velk/media/Image.h"
#include "velk/render/Renderer.h"

namespace velk::gltf {
namespace {

// Collects the model piece by piece. The Add and For methods return an index into a tinygltf
// array; those arrays only grow, so an index stays valid where a reference could be left dangling
// by the next push. The caches are keyed by raw addresses, so the exported objects must stay alive
// while the Writer is in use.
class Writer {
public:
    tinygltf::Model m;

    Writer() {
        // Buffer 0 has to exist before the first AddView call, which appends to it without
        // checking.
        m.buffers.resize(1);
        m.asset.version = "2.0";
        m.asset.generator = "velk";
    }

    // Appends bytes to the shared buffer and returns the new view's index. Zeros are added first
    // until the size is a multiple of 4, because glTF wants component data aligned: after a
    // 10-byte block the next view starts at 12. The padding belongs to neither view's byteLength.
    // Target 0 gives no vertex or index buffer hint, as for images, key data and bind matrices.
    int AddView(const void* data, size_t bytes, int target = 0) {
        auto& buf = m.buffers[0].data;
        while (buf.size() % 4) buf.push_back(0);
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = buf.size();
        v.byteLength = bytes;
        v.target = target;
        const auto* p = static_cast<const unsigned char*>(data);
        buf.insert(buf.end(), p, p + bytes);
        m.bufferViews.push_back(v);
        return static_cast<int>(m.bufferViews.size()) - 1;
    }

    // Stores the data as a new view plus an accessor over it. The pointer must lead to count *
    // comps floats, since the length isn't checked here; 10 VEC3 elements take 10 * 3 * 4 = 120
    // bytes. glTF demands bounds for POSITION and for key times, so those callers pass minMax as
    // true.
    int AddFloats(const float* data, size_t count, int type, int comps, bool minMax,
                  int target = TINYGLTF_TARGET_ARRAY_BUFFER) {
        tinygltf::Accessor a;
        a.bufferView = AddView(data, count * static_cast<size_t>(comps) * 4, target);
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.count = count;
        a.type = type;
        if (minMax) MinMax(a, data, count, comps);
        m.accessors.push_back(a);
        return static_cast<int>(m.accessors.size()) - 1;
    }

    // Finds the bounds per component: (1, -2, 3) and (4, 0, -1) give the minimum (1, -2, -1) and
    // the maximum (4, 0, 3). With no elements both bounds become 0 instead of the inverted
    // starting values, and data isn't read, so it may be null then.
    static void MinMax(tinygltf::Accessor& a, const float* data, size_t count, int comps) {
        a.minValues.assign(static_cast<size_t>(comps), count ? 1e30 : 0.0);
        a.maxValues.assign(static_cast<size_t>(comps), count ? -1e30 : 0.0);
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < comps; ++c) {
                double v = data[i * static_cast<size_t>(comps) + static_cast<size_t>(c)];
                a.minValues[static_cast<size_t>(c)] =
                    std::min(a.minValues[static_cast<size_t>(c)], v);
                a.maxValues[static_cast<size_t>(c)] =
                    std::max(a.maxValues[static_cast<size_t>(c)], v);
            }
    }

    // A morph-target delta accessor stored sparsely (only the moved vertices).
    int AddSparseVec3(size_t vertexCount, const std::vector<uint32_t>& idx,
                      const std::vector<glm::vec3>& vals) {
        // The accessor has no base view, which glTF reads as zeros, so the sparse part alone
        // carries the deltas. The count is taken from idx, so vals must be just as long. glTF
        // expects the indices in strictly rising order, and they are written in the order given.
        tinygltf::Accessor a;
        a.bufferView = -1;
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.count = vertexCount;
        a.type = TINYGLTF_TYPE_VEC3;
        // The bounds of what a reader sees: zero everywhere, the values at their indices.
        std::vector<glm::vec3> dense(vertexCount, glm::vec3(0.0f));
        for (size_t k = 0; k < idx.size() && k < vals.size(); ++k)
            if (idx[k] < vertexCount) dense[idx[k]] = vals[k];
        MinMax(a, dense.empty() ? nullptr : &dense[0].x, dense.size(), 3);
        // A moved vertex costs 4 bytes of index and 12 of delta, so 100 moved vertices in a mesh
        // of 10000 take 1600 bytes, against 120000 for a dense accessor.
        if (!idx.empty()) {
            a.sparse.isSparse = true;
            a.sparse.count = static_cast<int>(idx.size());
            a.sparse.indices.bufferView = AddView(idx.data(), idx.size() * 4);
            a.sparse.indices.byteOffset = 0;
            a.sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
            a.sparse.values.bufferView = AddView(vals.data(), vals.size() * 12);
            a.sparse.values.byteOffset = 0;
        } else {
            // glTF needs a sparse count of at least 1: one zero delta at vertex 0.
            static const uint32_t zeroIdx = 0;
            static const float zero[3] = {0, 0, 0};
            a.sparse.isSparse = true;
            a.sparse.count = 1;
            a.sparse.indices.bufferView = AddView(&zeroIdx, 4);
            a.sparse.indices.byteOffset = 0;
            a.sparse.values.byteOffset = 0;
            a.sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
            a.sparse.values.bufferView = AddView(zero, 12);
        }
        m.accessors.push_back(a);
        return static_cast<int>(m.accessors.size()) - 1;
    }

    // Returns the glTF texture index, or -1 for no texture, which leaves the material untextured.
    // The pixels are encoded as PNG into the shared buffer, followed by an image entry and a
    // texture entry that points to it. A failed encoding is cached as -1 too, so it isn't tried
    // again for the next material.
    int TextureFor(const std::shared_ptr<Texture>& t) {
        if (!t || t->width() <= 0 || t->height() <= 0) return -1;
        if (auto it = _textures.find(t.get()); it != _textures.end()) return it->second;
        media::Image img;
        img.width = static_cast<uint32_t>(t->width());
        img.height = static_cast<uint32_t>(t->height());
        img.rgba = t->pixels();
        auto png = media::EncodePng(img);
        if (!png) return _textures[t.get()] = -1;
        tinygltf::Image gi;
        gi.name = t->name();
        gi.mimeType = "image/png";
        gi.bufferView = AddView(png->data(), png->size());
        m.images.push_back(gi);
        tinygltf::Texture gt;
        gt.source = static_cast<int>(m.images.size()) - 1;
        m.textures.push_back(gt);
        return _textures[t.get()] = static_cast<int>(m.textures.size()) - 1;
    }

    // Returns the material's index, writing it on first use, or -1 for a null slot. The entry is
    // built in a local and pushed after TextureFor has run.
    int MaterialFor(const std::shared_ptr<Material>& mat) {
        if (!mat) return -1;
        if (auto it = _materials.find(mat.get()); it != _materials.end()) return it->second;
        tinygltf::Material gm;
        gm.name = mat->name();
        glm::vec4 c = mat->color();
        gm.pbrMetallicRoughness.baseColorFactor = {c.r, c.g, c.b, c.a};
        // The fallback of 0 is set explicitly because glTF assumes a metallic factor of 1 when
        // none is given.
        gm.pbrMetallicRoughness.metallicFactor = mat->GetFloat("_Metallic", 0.0f);
        // Roughness is the reverse of glossiness: the fallback of 0.2 gives 0.8, and the
        // importer's MaterialFor subtracts from 1 again to get 0.2 back.
        gm.pbrMetallicRoughness.roughnessFactor = 1.0f - mat->GetFloat("_Glossiness", 0.2f);
        gm.pbrMetallicRoughness.baseColorTexture.index = TextureFor(mat->mainTexture());
        if (mat->IsTransparent()) gm.alphaMode = "BLEND";
        gm.doubleSided = mat->cullMode() == Material::CullMode::Off;
        tinygltf::Value::Object extras;
        // glTF has no field for an engine shader, so its name travels in extras, where the
        // importer's MaterialFor lets it override the shader it would choose itself.
        extras["shader"] = tinygltf::Value(mat->shader());
        gm.extras = tinygltf::Value(extras);
        m.materials.push_back(gm);
        return _materials[mat.get()] = static_cast<int>(m.materials.size()) - 1;
    }

    // Writes the vertex streams once and then one primitive per non-empty submesh, with the
    // streams shared between them. The mesh needs at least one vertex, because the address of
    // element 0 is taken; ExportGlb checks vertexCount before calling. Normals and texture
    // coordinates must exist for each of the n vertices.
    int MeshFor(const Mesh& mesh, const std::vector<std::shared_ptr<Material>>& mats) {
        auto key = std::make_pair(&mesh, mats.empty() ? nullptr : mats[0].get());
        if (auto it = _meshes.find(key); it != _meshes.end()) return it->second;
        const size_t n = static_cast<size_t>(mesh.vertexCount());
        int pos = AddFloats(&mesh.vertices()[0].x, n, TINYGLTF_TYPE_VEC3, 3, true);
        int nrm = AddFloats(&mesh.normals()[0].x, n, TINYGLTF_TYPE_VEC3, 3, false);
        std::vector<float> uv(n * 2);
        for (size_t i = 0; i < n; ++i) {
            uv[i * 2] = mesh.uv()[i].x;
            uv[i * 2 + 1] = 1.0f - mesh.uv()[i].y;
        }
        int tex = AddFloats(uv.data(), n, TINYGLTF_TYPE_VEC2, 2, false);
        int joints = -1, weights = -1;
        // Without bone weights both indices stay -1, and the primitives below then omit the two
        // attributes. Joint numbers are positions in the renderer's bone list, which is why
        // ExportGlb has to keep the skin's joints in that same order.
        if (!mesh.boneWeights().empty()) {
            std::vector<uint16_t> j(n * 4);
            std::vector<float> w(n * 4);
            for (size_t i = 0; i < n; ++i)
                for (size_t k = 0; k < 4; ++k) {
                    j[i * 4 + k] = mesh.boneWeights()[i].boneIndex[k];
                    w[i * 4 + k] = mesh.boneWeights()[i].weight[k];
                }
            tinygltf::Accessor a;
            a.bufferView = AddView(j.data(), j.size() * 2, TINYGLTF_TARGET_ARRAY_BUFFER);
            a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
            a.count = n;
            a.type = TINYGLTF_TYPE_VEC4;
            m.accessors.push_back(a);
            joints = static_cast<int>(m.accessors.size()) - 1;
            weights = AddFloats(w.data(), n, TINYGLTF_TYPE_VEC4, 4, false);
        }
        // The targets are built once and copied into each primitive, since glTF requires the
        // primitives of a mesh to agree on them. The names are gathered in the same order, so
        // entry i of both lists describes blend shape i.
        std::vector<std::map<std::string, int>> targets;
        tinygltf::Value::Array names;
        for (const auto& s : mesh.blendShapes()) {
            std::map<std::string, int> t;
            t["POSITION"] = AddSparseVec3(n, s.indices, s.deltaPositions);
            if (!s.deltaNormals.empty()) t["NORMAL"] = AddSparseVec3(n, s.indices, s.deltaNormals);
            targets.push_back(std::move(t));
            names.emplace_back(s.name);
        }
        tinygltf::Mesh gm;
        gm.name = mesh.name();
        for (int s = 0; s < mesh.subMeshCount(); ++s) {
            const auto& tris = mesh.GetTriangles(s);
            // An empty submesh yields no primitive, so primitive numbers can fall behind submesh
            // numbers. The material is still chosen by submesh number, with the last one repeated
            // when the list is short: submesh 2 with two materials takes min(2, 1) = 1.
            if (tris.empty()) continue;
            tinygltf::Accessor ia;
            ia.bufferView =
                AddView(tris.data(), tris.size() * 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
            ia.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
            ia.count = tris.size();
            ia.type = TINYGLTF_TYPE_SCALAR;
            m.accessors.push_back(ia);
            tinygltf::Primitive p;
            p.indices = static_cast<int>(m.accessors.size()) - 1;
            p.mode = TINYGLTF_MODE_TRIANGLES;
            // These attribute indices are the same for each submesh, so the importer's MeshFor
            // recognises the shared streams and rebuilds one vertex range instead of a copy per
            // submesh.
            p.attributes["POSITION"] = pos;
            p.attributes["NORMAL"] = nrm;
            p.attributes["TEXCOORD_0"] = tex;
            if (joints >= 0) {
                p.attributes["JOINTS_0"] = joints;
                p.attributes["WEIGHTS_0"] = weights;
            }
            p.targets = targets;
            if (!mats.empty())
                p.material = MaterialFor(mats[std::min(static_cast<size_t>(s), mats.size() - 1)]);
            gm.primitives.push_back(std::move(p));
        }
        if (!names.empty()) {
            tinygltf::Value::Object extras;
            // Core glTF doesn't name morph targets. The importer's MeshFor reads this extras list,
            // and the "blendShape.NAME" curves depend on those names.
            extras["targetNames"] = tinygltf::Value(names);
            gm.extras = tinygltf::Value(extras);
        }
        m.meshes.push_back(std::move(gm));
        return _meshes[key] = static_cast<int>(m.meshes.size()) - 1;
    }

    // Holds two entries per object, one for the GameObject and one for its Transform, with the
    // same index, so renderers and bones can both be looked up here.
    std::map<const Object*, int> nodeOf;
    std::map<std::string, int> nodeByPath;

private:
    std::map<const Texture*, int> _textures;
    std::map<const Material*, int> _materials;
    std::map<std::pair<const Mesh*, const Material*>, int> _meshes;
};

// Adds the object and then its descendants, parents before children, and returns the object's node
// index. A root with children A and C, where A has a child B, gets the indices 0 to 3 for the
// paths "", "A", "A/B" and "C".
int AddNodes(Writer& w, const GameObject& go, const std::string& path) {
    tinygltf::Node n;
    n.name = go.name();
    const Transform* t = go.transform();
    glm::vec3 p = t->localPosition(), s = t->localScale();
    glm::quat q = t->localRotation();
    // Values equal to the glTF defaults are left out of the file. The quaternion constructor takes
    // w first, while the glTF array holds x, y, z, w.
    if (p != glm::vec3(0.0f)) n.translation = {p.x, p.y, p.z};
    if (q != glm::quat(1, 0, 0, 0)) n.rotation = {q.x, q.y, q.z, q.w};
    if (s != glm::vec3(1.0f)) n.scale = {s.x, s.y, s.z};
    w.m.nodes.push_back(n);
    int index = static_cast<int>(w.m.nodes.size()) - 1;
    w.nodeOf[&go] = index;
    w.nodeOf[t] = index;
    w.nodeByPath[path] = index;
    for (Transform* c : t->children()) {
        int ci =
            AddNodes(w, *c->gameObject(),
                     path.empty() ? c->gameObject()->name() : path + "/" + c->gameObject()->name());
        // The node is looked up again by index because the recursive call may have reallocated the
        // nodes vector.
        w.m.nodes[static_cast<size_t>(index)].children.push_back(ci);
    }
    return index;
}

}  // namespace

bool ExportGlb(const GameObject& root, std::span<const GltfAnimation> animations,
               std::vector<uint8_t>& out, GltfError* error, const ExportOptions&) {
    Writer w;
    int rootNode = AddNodes(w, root, "");
    // Renderers, after every node exists so skins can name them.
    std::vector<const GameObject*> all;
    root.VisitTree(true, [&](const GameObject& go) {
        all.push_back(&go);
        return true;
    });
    for (const GameObject* go : all) {
        int node = w.nodeOf[go];
        if (auto* mr = go->GetComponent<MeshRenderer>();
            mr && mr->sharedMesh && mr->sharedMesh->vertexCount() > 0) {
            w.m.nodes[static_cast<size_t>(node)].mesh =
                w.MeshFor(*mr->sharedMesh, mr->sharedMaterials());
        } else if (auto* smr = go->GetComponent<SkinnedMeshRenderer>();
                   smr && smr->sharedMesh() && smr->sharedMesh()->vertexCount() > 0) {
            const Mesh& mesh = *smr->sharedMesh();
            w.m.nodes[static_cast<size_t>(node)].mesh = w.MeshFor(mesh, smr->sharedMaterials());
            auto& weights = w.m.nodes[static_cast<size_t>(node)].weights;
            bool anyWeight = false;
            for (int i = 0; i < mesh.blendShapeCount(); ++i) {
                // Weights go from 0..100 to 0..1, so 50 becomes 0.5. If none is set the list is
                // dropped below, since missing weights mean zero when the mesh gives no defaults.
                weights.push_back(smr->GetBlendShapeWeight(i) / 100.0);
                anyWeight = anyWeight || smr->GetBlendShapeWeight(i) != 0.0f;
            }
            if (!anyWeight) weights.clear();
            auto bones = smr->bones();
            if (!mesh.boneWeights().empty() && !bones.empty()) {
                tinygltf::Skin skin;
                bool complete = true;
                // One null bone, or one outside the tree, drops the whole skin. Leaving out just
                // that joint would shift the later ones, and the vertices' joint numbers would
                // point at the wrong bones.
                for (Transform* b : bones) {
                    auto it = b ? w.nodeOf.find(b) : w.nodeOf.end();
                    if (it == w.nodeOf.end()) {
                        complete = false;
                        break;
                    }
                    skin.joints.push_back(it->second);
                }
                if (complete && mesh.bindposes().size() == bones.size()) {
                    // The matrices are passed as one run of 16 floats per bone; glm stores columns
                    // first, which is also the glTF order.
                    skin.inverseBindMatrices = w.AddFloats(&mesh.bindposes()[0][0][0], bones.size(),
                                                           TINYGLTF_TYPE_MAT4, 16, false, 0);
                    if (smr->rootBone())
                        if (auto it = w.nodeOf.find(smr->rootBone()); it != w.nodeOf.end())
                            skin.skeleton = it->second;
                    w.m.skins.push_back(std::move(skin));
                    w.m.nodes[static_cast<size_t>(node)].skin =
                        static_cast<int>(w.m.skins.size()) - 1;
                }
            }
        }
    }
    for (const auto& anim : animations) {
        tinygltf::Animation ga;
        ga.name = anim.name;
        // Blend-shape curves of one object are written as one weights channel (same key times).
        std::map<std::string, std::vector<const GltfChannel*>> weightCurves;
        // Transform curves become channels at once, while blend-shape curves are set aside per
        // object, because glTF animates the weights of a node through a single channel. Curves
        // with an unknown path or property are skipped.
        for (const auto& ch : anim.channels) {
            auto it = w.nodeByPath.find(ch.path);
            if (it == w.nodeByPath.end()) continue;
            if (ch.property.rfind("blendShape.", 0) == 0) {
                weightCurves[ch.path].push_back(&ch);
                continue;
            }
            std::string target;
            int comps = 0, type = 0;
            if (ch.property == "localPosition")
                target = "translation", comps = 3, type = TINYGLTF_TYPE_VEC3;
            else if (ch.property == "localRotation")
                target = "rotation", comps = 4, type = TINYGLTF_TYPE_VEC4;
            else if (ch.property == "localScale")
                target = "scale", comps = 3, type = TINYGLTF_TYPE_VEC3;
            else
                continue;
            // A cubic key holds three groups: in-tangent, value and out-tangent. Five such keys of
            // a rotation need 5 * 4 * 3 = 60 floats, written as 15 VEC4 elements; a curve of
            // another length is left out.
            const size_t groups = ch.interpolation == "CUBICSPLINE" ? 3 : 1;
            if (ch.times.empty() ||
                ch.values.size() != ch.times.size() * static_cast<size_t>(comps) * groups)
                continue;
            tinygltf::AnimationSampler s;
            s.input =
                w.AddFloats(ch.times.data(), ch.times.size(), TINYGLTF_TYPE_SCALAR, 1, true, 0);
            s.output =
                w.AddFloats(ch.values.data(), ch.times.size() * groups, type, comps, false, 0);
            s.interpolation = ch.interpolation;
            ga.samplers.push_back(s);
            tinygltf::AnimationChannel c;
            c.sampler = static_cast<int>(ga.samplers.size()) - 1;
            c.target_node = it->second;
            c.target_path = target;
            ga.channels.push_back(c);
        }
        for (const auto& [path, curves] : weightCurves) {
            int node = w.nodeByPath[path];
            int meshIndex = w.m.nodes[static_cast<size_t>(node)].mesh;
            if (meshIndex < 0) continue;
            const GameObject* go = nullptr;
            // Goes back from node index to object. The Transform shares the index, so the cast
            // picks the GameObject entry.
            for (const auto& [obj, idx] : w.nodeOf)
                if (idx == node)
                    if (auto* g = dynamic_cast<const GameObject*>(obj)) go = g;
            auto* smr = go ? go->GetComponent<SkinnedMeshRenderer>() : nullptr;
            if (!smr || !smr->sharedMesh()) continue;
            const Mesh& mesh = *smr->sharedMesh();
            const auto& times = curves[0]->times;
            const size_t targets = static_cast<size_t>(mesh.blendShapeCount());
            std::vector<float> values(times.size() * targets, 0.0f);
            bool ok = !times.empty() && targets > 0;
            for (const GltfChannel* c : curves) {
                // Skips the 11 characters of "blendShape." to get the name. An unknown name,
                // different key times, a wrong value count or cubic interpolation drops the
                // object's whole weights channel.
                int t = mesh.GetBlendShapeIndex(std::string_view(c->property).substr(11));
                if (t < 0 || c->times != times || c->values.size() != times.size() ||
                    c->interpolation == "CUBICSPLINE") {
                    ok = false;
                    break;
                }
                // The output is ordered by key and then by target: with 3 targets, key 2 of target
                // 1 lands at 2 * 3 + 1 = 7. Targets without a curve keep 0.
                for (size_t k = 0; k < times.size(); ++k)
                    values[k * targets + static_cast<size_t>(t)] = c->values[k] / 100.0f;
            }
            if (!ok) continue;
            tinygltf::AnimationSampler s;
            s.input = w.AddFloats(times.data(), times.size(), TINYGLTF_TYPE_SCALAR, 1, true, 0);
            s.output = w.AddFloats(values.data(), values.size(), TINYGLTF_TYPE_SCALAR, 1, false, 0);
            s.interpolation = curves[0]->interpolation;
            ga.samplers.push_back(s);
            tinygltf::AnimationChannel c;
            c.sampler = static_cast<int>(ga.samplers.size()) - 1;
            c.target_node = node;
            c.target_path = "weights";
            ga.channels.push_back(c);
        }
        // glTF requires at least one channel per animation, so a clip that lost its channels isn't
        // written.
        if (!ga.channels.empty()) w.m.animations.push_back(std::move(ga));
    }
    tinygltf::Scene scene;
    scene.name = root.name();
    scene.nodes = {rootNode};
    w.m.scenes.push_back(scene);
    w.m.defaultScene = 0;
    w.m.buffers[0].name = "data";

    tinygltf::TinyGLTF writer;
    std::ostringstream os;
    bool ok = false;
    try {
        // The last two arguments ask for compact JSON and for the binary container. The result is
        // copied to out only after success, so a failed write leaves the caller's bytes as they
        // were.
        ok = writer.WriteGltfSceneToStream(&w.m, os, false, true);
    } catch (const std::exception& e) {
        ok = false;
    }
    if (!ok) {
        if (error) *error = {GltfErrorCode::WriteFailed, "could not write GLB"};
        return false;
    }
    std::string s = os.str();
    out.assign(s.begin(), s.end());
    return true;
}

}  // namespace velk::gltf
