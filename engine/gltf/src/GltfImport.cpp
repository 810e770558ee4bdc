/*
 * Turns glTF bytes into a detached object tree and animation curves in two stages. Parse runs
 * tinygltf with callbacks that confine file access to one folder and decode images within limits;
 * an Importer then walks the parsed model, first checking the node graph, then making objects,
 * then attaching renderers, then reading curves. Accessor data passes through one bounds check in
 * ViewBytes, whether it ends up as floats or as indices. Meshes, materials and textures are built
 * on first use and cached by index, so nodes that name the same mesh share it. Failures travel up
 * as false or null while the Importer keeps the first error for the entry points to hand out.
 */
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/gltf/Gltf.h"
#include "velk/media/Image.h"
#include "velk/render/Renderer.h"

namespace velk::gltf {
namespace {

namespace fs = std::filesystem;

// State shared with the tinygltf file callbacks through their user pointer. Parse owns it on its
// stack, so it has to outlive the load call and nothing may keep the pointer afterwards.
struct LoadContext {
    std::string baseDirectory;  // canonical, or empty when external files are refused
    // Upper bound for one external file, taken from the same limit as the model file itself.
    size_t maxBytes = 0;
    // Path of the latest refused file. Parse looks at it after loading to tell a refusal apart
    // from an ordinary parse failure.
    std::string refused;
};

// Resolves `path` to `canonical` and tells whether it lies in the base folder. Both sides are
// canonical, so ".." and existing symbolic links are resolved before the comparison. An empty base
// refuses everything.
bool Inside(const LoadContext& ctx, const std::string& path, std::string& canonical) {
    std::error_code ec;
    canonical = fs::weakly_canonical(fs::path(path), ec).string();
    const std::string& base = ctx.baseDirectory;
    // A matching prefix is not enough: with base "/a/model", the path "/a/model2/x" also starts
    // with it, but the character after the prefix is '2' and not '/', so it is refused. The root
    // folder "/" already ends in the separator and needs its own case.
    return !ec && !base.empty() && canonical.compare(0, base.size(), base) == 0 &&
           (canonical.size() == base.size() || canonical[base.size()] == '/' || base == "/");
}

// Answers tinygltf's existence query under the same folder rule as ReadCb. A path outside looks
// absent to the loader, and is noted in `refused` so that the caller still learns the real reason.
bool FileExistsCb(const std::string& path, void* user) {
    auto* ctx = static_cast<LoadContext*>(user);
    std::string c;
    if (!Inside(*ctx, path, c)) {
        ctx->refused = path;
        return false;
    }
    std::error_code ec;
    return fs::is_regular_file(c, ec);
}

// Returns the path untouched: no "~" or environment variable is expanded, so a URI cannot turn
// into another location here.
std::string ExpandCb(const std::string& path, void*) {
    return path;
}

// Only files inside the base folder are read, whatever the URI says ("..", absolute paths,
// symbolic links leading out).
// Only files inside the base folder are read, whatever the URI says ("..", absolute paths,
// symbolic links leading out).
bool ReadCb(std::vector<unsigned char>* out, std::string* err, const std::string& path,
            void* user) {
    // The check is repeated here and does not rely on FileExistsCb having run for this path.
    auto* ctx = static_cast<LoadContext*>(user);
    std::string c;
    if (!Inside(*ctx, path, c)) {
        ctx->refused = path;
        if (err) *err += "external file refused: " + path;
        return false;
    }
    std::string bytes;
    // Opens the resolved path `c` that was checked, not the path as the model spelled it.
    if (!velk::ReadFile(c, bytes, ctx->maxBytes)) {
        if (err) *err += "cannot read " + path;
        return false;
    }
    out->assign(bytes.begin(), bytes.end());
    return true;
}

// Fills the write slot of the callback table; import has nothing to write, so a call is reported
// as an error.
bool WriteCb(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err += "writing is not supported";
    return false;
}

// Replaces tinygltf's own image decoding. On success the image holds 8-bit RGBA; a picture that
// does not decode is marked by zero size and still returns true, because false would make the
// loader treat the image as failed. TextureFor recognises the zero size and yields no texture.
bool LoadImageCb(tinygltf::Image* image, const int, std::string* err, std::string*, int, int,
                 const unsigned char* bytes, int size, void*) {
    if (!bytes || size <= 0) {
        if (err) *err += "empty image";
        return false;
    }
    media::ImageLimits limits;
    // Pictures above 8192 pixels on a side are outside the decoder limits and end up in the
    // "broken picture" branch below.
    limits.maxWidth = 8192;
    limits.maxHeight = 8192;
    auto decoded = media::DecodeImage(bytes, static_cast<size_t>(size), limits);
    if (!decoded) {
        // A broken picture leaves the texture out; the model itself still loads.
        image->width = image->height = 0;
        image->image.clear();
        return true;
    }
    image->width = static_cast<int>(decoded->width);
    image->height = static_cast<int>(decoded->height);
    // These three fields describe the decoded pixels, not the source file. TextureFor requires 4
    // components of 8 bits, so they must agree with the buffer moved in below.
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    image->image = std::move(decoded->rgba);
    return true;
}

// Converts one parsed model. It keeps references to the model and the options, so both must
// outlive it. Bool methods return false and pointer methods null on invalid data, after recording
// the reason through Fail; callers pass the failure on without adding to it.
class Importer {
public:
    Importer(const tinygltf::Model& m, const ImportOptions& o) : _m(m), _o(o) {}

    // Keeps the first error, which is closest to the cause, and ignores later ones. It returns
    // false in every case so that bool methods can write `return Fail(...)`; methods that return
    // pointers call it and then return null themselves.
    bool Fail(GltfErrorCode code, std::string msg) {
        if (_error.code == GltfErrorCode::None) _error = {code, std::move(msg)};
        return false;
    }
    GltfError error() const { return _error; }

