/*
 * Builds a dressed avatar in the active scene by loading the base model, then parenting accessory
 * models under it and pointing their skinned meshes at the avatar's own bones, so that one pose
 * moves body and clothes together. Blend-shape weights go on once the accessories are attached,
 * and the clip is sampled after that. Light, camera and backdrop come last, so a failed model or
 * clip leaves the result without a camera. A missing accessory or background picture is skipped,
 * while a missing base model or clip is reported in the returned error.
 */
#include "velk/preview/Preview.h"

#include <algorithm>
#include <cmath>

#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/gltf/Gltf.h"
#include "velk/render/Camera.h"
#include "velk/render/Renderer.h"

namespace velk::preview {
namespace {

// An empty folder gives a path relative to the working directory; adding the slash regardless
// would point at the filesystem root.
std::string Join(const std::string& dir, const std::string& rel) {
    return dir.empty() ? rel : dir + "/" + rel;
}

bool Load(const std::string& path, gltf::ImportedModel& m, std::string* error) {
    gltf::GltfError e;
    if (!gltf::ImportFile(path, {}, m, &e)) {
        if (error) *error = path + ": " + e.message;
        return false;
    }
    return true;
}

// Linear sample of a curve at t (rotations blended and renormalised).
std::vector<float> Sample(const gltf::GltfChannel& c, float t, int comps) {
    std::vector<float> out(static_cast<size_t>(comps), 0.0f);
    if (c.times.empty()) return out;
    // glTF stores three elements per cubic key: in-tangent, value, out-tangent. The lookup takes
    // the middle one, so for key 2 of a rotation the offset is (2 * 3 + 1) * 4 = 28. The tangents
    // are not used.
    const size_t groups = c.interpolation == "CUBICSPLINE" ? 3 : 1;
    auto at = [&](size_t k) {
        return &c.values[(k * groups + (groups == 3 ? 1 : 0)) * static_cast<size_t>(comps)];
    };
    // Ends on the last key at or before t, or on 0 when t precedes them all. With times 0, 0.5, 1
    // and t = 0.6, k is 1.
    size_t k = 0;
    while (k + 1 < c.times.size() && c.times[k + 1] <= t) ++k;
    // Times outside the curve hold its first or last value, and STEP holds key k. Past this point
    // times[k] <= t < times[k + 1], so the division below cannot be by zero.
    if (k + 1 >= c.times.size() || t <= c.times[0] || c.interpolation == "STEP") {
        std::copy_n(at(t <= c.times[0] ? 0 : k), comps, out.begin());
        return out;
    }
    float u = (t - c.times[k]) / (c.times[k + 1] - c.times[k]);
    const float* a = at(k);
    const float* b = at(k + 1);
    float dot = 0;
    for (int i = 0; i < comps; ++i) dot += a[i] * b[i];
    // A quaternion and its negation are the same rotation. Flipping b when the dot product is
    // negative blends along the shorter arc; vectors of three components must keep their sign.
    float sign = comps == 4 && dot < 0 ? -1.0f : 1.0f;
    for (int i = 0; i < comps; ++i) out[static_cast<size_t>(i)] = a[i] * (1 - u) + sign * b[i] * u;
    return out;
}

}  // namespace

// The names are file stems under Models/Items. The hair entry has to start with "hair", because
// BuildPreview picks the meshes to recolour by that prefix.
std::vector<std::string> DefaultOutfit(bool male) {
    if (male) return {"hairM0101", "tShirtM01_01", "pantsM01_01", "shoesM0101"};
    return {"hairF0101", "tShirtF01_01", "pantsF01_01", "shoesF0101"};
}

// Plays the first animation of the file and ignores any others. Reading and parsing finish before
// a transform is touched, so a false return leaves the pose as it was. The root must not be null.
bool ApplyClip(const std::string& contentDir, const std::string& clip, float time, GameObject* root,
               std::string* error) {
    std::vector<gltf::GltfAnimation> anims;
    std::string bytes;
    const std::string path = Join(contentDir, "Anims/" + clip + ".glb");
    if (!ReadFile(path, bytes)) {
        if (error) *error = "no clip " + path;
        return false;
    }
    gltf::GltfError e;
    if (!gltf::ImportAnimations(bytes.data(), bytes.size(), {}, anims, &e) || anims.empty()) {
        if (error) *error = "bad clip " + path + ": " + e.message;
        return false;
    }
    for (const auto& c : anims[0].channels) {
        Transform* t = c.path.empty() ? root->transform() : root->transform()->Find(c.path);
        // A path the avatar lacks is skipped, so a clip made for a richer skeleton still poses the
        // bones that do match.
        if (!t) continue;
        if (c.property == "localRotation") {
            auto v = Sample(c, time, 4);
            // The samples are ordered x, y, z, w, while the glm constructor takes w first.
            t->set_localRotation(glm::quat(v[3], v[0], v[1], v[2]));
        } else if (c.property == "localPosition") {
            auto v = Sample(c, time, 3);
            t->set_localPosition({v[0], v[1], v[2]});
        } else if (c.property == "localScale") {
            auto v = Sample(c, time, 3);
            t->set_localScale({v[0], v[1], v[2]});
        }
    }
    return true;
}

// Check the error before using the camera: when the clip fails, the avatar is already set and
// stays in the scene, but the camera is still null.
Preview BuildPreview(const std::string& dir, const PreviewOptions& o) {
    Preview p;
    const std::string name = o.male ? "Avatar_Cartoon_Male_11" : "Avatar_Cartoon_Female_11";
    gltf::ImportedModel model;
    if (!Load(Join(dir, "Models/" + name + ".glb"), model, &p.error)) return p;
    GameObject* avatar = GameObject::Instantiate(model.root.get());
    avatar->set_name(name);
    p.avatar = avatar;
    // Bones of the avatar by name, head mesh first (as accessories bind them).
    std::vector<Transform*> avatarBones;
    // The order matters, since the name search below stops at its first match: a bone listed by
    // both meshes resolves to the head's entry.
    for (const char* part : {"HeadMesh", "BodyMesh"})
        if (Transform* t = avatar->transform()->Find(part))
            if (auto* r = t->gameObject()->GetComponent<SkinnedMeshRenderer>())
                for (Transform* b : r->bones()) avatarBones.push_back(b);
    auto items = o.items.empty() ? DefaultOutfit(o.male) : o.items;
    for (const auto& item : items) {
        gltf::ImportedModel im;
        // The message stays local on purpose of the skip: writing it to p.error would make a
        // caller treat the whole preview as failed.
        std::string err;
        if (!Load(Join(dir, "Models/Items/" + item + ".glb"), im, &err))
            continue;  // "_undo" items have no model
        GameObject* copy = GameObject::Instantiate(im.root.get(), avatar->transform());
        // Drops the item's own offset and turn so that it sits at the avatar's origin. Its scale
        // is kept.
        copy->transform()->set_localPosition(glm::vec3(0.0f));
        copy->transform()->set_localRotation(glm::quat(1, 0, 0, 0));
        for (auto* r : copy->GetComponentsInChildren<SkinnedMeshRenderer>(true)) {
            // This is a copy, written back with set_bones below. Entries are replaced in place,
            // null ones included in the count, because skin weights refer to bones by index. A
            // bone without a namesake keeps pointing into the item's own hierarchy.
            auto bones = r->bones();
            for (auto& b : bones) {
                if (!b) continue;
                for (Transform* ab : avatarBones)
                    if (ab && ab->gameObject()->name() == b->gameObject()->name()) {
                        b = ab;
                        break;
                    }
            }
            r->set_bones(bones);
            if (o.hairColor.a > 0 && item.rfind("hair", 0) == 0)
                for (auto& m : r->materials()) m->set_color(o.hairColor);
        }
    }
    // Runs after the items are parented, so the search also reaches their meshes and clothes or
    // hair with the same shape deform along with the head.
    for (auto* r : avatar->GetComponentsInChildren<SkinnedMeshRenderer>(true))
        for (const auto& [shape, w] : o.blendShapes) {
            int i = r->BlendShapeIndex(shape);
            if (i >= 0) r->SetBlendShapeWeight(i, w);
        }
    if (!o.clip.empty() && !ApplyClip(dir, o.clip, o.clipTime, avatar, &p.error)) return p;

    auto* light = GameObject::Create("Key Light");
    light->transform()->set_eulerAngles({35, 160, 0});
    light->AddComponent<Light>()->intensity = 0.8f;
    auto* camGo = GameObject::Create("Main Camera");
    camGo->set_tag("MainCamera");
    camGo->transform()->set_position({0, 0.80f, 3.3f});
    // The half turn makes the camera, placed at z = 3.3, look back along -z at the avatar.
    camGo->transform()->set_eulerAngles({0, 180, 0});
    p.camera = camGo->AddComponent<Camera>();
    p.camera->fieldOfView = 30;
    p.camera->backgroundColor = {0.82f, 0.88f, 0.95f, 1};
    if (!o.background.empty()) {
        std::string bytes;
        auto tex = std::make_shared<Texture2D>();
        // An unreadable or undecodable picture sets no error; the clear colour above is then what
        // shows behind the avatar.
        if (ReadFile(Join(dir, "Backgrounds/" + o.background + ".png"), bytes) &&
            tex->LoadImage(bytes.data(), bytes.size())) {
            // A backdrop quad behind the avatar filling the view.
            auto mesh = std::make_shared<Mesh>("backdrop");
            // Gives hw of about 1.34, so the quad measures roughly 2.67 by 2.5 units and the
            // picture is stretched to that shape whatever its own proportions.
            const float hh = 1.25f, hw = hh * 0.5625f * 1.9f;
            mesh->SetVertices({{-hw, -hh, 0}, {hw, -hh, 0}, {hw, hh, 0}, {-hw, hh, 0}});
            mesh->SetNormals(std::vector<glm::vec3>(4, glm::vec3(0, 0, 1)));
            // u runs from 1 at -hw to 0 at +hw, mirrored to suit a camera turned by 180 degrees.
            mesh->SetUVs({{1, 0}, {0, 0}, {0, 1}, {1, 1}});
            mesh->SetTriangles({0, 1, 2, 0, 2, 3}, 0);
            auto* bg = GameObject::Create("Backdrop");
            bg->transform()->set_position({0, 0.8f, -1.6f});
            auto* mr = bg->AddComponent<MeshRenderer>();
            mr->sharedMesh = mesh;
            auto mat = Material::Create("Unlit/Texture");
            mat->set_mainTexture(tex);
            mr->set_sharedMaterial(mat);
        }
    }
    return p;
}

}  // namespace velk::preview
