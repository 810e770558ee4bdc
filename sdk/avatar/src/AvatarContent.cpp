/*
 * Connects avatar content to the engine's template system. Reader functions copy JSON fields into
 * freshly made components, and RegisterAvatarComponentTypes ties each of them to a type name, so
 * it belongs before the loading of templates that use those names. Two item sources then supply
 * accessory trees: the bundle source through a decoder that parses and builds a template, the
 * built-in source through a resource path. Both answer through a callback, with an empty template
 * when they have nothing to give.
 */
#include "velk/sdk/avatar/AvatarContent.h"

#include "velk/bundles/BundleLoader.h"
#include "velk/json/Json.h"
#include "velk/log/Log.h"
#include "velk/sdk/avatar/VelkAccessoryComponent.h"
#include "velk/sdk/avatar/VelkAnimationInfo.h"
#include "velk/sdk/avatar/VelkAvatar.h"
#include "velk/sdk/avatar/VelkBindingPostProcess.h"
#include "velk/templates/Templates.h"

namespace VelkSDK {

using velk::templates::ComponentRegistry;
using velk::templates::FieldReader;

namespace {

// Valid values run from 0 to count - 1, so count has to grow with the enum or a new last value
// reads as the fallback. With count 6, 5 is accepted while 6, -1 and a string give the fallback.
template <class E>
E EnumField(const velk::Json& v, E fallback, int count) {
    if (!v.is_number_integer()) return fallback;
    // Compared at 64 bits before the cast, so 4294967296 is rejected instead of wrapping to 0.
    const int64_t n = v.get<int64_t>();
    return n >= 0 && n < count ? static_cast<E>(n) : fallback;
}

void ReadAvatar(VelkCartoonAvatar& a, const FieldReader& f) {
    if (f.Has("gender")) a.gender = EnumField(f["gender"], GenType::FEMALE, 2);
    struct Slot {
        const char* key;
        velk::Ref<velk::GameObject>* ref;
    } slots[] = {{"headModel", &a.headModel},       {"bodyModel", &a.bodyModel},
                 {"leyeModel", &a.leyeModel},       {"reyeModel", &a.reyeModel},
                 {"teethModel", &a.teethModel},     {"headJoint", &a.headJoint},
                 {"leftEyeJoint", &a.leftEyeJoint}, {"rightEyeJoint", &a.rightEyeJoint}};
    // A missing key leaves its reference untouched; VelkAvatar::Init completes missing ones later.
    for (const auto& s : slots)
        if (f.Has(s.key)) *s.ref = f.Object(f[s.key]);
}

void ReadPreview(VelkAccessoryPreview& p, const FieldReader& f) {
    const velk::Json& m = f["VelkAccessory"];
    // Without a description object the preview keeps its defaults, including an empty item name.
    if (!m.is_object()) return;
    auto& model = p.VelkAccessory;
    model.ItemName = velk::json::Text(velk::json::Member(m, "ItemName"));
    model.Type = EnumField(velk::json::Member(m, "Type"), ItemType::CLOTH, 8);
    model.Location = EnumField(velk::json::Member(m, "Location"), ItemLocation::HEAD, 6);
    model.Gender = EnumField(velk::json::Member(m, "Gender"), ItemGender::UNISEX, 3);
}

// accRoot is not read here, because VelkAccessoryComponent::Init points the lists at the avatar.
void ReadList(VelkAccessoryList& l, const FieldReader& f) {
    if (f.Has("location")) l.location = EnumField(f["location"], ItemLocation::HEAD, 6);
    if (f.Has("genType")) l.genType = EnumField(f["genType"], ItemGender::UNISEX, 3);
    const velk::Json& list = f["accList"];
    if (!list.is_array()) return;
    // Content order is kept and matters: when two templates share an item name,
    // VelkAccessoryList::Init indexes the first. A missing template costs only its own entry.
    for (const auto& entry : list) {
        if (velk::GameObject* t = f.Template(entry)) {
            l.accList.emplace_back(t);
        } else {
            velk::log::Warning("accessory list: no template " + FieldReader::TemplatePath(entry));
        }
    }
}

void ReadDress(VelkDressPostProcess& d, const FieldReader& f) {
    d.jointName = velk::json::Text(f["jointName"]);
    const velk::Json& joints = f["jointsToBind"];
    if (!joints.is_array()) return;
    // Joints that do not resolve are dropped without a log line, so Bind gets no null entries from
    // here.
    for (const auto& j : joints)
        if (velk::GameObject* go = f.Object(j)) d.jointsToBind.emplace_back(go);
}

// "animClip": {"clip": "Anims/X"} gives the info its clip now; without it the clip is fetched
// from the content bundles when the animation is first played.
void ReadAnimationInfo(VelkAnimationInfo& info, const FieldReader& f) {
    info.animName = velk::json::Text(f["animName"]);
    if (f.Has("Version")) info.Version = static_cast<int32_t>(velk::json::Int(f["Version"]));
    if (f.Has("genType")) info.genType = EnumField(f["genType"], GenType::FEMALE, 2);
    if (f.Has("animClip")) info.animClip = f.Clip(f["animClip"]);
}

void ReadBody(VelkBodyPostProcess& b, const FieldReader& f) {
    // Awake rebinds immediately, so both references have to be filled in before it runs.
    b.tarRend = f.ComponentRef<velk::SkinnedMeshRenderer>(f["tarRend"]);
    b.pRoot = f.Object(f["pRoot"]);
}

}  // namespace

void RegisterAvatarComponentTypes() {
    // One name stands for the whole set, which makes repeated calls harmless; registering that
    // name elsewhere first would skip all the others.
    if (ComponentRegistry::Has("VelkAccessoryList")) return;
    ComponentRegistry::Register<VelkCartoonAvatar>("VelkCartoonAvatar", ReadAvatar);
    ComponentRegistry::Register<VelkAccessoryPreview>("VelkAccessoryPreview", ReadPreview);
    ComponentRegistry::Register<VelkDressPostProcess>("VelkDressPostProcess", ReadDress);
    // No reader for this type and the next: their fields keep the class defaults, such as the
    // beard's "mouth", "jaw" and "tongue" keys.
    ComponentRegistry::Register<VelkHeelPostProcess>("VelkHeelPostProcess");
    ComponentRegistry::Register<VelkBeardPostProcess>("VelkBeardPostProcess");
    ComponentRegistry::Register<VelkBodyPostProcess>("VelkBodyPostProcess", ReadBody);
    ComponentRegistry::Register<Character::Avatar>("Character.Avatar");
    ComponentRegistry::Register<VelkAccessoryList>("VelkAccessoryList", ReadList);
    ComponentRegistry::Register<VelkAnimationInfo>("VelkAnimationInfo", ReadAnimationInfo);
}

// ---- bundle source ----

void BundleAccessorySource::RegisterTemplateDecoder() {
    using namespace velk::bundles;
    // Each source constructed comes through here, but the decoder is registered only once.
    if (BundleLoader::HasDecoder<TemplateAsset>()) return;
    BundleLoader::RegisterDecoder<TemplateAsset>(
        {"template"}, [](const uint8_t* data, size_t size, const AssetRecord& record) {
            Decoded<TemplateAsset> out;
            std::string err;
            std::optional<velk::Json> doc = velk::json::Parse(
                std::string_view(reinterpret_cast<const char*>(data), size), &err);
            if (!doc) {
                out.error = "template " + record.key + ": " + err;
                return out;
            }
            velk::templates::TemplateError terr;
            auto root = velk::templates::BuildTemplate(
                *doc, velk::templates::BuiltinResources::ContentDirectory(), record.key, &terr);
            if (!root) {
                out.error = "template " + record.key + ": " + terr.message;
                return out;
            }
            // The asset takes over the built tree, which therefore lives as long as the asset
            // does.
            out.value = std::make_shared<TemplateAsset>();
            out.value->root = std::move(root);
            return out;
        });
}

BundleAccessorySource::BundleAccessorySource() {
    RegisterTemplateDecoder();
}

void BundleAccessorySource::LoadTemplate(const std::string& key,
                                         std::function<void(const AccessoryTemplate&)> done) {
    using namespace velk::bundles;
    // Without configured bundles the callback still runs, before this returns, so a waiting caller
    // is not left hanging.
    if (!BundleLoader::IsConfigured()) {
        if (done) done({});
        return;
    }
    BundleLoader::LoadAsset<TemplateAsset>(
        key, [done = std::move(done)](const LoadResult<TemplateAsset>& r) {
            AccessoryTemplate t;
            if (r.ok() && r.asset && r.asset->root) {
                // The root is a bare pointer into the asset; whoever stores it must hold keepAlive
                // as well.
                t.root = r.asset->root.get();
                t.keepAlive = r.asset;
            }
            if (done) done(t);
        });
}

void BuiltinAccessorySource::LoadTemplate(const std::string& key,
                                          std::function<void(const AccessoryTemplate&)> done) {
    AccessoryTemplate t;
    // The key becomes part of a path, "Hat" giving "DefaultAcc/Hat", so an empty name or one with
    // path parts is never looked up and yields an empty template.
    if (IsSafeItemName(key)) t.root = velk::Resources::Load(std::string(kDefaultAccFolder) + key);
    if (done) done(t);
}

}  // namespace VelkSDK