    // Reads `count` elements of `comps` floats from an accessor, converting normalised
    // integers; sparse accessors are applied over their base (or zeros).
    bool ReadFloats(int accessorIndex, int comps, std::vector<float>& out, size_t maxCount) {
        // The index comes straight from the file, and -1 is tinygltf's value for "not set", so
        // both ends of the range are tested before the cast is used.
        if (accessorIndex < 0 || static_cast<size_t>(accessorIndex) >= _m.accessors.size())
            return Fail(GltfErrorCode::InvalidData, "accessor index out of range");
        const auto& a = _m.accessors[static_cast<size_t>(accessorIndex)];
        if (tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type)) != comps)
            return Fail(GltfErrorCode::InvalidData, "accessor has the wrong type");
        const size_t count = a.count;
        // `maxCount` counts elements, not floats: a limit of 100 with 3 components allows 300
        // floats.
        if (count > maxCount) return Fail(GltfErrorCode::TooLarge, "accessor too large");
        if (a.bufferView >= 0) {  // check the data is there before allocating for it
            const int csize =
                tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
            if (csize <= 0) return Fail(GltfErrorCode::InvalidData, "bad component type");
            size_t stride = 0;
            // Called for its check alone; the pointer is dropped and ReadElements asks again.
            // Without it a tiny file could declare millions of elements and have memory reserved
            // for them before the mismatch is noticed.
            if (!ViewBytes(a.bufferView, a.byteOffset,
                           static_cast<size_t>(csize) * static_cast<size_t>(comps), count, stride))
                return false;
        }
        // The zero fill is the result itself for an accessor without a buffer view, and the base
        // that sparse values are written over.
        out.assign(count * static_cast<size_t>(comps), 0.0f);
        if (a.bufferView >= 0 && !ReadElements(a.bufferView, a.byteOffset, a.componentType,
                                               a.normalized, comps, count, out.data()))
            return false;
        if (a.sparse.isSparse) {
            // A negative count becomes 0 before the conversion to size_t, where it would otherwise
            // turn into a huge number.
            const size_t sc = static_cast<size_t>(std::max(0, a.sparse.count));
            if (sc > count)
                return Fail(GltfErrorCode::InvalidData, "sparse count above the accessor count");
            std::vector<uint32_t> idx;
            if (!ReadIndexElements(a.sparse.indices.bufferView,
                                   static_cast<size_t>(a.sparse.indices.byteOffset),
                                   a.sparse.indices.componentType, sc, idx))
                return false;
            // Sparse values are stored in the accessor's own component type and normalisation,
            // while their indices have a type of their own, hence the two different readers.
            std::vector<float> vals(sc * static_cast<size_t>(comps));
            if (!ReadElements(a.sparse.values.bufferView,
                              static_cast<size_t>(a.sparse.values.byteOffset), a.componentType,
                              a.normalized, comps, sc, vals.data()))
                return false;
            // Scatters the replacement elements over the base. With 3 components, index 5
            // overwrites floats 15 to 17; if an index occurs twice, the later value stays.
            for (size_t i = 0; i < sc; ++i) {
                if (idx[i] >= count)
                    return Fail(GltfErrorCode::InvalidData, "sparse index out of range");
                std::copy_n(&vals[i * static_cast<size_t>(comps)], comps,
                            &out[idx[i] * static_cast<size_t>(comps)]);
            }
        }
        // Runs after the sparse step so that replaced values are covered too. Callers such as the
        // key time check can then compare numbers without thinking of NaN.
        for (float f : out)
            if (!std::isfinite(f)) return Fail(GltfErrorCode::InvalidData, "non-finite value");
        return true;
    }

    // The primitive's triangle list (its indices, or every vertex in order when it has none),
    // checked against its `vertexCount` vertices and moved to start at `base`.
    bool TriangleList(const tinygltf::Primitive& prim, size_t vertexCount, uint32_t base,
                      std::vector<uint32_t>& idx) {
        if (prim.indices >= 0) {
            if (!ReadIndices(prim.indices, idx, _o.limits.maxIndices)) return false;
        } else {
            // Without indices the vertices are drawn in stored order, so the list is simply 0, 1,
            // 2 and so on.
            idx.resize(vertexCount);
            for (size_t i = 0; i < vertexCount; ++i) idx[i] = static_cast<uint32_t>(i);
        }
        if (idx.size() % 3 != 0)
            return Fail(GltfErrorCode::InvalidData, "triangle list length is not a multiple of 3");
        // The range test comes before the shift. With 4 vertices and base 10, index 3 becomes 13
        // and index 4 is refused; tested after the shift, it could silently reach a vertex of
        // another primitive in the merged mesh.
        for (auto& i : idx) {
            if (i >= vertexCount)
                return Fail(GltfErrorCode::InvalidData, "vertex index out of range");
            i += base;
        }
        return true;
    }

    // Checks the accessor that a primitive names for its triangles, then leaves the decoding to
    // ReadIndexElements. Sparse index accessors are refused here because that reader handles plain
    // views alone.
    bool ReadIndices(int accessorIndex, std::vector<uint32_t>& out, size_t maxCount) {
        if (accessorIndex < 0 || static_cast<size_t>(accessorIndex) >= _m.accessors.size())
            return Fail(GltfErrorCode::InvalidData, "index accessor out of range");
        const auto& a = _m.accessors[static_cast<size_t>(accessorIndex)];
        if (a.type != TINYGLTF_TYPE_SCALAR || a.sparse.isSparse)
            return Fail(GltfErrorCode::InvalidData, "unsupported index accessor");
        if (a.count > maxCount) return Fail(GltfErrorCode::TooLarge, "too many indices");
        return ReadIndexElements(a.bufferView, a.byteOffset, a.componentType, a.count, out);
    }

    // A view's bytes for `count` elements of `elemSize` at `offset` with the view's stride.
    const unsigned char* ViewBytes(int viewIndex, size_t offset, size_t elemSize, size_t count,
                                   size_t& stride) {
        // Each level is checked before the next is followed: view index, buffer index, then the
        // view's extent in the buffer.
        if (viewIndex < 0 || static_cast<size_t>(viewIndex) >= _m.bufferViews.size()) {
            Fail(GltfErrorCode::InvalidData, "buffer view out of range");
            return nullptr;
        }
        const auto& v = _m.bufferViews[static_cast<size_t>(viewIndex)];
        if (v.buffer < 0 || static_cast<size_t>(v.buffer) >= _m.buffers.size()) {
            Fail(GltfErrorCode::InvalidData, "buffer out of range");
            return nullptr;
        }
        const auto& b = _m.buffers[static_cast<size_t>(v.buffer)];
        // A stride of 0 in the file means tightly packed elements. It is also what keeps the
        // division below away from zero, since the element size is positive.
        stride = v.byteStride ? v.byteStride : elemSize;
        // Written as a subtraction after the offset test, because adding offset and length from
        // the file could wrap around and pass.
        if (stride < elemSize || v.byteOffset > b.data.size() ||
            v.byteLength > b.data.size() - v.byteOffset) {
            Fail(GltfErrorCode::InvalidData, "buffer view outside its buffer");
            return nullptr;
        }
        // With no elements there is nothing to fit, so the offset is not tested and the pointer
        // must not be read.
        if (count == 0) return b.data.data() + v.byteOffset;
        // offset + stride*(count-1) + elemSize <= byteLength, without overflow.
        if (offset > v.byteLength || elemSize > v.byteLength - offset ||
            (count - 1) > (v.byteLength - offset - elemSize) / stride) {
            Fail(GltfErrorCode::InvalidData,
                 "accessor outside its buffer view " + std::to_string(viewIndex));
            return nullptr;
        }
        return b.data.data() + v.byteOffset + offset;
    }

    // Decodes strided elements of any supported component type into a tightly packed float array.
    // `out` must have room for count * comps floats; the method trusts the caller for that and
    // checks the source side alone.
    bool ReadElements(int view, size_t offset, int componentType, bool normalized, int comps,
                      size_t count, float* out) {
        const int csize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(componentType));
        if (csize <= 0) return Fail(GltfErrorCode::InvalidData, "bad component type");
        // Size of one whole element; a vec3 of shorts takes 3 * 2 = 6 bytes.
        const size_t elem = static_cast<size_t>(csize) * static_cast<size_t>(comps);
        size_t stride = 0;
        const unsigned char* p = ViewBytes(view, offset, elem, count, stride);
        if (!p) return false;
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* e = p + i * stride;
            for (int c = 0; c < comps; ++c) {
                const unsigned char* q = e + static_cast<size_t>(c) * static_cast<size_t>(csize);
                float f = 0;
                switch (componentType) {
                    case TINYGLTF_COMPONENT_TYPE_FLOAT:
                        // memcpy is used for the wider types because byte offsets from the file
                        // need not suit the alignment that a typed pointer read requires.
                        std::memcpy(&f, q, 4);
                        break;
                    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                        f = normalized ? *q / 255.0f : *q;
                        break;
                    case TINYGLTF_COMPONENT_TYPE_BYTE: {
                        auto s = static_cast<int8_t>(*q);
                        // Signed types have one more negative value than positive: -128 / 127 is
                        // about -1.008, so the result is clamped to -1.
                        f = normalized ? std::max(s / 127.0f, -1.0f) : s;
                        break;
                    }
                    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                        uint16_t s;
                        std::memcpy(&s, q, 2);
                        f = normalized ? s / 65535.0f : s;
                        break;
                    }
                    case TINYGLTF_COMPONENT_TYPE_SHORT: {
                        int16_t s;
                        std::memcpy(&s, q, 2);
                        // The same clamp as for bytes, here for -32768 / 32767.
                        f = normalized ? std::max(s / 32767.0f, -1.0f) : s;
                        break;
                    }
                    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                        uint32_t s;
                        std::memcpy(&s, q, 4);
                        // `normalized` has no effect for this type, and a float holds integers
                        // exactly up to 2^24, so larger values are rounded.
                        f = static_cast<float>(s);
                        break;
                    }
                    default:
                        // Reached by types that have a size but no case above, such as double: the
                        // size test at the top lets them through.
                        return Fail(GltfErrorCode::InvalidData, "bad component type");
                }
                out[i * static_cast<size_t>(comps) + static_cast<size_t>(c)] = f;
            }
        }
        return true;
    }

    // Reads unsigned indices for triangles and for sparse accessors. They stay integers from start
    // to end, since a detour through float would merge neighbouring values above 2^24. The values
    // are not range-checked here; the callers know the limit and do that.
    bool ReadIndexElements(int view, size_t offset, int componentType, size_t count,
                           std::vector<uint32_t>& out) {
        int csize = 0;
        switch (componentType) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                csize = 1;
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
                csize = 2;
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
                csize = 4;
                break;
            default:
                return Fail(GltfErrorCode::InvalidData, "bad index component type");
        }
        size_t stride = 0;
        const unsigned char* p = ViewBytes(view, offset, static_cast<size_t>(csize), count, stride);
        if (!p) return false;
        out.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* q = p + i * stride;
            if (csize == 1) {
                out[i] = *q;
            } else if (csize == 2) {
                uint16_t s;
                std::memcpy(&s, q, 2);
                out[i] = s;
            } else {
                std::memcpy(&out[i], q, 4);
            }
        }
        return true;
    }

    // Follows a texture to its image and builds the engine texture once per image, so two glTF
    // textures with the same source share one object. A missing or undecoded picture gives null
    // without recording an error, which leaves the material untextured and the import running.
    std::shared_ptr<Texture2D> TextureFor(int textureIndex) {
        if (textureIndex < 0 || static_cast<size_t>(textureIndex) >= _m.textures.size())
            return nullptr;
        int src = _m.textures[static_cast<size_t>(textureIndex)].source;
        if (src < 0 || static_cast<size_t>(src) >= _m.images.size()) return nullptr;
        if (auto it = _textures.find(src); it != _textures.end()) return it->second;
        const auto& img = _m.images[static_cast<size_t>(src)];
        std::shared_ptr<Texture2D> t;
        // Accepts the exact layout that LoadImageCb produces. The byte count is compared with
        // width * height * 4 so that the pixel copy cannot run past the buffer.
        if (img.width > 0 && img.height > 0 && img.component == 4 && img.bits == 8 &&
            img.image.size() ==
                static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4) {
            t = std::make_shared<Texture2D>();
            t->SetPixels32(img.width, img.height, img.image);
            t->set_name(img.name);
        }
        // A null result is stored as well, so an unusable picture is examined once.
        _textures[src] = t;
        return t;
    }

    // Builds the material on first use and shares it afterwards. Null for a primitive without a
    // material is a normal result: MeshFor stores it anyway to keep the material list in step with
    // the submeshes.
    std::shared_ptr<Material> MaterialFor(int index) {
        if (index < 0 || static_cast<size_t>(index) >= _m.materials.size()) return nullptr;
        if (auto it = _materials.find(index); it != _materials.end()) return it->second;
        const auto& gm = _m.materials[static_cast<size_t>(index)];
        // Later rules override earlier ones: a material with alphaMode "BLEND" that is also unlit
        // gets "Unlit/Texture", and a "shader" string in its extras wins over both.
        std::string shader = gm.alphaMode == "BLEND" ? "Transparent/Diffuse" : "Standard";
        if (gm.extensions.count("KHR_materials_unlit")) shader = "Unlit/Texture";
        if (gm.extras.IsObject() && gm.extras.Has("shader") && gm.extras.Get("shader").IsString())
            shader = gm.extras.Get("shader").Get<std::string>();
        auto mat = Material::Create(shader);
        mat->set_name(gm.name.empty() ? "Material" : gm.name);
        const auto& f = gm.pbrMetallicRoughness.baseColorFactor;
        if (f.size() == 4)
            mat->set_color(glm::vec4(static_cast<float>(f[0]), static_cast<float>(f[1]),
                                     static_cast<float>(f[2]), static_cast<float>(f[3])));
        if (auto t = TextureFor(gm.pbrMetallicRoughness.baseColorTexture.index))
            mat->set_mainTexture(t);
        mat->SetFloat("_Metallic", static_cast<float>(gm.pbrMetallicRoughness.metallicFactor));
        // The file stores roughness and the engine smoothness, so 0.25 in the file becomes 0.75.
        mat->SetFloat("_Glossiness",
                      1.0f - static_cast<float>(gm.pbrMetallicRoughness.roughnessFactor));
        if (gm.doubleSided) mat->SetFloat("_Cull", 0.0f);
        _materials[index] = mat;
        return mat;
    }

    // Cached result for one glTF mesh. Entry i of `materials` belongs to submesh i, and `weights`
    // holds the mesh's default morph weights already scaled to 0..100.
    struct BuiltMesh {
        std::shared_ptr<Mesh> mesh;
        std::vector<std::shared_ptr<Material>> materials;
        std::vector<float> weights;
        // Stays false until the build has run to its end, which is how MeshFor tells a failed
        // entry from a finished one.
        bool ok = false;
    };

    // Merges the triangle primitives of a glTF mesh into one vertex array with one submesh per
    // primitive. Used both for renderers and for animation channels, which need the number and
    // names of the morph targets. The returned pointer refers to the cache entry, and std::map
    // keeps it valid while further meshes are added.
    BuiltMesh* MeshFor(int index) {
        if (index < 0 || static_cast<size_t>(index) >= _m.meshes.size()) {
            Fail(GltfErrorCode::InvalidData, "mesh index out of range");
            return nullptr;
        }
        // A mesh that failed before gives null again without a second attempt; its error was
        // recorded the first time.
        if (auto it = _meshes.find(index); it != _meshes.end())
            return it->second.ok ? &it->second : nullptr;
        // The entry is inserted before any data is read, so every early return below leaves it
        // behind with `ok` false.
        BuiltMesh& bm = _meshes[index];
        const auto& gm = _m.meshes[static_cast<size_t>(index)];
        const auto& L = _o.limits;
        std::vector<std::string> targetNames;
        // Target names are stored by convention in the mesh extras. An entry that is not a string
        // becomes "" and is not skipped, so later names keep their positions.
        if (gm.extras.IsObject() && gm.extras.Has("targetNames")) {
            const auto& names = gm.extras.Get("targetNames");
            for (size_t i = 0; names.IsArray() && i < names.ArrayLen(); ++i)
                targetNames.push_back(names.Get(static_cast<int>(i)).IsString()
                                          ? names.Get(static_cast<int>(i)).Get<std::string>()
                                          : "");
        }
        // These four arrays grow by one entry per vertex together, with defaults where a primitive
        // lacks an attribute; one index must address the same vertex in all of them.
        std::vector<glm::vec3> pos, nrm;
        std::vector<glm::vec2> uv;
        std::vector<BoneWeight> bw;
        bool anySkin = false;
        size_t targetCount = 0;
        bool first = true;
        // Morph target deltas gathered sparsely (only vertices a target moves), so a large
        // mesh with many targets costs what its targets hold, not targets x vertices.
        std::vector<BlendShape> tDelta;
        size_t morphElements = 0;
        std::vector<std::vector<uint32_t>> subs;
        // Primitives that share their vertex streams share one range of the merged mesh.
        std::map<std::string, std::pair<uint32_t, size_t>> sharedStreams;
        for (const auto& prim : gm.primitives) {
            // A mode of -1 means the file did not give one, for which glTF defines triangles.
            if (prim.mode != -1 && prim.mode != TINYGLTF_MODE_TRIANGLES)
                continue;  // points and lines are not drawn
            auto itPos = prim.attributes.find("POSITION");
            if (itPos == prim.attributes.end()) continue;
            // The key lists attribute names with accessor numbers, for example
            // "NORMAL=1;POSITION=0;". The attributes sit in a sorted map, so equal sets give equal
            // text whatever their order in the file.
            std::string key;
            for (const auto& [name, acc] : prim.attributes)
                key += name + "=" + std::to_string(acc) + ";";
            for (const auto& t : prim.targets)
                for (const auto& [name, acc] : t)
                    key += "t" + name + "=" + std::to_string(acc) + ";";
            // A primitive with known streams adds just a submesh over the existing vertices; their
            // morph deltas were gathered the first time. The target count is compared separately
            // because a target without attributes adds nothing to the key.
            if (auto it = sharedStreams.find(key);
                it != sharedStreams.end() && prim.targets.size() == targetCount) {
                std::vector<uint32_t> idx;
                if (!TriangleList(prim, it->second.second, it->second.first, idx)) return nullptr;
                subs.push_back(std::move(idx));
                bm.materials.push_back(MaterialFor(prim.material));
                continue;
            }
            std::vector<float> p, n, t, j, w;
            if (!ReadFloats(itPos->second, 3, p, L.maxVertices)) return nullptr;
            const size_t vc = p.size() / 3;
            // ReadFloats bounds one accessor; this bounds the sum over the primitives merged so
            // far.
            if (pos.size() + vc > L.maxVertices) {
                Fail(GltfErrorCode::TooLarge, "mesh has too many vertices");
                return nullptr;
            }
            // Reads an optional vertex attribute. Absent is fine and leaves `dst` empty, which the
            // loop below takes as "use the default"; present with a different vertex count is an
            // error, as the loop indexes it by position.
            auto attr = [&](const char* name, int comps, std::vector<float>& dst) {
                auto it = prim.attributes.find(name);
                if (it == prim.attributes.end()) return true;
                if (!ReadFloats(it->second, comps, dst, L.maxVertices)) return false;
                if (dst.size() != vc * static_cast<size_t>(comps))
                    return Fail(GltfErrorCode::InvalidData,
                                std::string(name) + " count differs from POSITION");
                return true;
            };
            if (!attr("NORMAL", 3, n) || !attr("TEXCOORD_0", 2, t) || !attr("JOINTS_0", 4, j) ||
                !attr("WEIGHTS_0", 4, w))
                return nullptr;
            // Taken before the vertices are appended, so it is the index of this primitive's first
            // vertex in the merged mesh.
            const uint32_t base = static_cast<uint32_t>(pos.size());
            sharedStreams[key] = {base, vc};
            for (size_t i = 0; i < vc; ++i) {
                pos.emplace_back(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
                nrm.push_back(n.empty() ? glm::vec3(0.0f)
                                        : glm::vec3(n[i * 3], n[i * 3 + 1], n[i * 3 + 2]));
                // Flips v: 0.25 from the top in the file becomes 0.75 from the bottom.
                uv.push_back(t.empty() ? glm::vec2(0.0f)
                                       : glm::vec2(t[i * 2], 1.0f - t[i * 2 + 1]));
                BoneWeight b;
                // Joints and weights mean something just as a pair; if either is missing the
                // vertex keeps the default BoneWeight.
                if (!j.empty() && !w.empty()) {
                    anySkin = true;
                    for (int k = 0; k < 4; ++k) {
                        float ji = j[i * 4 + static_cast<size_t>(k)];
                        // Joint numbers arrive as floats. The range is tested before the cast
                        // because converting an out-of-range float to uint16_t is undefined in
                        // C++.
                        if (ji < 0 || ji > 65535) {
                            Fail(GltfErrorCode::InvalidData, "joint index out of range");
                            return nullptr;
                        }
                        b.boneIndex[static_cast<size_t>(k)] = static_cast<uint16_t>(ji);
                        b.weight[static_cast<size_t>(k)] =
                            std::max(0.0f, w[i * 4 + static_cast<size_t>(k)]);
                    }
                }
                // Pushed for unskinned primitives too, since a mesh may mix both and the array has
                // to match the vertex count.
                bw.push_back(b);
            }
            // Morph targets: every primitive of a mesh carries the same number.
            if (first) {
                // The first primitive that is actually read fixes the number of targets for the
                // whole mesh; the ones after it must agree.
                targetCount = prim.targets.size();
                if (targetCount > L.maxMorphTargets) {
                    Fail(GltfErrorCode::TooLarge, "too many morph targets");
                    return nullptr;
                }
                tDelta.resize(targetCount);
                first = false;
            }
            if (prim.targets.size() != targetCount) {
                Fail(GltfErrorCode::InvalidData, "primitives disagree on morph targets");
                return nullptr;
            }
            // A target may move positions, normals or both. A missing part counts as zero, and a
            // vertex is kept as soon as either part differs from zero.
            for (size_t ti = 0; ti < targetCount; ++ti) {
                const auto& tg = prim.targets[ti];
                std::vector<float> dp, dn;
                if (auto it = tg.find("POSITION");
                    it != tg.end() && !ReadFloats(it->second, 3, dp, L.maxVertices))
                    return nullptr;
                if (auto it = tg.find("NORMAL");
                    it != tg.end() && !ReadFloats(it->second, 3, dn, L.maxVertices))
                    return nullptr;
                if ((!dp.empty() && dp.size() != vc * 3) || (!dn.empty() && dn.size() != vc * 3)) {
                    Fail(GltfErrorCode::InvalidData, "morph target size differs from POSITION");
                    return nullptr;
                }
                for (size_t i = 0; i < vc; ++i) {
                    const glm::vec3 p = dp.empty()
                                            ? glm::vec3(0.0f)
                                            : glm::vec3(dp[i * 3], dp[i * 3 + 1], dp[i * 3 + 2]);
                    const glm::vec3 n = dn.empty()
                                            ? glm::vec3(0.0f)
                                            : glm::vec3(dn[i * 3], dn[i * 3 + 1], dn[i * 3 + 2]);
                    if (p == glm::vec3(0.0f) && n == glm::vec3(0.0f)) continue;
                    // The budget runs over all targets and primitives of the mesh, so many small
                    // targets are bounded as well as one large one.
                    if (++morphElements > L.maxMorphElements) {
                        Fail(GltfErrorCode::TooLarge, "too many morph target elements");
                        return nullptr;
                    }
                    // Delta indices refer to the merged mesh: vertex 2 of a primitive that starts
                    // at 100 is stored as 102.
                    tDelta[ti].indices.push_back(static_cast<uint32_t>(base + i));
                    tDelta[ti].deltaPositions.push_back(p);
                    tDelta[ti].deltaNormals.push_back(n);
                }
            }
            std::vector<uint32_t> idx;
            if (!TriangleList(prim, vc, base, idx)) return nullptr;
            subs.push_back(std::move(idx));
            bm.materials.push_back(MaterialFor(prim.material));
        }
        auto mesh = std::make_shared<Mesh>(gm.name.empty() ? "Mesh" : gm.name);
        // Looked up before `nrm` may be moved away. Vertices without a NORMAL attribute got zero
        // vectors, so a mesh with nothing but zeros has no usable normals and gets calculated
        // ones.
        const bool hadNormals = std::any_of(
            nrm.begin(), nrm.end(), [](const glm::vec3& v) { return v != glm::vec3(0.0f); });
        mesh->SetVertices(std::move(pos));
        mesh->SetUVs(std::move(uv));
        // The number of submeshes is set before the triangles are assigned by submesh index.
        // Recalculating normals comes later still, as it works from vertices and triangles.
        mesh->set_subMeshCount(static_cast<int>(subs.size()));
        for (size_t s = 0; s < subs.size(); ++s)
            mesh->SetTriangles(std::move(subs[s]), static_cast<int>(s));
        if (hadNormals)
            mesh->SetNormals(std::move(nrm));
        else
            mesh->RecalculateNormals();
        // Bone weights are set for skinned data alone; Build treats an empty array as "this mesh
        // is not skinned".
        if (anySkin) mesh->SetBoneWeights(std::move(bw));
        for (size_t ti = 0; ti < targetCount; ++ti) {
            // Target 3 without a name becomes "target3". If a name is already taken, the index is
            // appended: a second "smile" at index 5 becomes "smile_5". Animation channels address
            // shapes by name, so duplicates would make two curves drive the same shape.
            std::string name = ti < targetNames.size() && !targetNames[ti].empty()
                                   ? targetNames[ti]
                                   : "target" + std::to_string(ti);
            if (mesh->GetBlendShapeIndex(name) >= 0) name += "_" + std::to_string(ti);
            tDelta[ti].name = std::move(name);
            mesh->AddBlendShape(std::move(tDelta[ti]));
        }
        // File weights of 0..1 become 0..100, so 0.5 is stored as 50.
        for (double w : gm.weights) bm.weights.push_back(static_cast<float>(w) * 100.0f);
        bm.mesh = mesh;
        bm.ok = true;
        return &bm;
    }

    // Sets a transform from a node, either from its 4x4 matrix or from separate parts. A matrix
    // takes precedence and returns early; a part that is absent leaves the transform's current
    // value in place.
    static void ApplyTrs(const tinygltf::Node& n, Transform* t) {
        if (n.matrix.size() == 16) {
            glm::mat4 m;
            // glTF stores matrices by columns and glm indexes them as m[column][row], so element
            // 13 goes to m[3][1], the y translation.
            for (int i = 0; i < 16; ++i)
                m[i / 4][i % 4] = static_cast<float>(n.matrix[static_cast<size_t>(i)]);
            glm::vec3 pos(m[3]);
            glm::vec3 sc(glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])),
                         glm::length(glm::vec3(m[2])));
            // The column lengths are the scale; dividing them out leaves the rotation. A column of
            // length 0 is divided by 1 instead, which avoids NaN in the quaternion.
            glm::mat3 r(glm::vec3(m[0]) / (sc.x > 0 ? sc.x : 1),
                        glm::vec3(m[1]) / (sc.y > 0 ? sc.y : 1),
                        glm::vec3(m[2]) / (sc.z > 0 ? sc.z : 1));
            t->set_localPosition(pos);
            t->set_localRotation(glm::quat_cast(r));
            t->set_localScale(sc);
            return;
        }
        if (n.translation.size() == 3)
            t->set_localPosition(glm::vec3(static_cast<float>(n.translation[0]),
                                           static_cast<float>(n.translation[1]),
                                           static_cast<float>(n.translation[2])));
        if (n.rotation.size() == 4) {
            // The file order is x, y, z, w while this glm constructor takes w first, hence index 3
            // in front.
            glm::quat q(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                        static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2]));
            // A quaternion of nearly zero length describes no rotation and cannot be normalised,
            // so it is ignored.
            if (glm::length(q) > 1e-6f) t->set_localRotation(q);
        }
        if (n.scale.size() == 3)
            t->set_localScale(glm::vec3(static_cast<float>(n.scale[0]),
                                        static_cast<float>(n.scale[1]),
                                        static_cast<float>(n.scale[2])));
    }

    // Validates the node graph, works out object paths, makes the objects if asked to and reads
    // the animations last. With `makeObjects` false the checks and paths are the same, so curves
    // get the same addresses with or without a tree. On failure `out` may be partly filled; the
    // entry points discard it.
    bool Build(bool makeObjects, ImportedModel& out) {
        const size_t nodeCount = _m.nodes.size();
        if (nodeCount > _o.limits.maxNodes) return Fail(GltfErrorCode::TooLarge, "too many nodes");
        // Parents, checking that the children lists form a forest.
        std::vector<int> parent(nodeCount, -1);
        // Records the one parent of each node. A child listed twice or a node listing itself is
        // refused, since it would be created more than once or without end.
        for (size_t i = 0; i < nodeCount; ++i)
            for (int c : _m.nodes[i].children) {
                if (c < 0 || static_cast<size_t>(c) >= nodeCount)
                    return Fail(GltfErrorCode::InvalidData, "child index out of range");
                if (parent[static_cast<size_t>(c)] != -1 || static_cast<size_t>(c) == i)
                    return Fail(GltfErrorCode::InvalidData, "node has several parents");
                parent[static_cast<size_t>(c)] = static_cast<int>(i);
            }
        // One parent per node still allows a ring: with 0 under 1 and 1 under 0 the walk up from 0
        // does not end, and the third step exceeds the node count of 2. This has to come before
        // `walk` and `make`, which recurse through the children.
        for (size_t i = 0; i < nodeCount; ++i) {  // cycle check: walking up must end
            size_t steps = 0;
            for (int p = parent[i]; p != -1; p = parent[static_cast<size_t>(p)])
                if (++steps > nodeCount)
                    return Fail(GltfErrorCode::InvalidData, "cycle in the node graph");
        }
        std::vector<int> roots;
        // The file's default scene is used, or scene 0 if none is named. A file without that scene
        // contributes every parentless node instead.
        int sceneIndex = _m.defaultScene >= 0 ? _m.defaultScene : 0;
        if (static_cast<size_t>(sceneIndex) < _m.scenes.size()) {
            for (int n : _m.scenes[static_cast<size_t>(sceneIndex)].nodes) {
                if (n < 0 || static_cast<size_t>(n) >= nodeCount)
                    return Fail(GltfErrorCode::InvalidData, "scene node out of range");
                // A scene entry that has a parent is not a root; it is reached through that parent
                // if the parent is part of the scene.
                if (parent[static_cast<size_t>(n)] == -1) roots.push_back(n);
            }
        } else {
            for (size_t i = 0; i < nodeCount; ++i)
                if (parent[i] == -1) roots.push_back(static_cast<int>(i));
        }
        // Object paths relative to the model root.
        std::vector<std::string> paths(nodeCount);
        std::vector<bool> inScene(nodeCount, false);
        // A single root is itself the model root, so its path is "" and its named children are
        // "Arm", "Arm/Hand". With several roots an extra object is put above them, and paths start
        // with the root's own name, as in "Body/Arm".
        const bool singleRoot = roots.size() == 1;
        std::function<void(int, const std::string&)> walk = [&](int n, const std::string& path) {
            inScene[static_cast<size_t>(n)] = true;
            paths[static_cast<size_t>(n)] = path;
            for (int c : _m.nodes[static_cast<size_t>(n)].children) {
                const std::string& name = _m.nodes[static_cast<size_t>(c)].name;
                walk(c, path.empty() ? name : path + "/" + name);
            }
        };
        for (int r : roots) walk(r, singleRoot ? "" : _m.nodes[static_cast<size_t>(r)].name);

        if (makeObjects) {
            // Indexed by glTF node number, with null for nodes outside the chosen scene. Skins use
            // the same numbers to find their joints.
            std::vector<GameObject*> objects(nodeCount, nullptr);
            GameObject* root = nullptr;
            std::shared_ptr<GameObject> owner;
            // Creates a node's object and then its children. A null parent occurs for the single
            // root alone, which is created detached and kept alive by `owner`; the others are
            // created beneath their parent's transform.
            std::function<void(int, Transform*)> make = [&](int n, Transform* parentT) {
                const auto& node = _m.nodes[static_cast<size_t>(n)];
                std::string name = node.name.empty() ? "Node" + std::to_string(n) : node.name;
                GameObject* go;
                if (!parentT) {
                    owner = GameObject::CreateDetached(name);
                    go = owner.get();
                } else {
                    go = GameObject::Create(name, parentT);
                }
                objects[static_cast<size_t>(n)] = go;
                ApplyTrs(node, go->transform());
                for (int c : node.children) make(c, go->transform());
            };
            if (singleRoot) {
                make(roots[0], nullptr);
                root = owner.get();
            } else {
                owner = GameObject::CreateDetached(_o.rootName);
                root = owner.get();
                for (int r : roots) make(r, root->transform());
            }
            // Renderers once every object exists (skins name objects anywhere in the tree).
            for (size_t i = 0; i < nodeCount; ++i) {
                // Nodes outside the scene have no object, so their meshes are not built here
                // either.
                if (!objects[i]) continue;
                const auto& node = _m.nodes[i];
                if (node.mesh < 0) continue;
                BuiltMesh* bm = MeshFor(node.mesh);
                if (!bm) return false;
                // Both sides are needed: a skin on the node and bone weights in the mesh. A node
                // with a skin but an unweighted mesh is handled as unskinned.
                const bool skinned = node.skin >= 0 && !bm->mesh->boneWeights().empty();
                // Blend shapes need the skinned renderer even without bones, because that is the
                // one that takes shape weights.
                if (skinned || bm->mesh->blendShapeCount() > 0) {
                    auto* smr = objects[i]->AddComponent<SkinnedMeshRenderer>();
                    smr->set_sharedMesh(bm->mesh);
                    smr->set_sharedMaterials(bm->materials);
                    // The mesh's defaults go in first and the node's own weights after them, so
                    // the node wins where both are given.
                    for (size_t w = 0; w < bm->weights.size(); ++w)
                        smr->SetBlendShapeWeight(static_cast<int>(w), bm->weights[w]);
                    for (size_t w = 0; w < node.weights.size(); ++w)
                        smr->SetBlendShapeWeight(static_cast<int>(w),
                                                 static_cast<float>(node.weights[w]) * 100.0f);
                    if (skinned && !AttachSkin(node.skin, *bm, objects, smr)) return false;
                } else {
                    auto* mr = objects[i]->AddComponent<MeshRenderer>();
                    mr->sharedMesh = bm->mesh;
                    mr->set_sharedMaterials(bm->materials);
                }
            }
            out.root = owner;
        }
        return BuildAnimations(paths, inScene, out.animations);
    }

    // Connects a skinned renderer to its bones. It must run after the whole tree exists, because
    // joints can sit anywhere in it. The caller has made sure that `skinIndex` is not negative.
    bool AttachSkin(int skinIndex, BuiltMesh& bm, const std::vector<GameObject*>& objects,
                    SkinnedMeshRenderer* smr) {
        if (static_cast<size_t>(skinIndex) >= _m.skins.size())
            return Fail(GltfErrorCode::InvalidData, "skin index out of range");
        const auto& skin = _m.skins[static_cast<size_t>(skinIndex)];
        if (skin.joints.size() > 65535) return Fail(GltfErrorCode::TooLarge, "too many joints");
        std::vector<Transform*> bones;
        for (int j : skin.joints) {
            if (j < 0 || static_cast<size_t>(j) >= objects.size())
                return Fail(GltfErrorCode::InvalidData, "joint out of range");
            // A joint outside the scene becomes a null bone and is not dropped: vertices refer to
            // bones by position in this list, so removing one would shift those after it.
            bones.push_back(objects[static_cast<size_t>(j)]
                                ? objects[static_cast<size_t>(j)]->transform()
                                : nullptr);
        }
        // Without matrices in the file the bind poses are identity, which is the glTF default.
        std::vector<glm::mat4> bind(skin.joints.size(), glm::mat4(1.0f));
        if (skin.inverseBindMatrices >= 0) {
            std::vector<float> m;
            if (!ReadFloats(skin.inverseBindMatrices, 16, m, 65535)) return false;
            if (m.size() != skin.joints.size() * 16)
                return Fail(GltfErrorCode::InvalidData, "bind matrices do not match joints");
            // Sixteen floats can be copied directly, as the file and glm::mat4 both store columns
            // one after another.
            for (size_t b = 0; b < bind.size(); ++b)
                std::memcpy(&bind[b][0][0], &m[b * 16], 16 * sizeof(float));
        }
        // Unused influences have weight 0 and may carry any joint number, so just those with a
        // positive weight are tested. The check belongs here and not in MeshFor, which does not
        // know how many joints a skin has.
        for (const auto& w : bm.mesh->boneWeights())
            for (int k = 0; k < 4; ++k)
                if (w.weight[static_cast<size_t>(k)] > 0 &&
                    w.boneIndex[static_cast<size_t>(k)] >= bones.size())
                    return Fail(GltfErrorCode::InvalidData, "vertex names a joint the skin lacks");
        // A mesh used by several skins keeps the bind poses of the first.
        if (bm.mesh->bindposes().empty()) bm.mesh->SetBindposes(bind);
        smr->set_bones(std::move(bones));
        // The skin's own skeleton node is preferred. If it is not given or has no object, the
        // first joint serves as root bone, provided it has an object.
        if (skin.skeleton >= 0 && static_cast<size_t>(skin.skeleton) < objects.size() &&
            objects[static_cast<size_t>(skin.skeleton)])
            smr->set_rootBone(objects[static_cast<size_t>(skin.skeleton)]->transform());
        else if (!skin.joints.empty() && objects[static_cast<size_t>(skin.joints[0])])
            smr->set_rootBone(objects[static_cast<size_t>(skin.joints[0])]->transform());
        return true;
    }

    // Turns each glTF animation into channels with object paths and engine property names. It
    // relies on Build having filled `paths` and `inScene` per node. Channels that cannot apply to
    // the imported tree are skipped, while malformed data fails the import.
    bool BuildAnimations(const std::vector<std::string>& paths, const std::vector<bool>& inScene,
                         std::vector<GltfAnimation>& out) {
        for (const auto& ga : _m.animations) {
            GltfAnimation anim;
            anim.name = ga.name;
            for (const auto& ch : ga.channels) {
                const int n = ch.target_node;
                // Also covers channels without a target node, for which the index is -1.
                if (n < 0 || static_cast<size_t>(n) >= paths.size() ||
                    !inScene[static_cast<size_t>(n)])
                    continue;
                if (ch.sampler < 0 || static_cast<size_t>(ch.sampler) >= ga.samplers.size())
                    return Fail(GltfErrorCode::InvalidData, "animation sampler out of range");
                const auto& s = ga.samplers[static_cast<size_t>(ch.sampler)];
                std::vector<float> times;
                if (!ReadFloats(s.input, 1, times, _o.limits.maxKeys)) return false;
                // Times must strictly increase; two equal times are refused, since a curve segment
                // between them would have zero length.
                for (size_t i = 1; i < times.size(); ++i)
                    if (!(times[i] > times[i - 1]))
                        return Fail(GltfErrorCode::InvalidData, "key times not increasing");
                const std::string interp = s.interpolation.empty() ? "LINEAR" : s.interpolation;
                if (interp != "LINEAR" && interp != "STEP" && interp != "CUBICSPLINE")
                    return Fail(GltfErrorCode::InvalidData, "unknown interpolation");
                // Cubic splines store in-tangent, value and out-tangent per key, so three output
                // elements belong to one time.
                const size_t groups = interp == "CUBICSPLINE" ? 3 : 1;
                if (ch.target_path == "weights") {
                    const auto& node = _m.nodes[static_cast<size_t>(n)];
                    // The mesh supplies the target count and names, and is built here if no
                    // renderer asked for it, as when animations alone are imported. If the node
                    // has no mesh or it could not be built, the channel is left out.
                    BuiltMesh* bm = node.mesh >= 0 ? MeshFor(node.mesh) : nullptr;
                    if (!bm) continue;
                    const size_t targets = static_cast<size_t>(bm->mesh->blendShapeCount());
                    std::vector<float> v;
                    // The key limit is scaled by targets and groups, because this accessor holds
                    // one scalar per key, target and group.
                    if (!ReadFloats(s.output, 1, v,
                                    _o.limits.maxKeys * std::max<size_t>(targets, 1) * groups))
                        return false;
                    if (targets == 0 || v.size() != times.size() * targets * groups)
                        return Fail(GltfErrorCode::InvalidData,
                                    "weights output does not match the morph targets");
                    // One file channel becomes one engine channel per morph target, each with its
                    // own copy of the times.
                    for (size_t t = 0; t < targets; ++t) {
                        GltfChannel c;
                        c.path = paths[static_cast<size_t>(n)];
                        c.property = "blendShape." +
                                     std::string(bm->mesh->GetBlendShapeName(static_cast<int>(t)));
                        c.interpolation = interp;
                        c.times = times;
                        // Values of all targets lie next to each other for each key. With 4
                        // targets, target 2 at k = 1 is value 1 * 4 + 2 = 6. For cubic splines `k`
                        // also steps through the tangents, so the output keeps the three-per-key
                        // layout; tangents are scaled by 100 like the values.
                        for (size_t k = 0; k < times.size() * groups; ++k)
                            c.values.push_back(v[k * targets + t] * 100.0f);
                        anim.channels.push_back(std::move(c));
                    }
                    continue;
                }
                // Any other target path is unknown to the engine and skipped, though its sampler
                // has already been checked by then.
                int comps = 0;
                GltfChannel c;
                if (ch.target_path == "translation")
                    c.property = "localPosition", comps = 3;
                else if (ch.target_path == "rotation")
                    c.property = "localRotation", comps = 4;
                else if (ch.target_path == "scale")
                    c.property = "localScale", comps = 3;
                else
                    continue;
                c.path = paths[static_cast<size_t>(n)];
                c.interpolation = interp;
                // `times` is empty in effect after this move, so the size check further down has
                // to use `c.times`.
                c.times = std::move(times);
                if (!ReadFloats(s.output, comps, c.values, _o.limits.maxKeys * groups))
                    return false;
                // Ten rotation keys need 10 * 4 = 40 floats, or 120 for a cubic spline.
                if (c.values.size() != c.times.size() * static_cast<size_t>(comps) * groups)
                    return Fail(GltfErrorCode::InvalidData,
                                "animation output does not match its input");
                anim.channels.push_back(std::move(c));
            }
            // Added even if every channel was skipped, so animation i of the result is still
            // animation i of the file.
            out.push_back(std::move(anim));
        }
        return true;
    }

private:
    const tinygltf::Model& _m;
    const ImportOptions& _o;
    GltfError _error;
    // Keyed by glTF mesh index. MeshFor hands out pointers to these entries, which a container
    // that moves its elements would break.
    std::map<int, BuiltMesh> _meshes;
    std::map<int, std::shared_ptr<Material>> _materials;
    // Keyed by image index, not texture index.
    std::map<int, std::shared_ptr<Texture2D>> _textures;
};

// Loads the bytes into `model` with the file and image rules in force. `error` is written on
// failure alone. Index checks inside the data are not done here but by the Importer.
bool Parse(const void* bytes, size_t size, const ImportOptions& options, tinygltf::Model& model,
           GltfError& error) {
    if (!bytes || size == 0) {
        error = {GltfErrorCode::InvalidArgument, "no bytes"};
        return false;
    }
    if (size > options.limits.maxBytes) {
        error = {GltfErrorCode::TooLarge, "model file too large"};
        return false;
    }
    LoadContext ctx;
    ctx.maxBytes = options.limits.maxBytes;
    if (!options.baseDirectory.empty()) {
        std::error_code ec;
        // Brought to the same canonical form as the paths Inside compares with it. If that fails
        // the folder is cleared, which refuses external files instead of guessing.
        ctx.baseDirectory = fs::weakly_canonical(fs::path(options.baseDirectory), ec).string();
        if (ec) ctx.baseDirectory.clear();
        // Inside expects the separator directly after the base, so "/m/" has to become "/m". The
        // root "/" is kept by the size test.
        while (ctx.baseDirectory.size() > 1 && ctx.baseDirectory.back() == '/')
            ctx.baseDirectory.pop_back();
    }
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&LoadImageCb, nullptr);
    // All file access of the loader goes through these callbacks, with `ctx` as their user
    // pointer; they must be set before loading starts.
    tinygltf::FsCallbacks cbs{&FileExistsCb, &ExpandCb, &ReadCb, &WriteCb, &ctx};
    loader.SetFsCallbacks(cbs);
    std::string err, warn;
    const auto* b = static_cast<const unsigned char*>(bytes);
    bool ok;
    // The loader is given a folder name even if external files are refused. The name grants
    // nothing, as Inside tests against the empty folder in `ctx`.
    const std::string base =
        ctx.baseDirectory.empty() ? std::string("/nonexistent-velk-model-dir") : ctx.baseDirectory;
    // Binary glTF starts with the four characters "glTF"; anything else is tried as JSON text.
    if (size >= 4 && std::memcmp(b, "glTF", 4) == 0) {
        ok = loader.LoadBinaryFromMemory(&model, &err, &warn, b, static_cast<unsigned int>(size),
                                         base);
    } else {
        ok = loader.LoadASCIIFromString(&model, &err, &warn, static_cast<const char*>(bytes),
                                        static_cast<unsigned int>(size), base);
    }
    // Tested before `ok`, so a refused file is reported as ExternalFile whether the loader failed
    // over it with a general message or carried on.
    if (!ctx.refused.empty()) {
        error = {GltfErrorCode::ExternalFile, "refused external file: " + ctx.refused};
        return false;
    }
    if (!ok) {
        // The loader's message can be long and can quote the file, so it is cut to 300 characters.
        error = {GltfErrorCode::ParseFailed, err.empty() ? "not a glTF model" : err.substr(0, 300)};
        return false;
    }
    // A required extension changes what the data means: without it the model cannot be read.
    for (const std::string& name : model.extensionsRequired) {
        if (name == "KHR_materials_unlit") continue;  // the one this importer implements
        error = {GltfErrorCode::UnsupportedExtension,
                 "the model requires the glTF extension " + name.substr(0, 100) +
                     ", which this importer does not implement"};
        return false;
    }
    return true;
}

}  // namespace

// Gives a fixed text for each code; a value outside the enum falls out of the switch and gives
// "unknown".
const char* GltfErrorName(GltfErrorCode code) {
    switch (code) {
        case GltfErrorCode::None:
            return "none";
        case GltfErrorCode::InvalidArgument:
            return "invalid_argument";
        case GltfErrorCode::ParseFailed:
            return "parse_failed";
        case GltfErrorCode::InvalidData:
            return "invalid_data";
        case GltfErrorCode::TooLarge:
            return "too_large";
        case GltfErrorCode::ExternalFile:
            return "external_file";
        case GltfErrorCode::WriteFailed:
            return "write_failed";
        case GltfErrorCode::UnsupportedExtension:
            return "unsupported_extension";
    }
    return "unknown";
}

// Parses, then builds with objects. `out` is emptied first and again if building fails, so the
// caller sees a complete model or none. `error` may be null and is left untouched on success.
bool Import(const void* bytes, size_t size, const ImportOptions& options, ImportedModel& out,
            GltfError* error) {
    GltfError e;
    tinygltf::Model model;
    out = {};
    if (!Parse(bytes, size, options, model, e)) {
        if (error) *error = e;
        return false;
    }
    // Refers to `model`, which is declared before it and therefore destroyed after it. The
    // finished objects do not go through the importer any more.
    Importer imp(model, options);
    if (!imp.Build(true, out)) {
        out = {};
        if (error) *error = imp.error();
        return false;
    }
    return true;
}

// Runs the same path as Import but without creating objects, so the graph checks apply here too.
// Curves are collected in a temporary model and moved out at the end, which leaves `out` empty on
// failure.
bool ImportAnimations(const void* bytes, size_t size, const ImportOptions& options,
                      std::vector<GltfAnimation>& out, GltfError* error) {
    GltfError e;
    tinygltf::Model model;
    out.clear();
    if (!Parse(bytes, size, options, model, e)) {
        if (error) *error = e;
        return false;
    }
    Importer imp(model, options);
    ImportedModel tmp;
    if (!imp.Build(false, tmp)) {
        if (error) *error = imp.error();
        return false;
    }
    out = std::move(tmp.animations);
    return true;
}

// Reads the file and hands its bytes to Import. The options are taken by value because the folder
// and root name may be filled in below. If the file cannot be read, `out` keeps its former
// content, as Import has not run yet.
bool ImportFile(const std::string& path, ImportOptions options, ImportedModel& out,
                GltfError* error) {
    std::string bytes;
    if (!velk::ReadFile(path, bytes, options.limits.maxBytes)) {
        if (error) *error = {GltfErrorCode::InvalidArgument, "cannot read " + path};
        return false;
    }
    // A folder given by the caller is kept; the model's own folder is the fallback.
    if (options.baseDirectory.empty())
        options.baseDirectory = fs::path(path).parent_path().string();
    // The default name is replaced by the file's stem, so "chars/hero.glb" gives "hero". A caller
    // that passes "Model" on purpose cannot be told apart from the default. The name shows just
    // when the scene does not have exactly one root.
    if (options.rootName == "Model") options.rootName = fs::path(path).stem().string();
    return Import(bytes.data(), bytes.size(), options, out, error);
}

}  // namespace velk::gltf
