/*
 * Holds an avatar's model parts, attributes and feature components, and gives access to meshes,
 * materials and textures by part. The base class finds the renderer and material of a part, and
 * the cartoon avatar maps its texture kinds onto those. Init fills references that are still
 * empty, initialises the feature components and then records the default textures, which
 * ResetHeadModel later writes back. Attribute scores are compared with thresholds to choose hair
 * colour and hair model. A cloned avatar first shares the original's references and then has them
 * remapped in OnCloned.
 */
#include "velk/sdk/avatar/VelkAvatar.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include <cxxabi.h>

namespace VelkSDK {

// Turns "VelkSDK::VelkAvatar" into "VelkAvatar". __cxa_demangle returns a buffer from malloc,
// hence std::free as the deleter; if demangling fails, the raw type name is used.
std::string TypeDisplayName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
    // Drop namespaces: log lines name the class as its developers do.
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

VelkAvatar::~VelkAvatar() = default;

// Fields are listed by hand so that _components can be left out. A new field has to be added here
// too, or clones will start with its default value.
VelkAvatar::VelkAvatar(const VelkAvatar& other)
    : velk::Component(other),
      gender(other.gender),
      headModel(other.headModel),
      bodyModel(other.bodyModel),
      leyeModel(other.leyeModel),
      reyeModel(other.reyeModel),
      teethModel(other.teethModel),
      headJoint(other.headJoint),
      leftEyeJoint(other.leftEyeJoint),
      rightEyeJoint(other.rightEyeJoint),
      animator(other.animator),
      overrideController(other.overrideController),
      mouthAnim(other.mouthAnim),
      teethAnim(other.teethAnim),
      audioSource(other.audioSource),
      ObjectMap(other.ObjectMap),
      TextureMap(other.TextureMap),
      attributes(other.attributes),
      shapeParam(other.shapeParam),
      hairColor(other.hairColor),
      skinColor(other.skinColor),
      defaultHeadTex(other.defaultHeadTex),
      defaultBodyTex(other.defaultBodyTex),
      defaultHandTex(other.defaultHandTex),
      AttributeBiasValue(other.AttributeBiasValue) {
    // Feature components are registered on each avatar at run time, never copied.
}

void VelkAvatar::OnCloned(const velk::CloneMap& map) {
    // The loop goes over addresses so that the assignment reaches the members; a list of values
    // would change temporary copies.
    for (auto* ref : {&headModel, &bodyModel, &leyeModel, &reyeModel, &teethModel, &headJoint,
                      &leftEyeJoint, &rightEyeJoint})
        *ref = map.Map(*ref);
    animator = map.Map(animator);
    mouthAnim = map.Map(mouthAnim);
    teethAnim = map.Map(teethAnim);
    audioSource = map.Map(audioSource);
}

// Keys are compared exactly, so inheritance plays no part: asking with a base type does not find
// an entry stored under a derived one.
VelkComponent* VelkAvatar::FindComponent(std::type_index key) const {
    for (const auto& [type, ref] : _components)
        if (type == key) return ref.get();
    return nullptr;
}

std::vector<VelkComponent*> VelkAvatar::Components() const {
    std::vector<VelkComponent*> out;
    for (const auto& entry : _components)
        if (VelkComponent* c = entry.second.get()) out.push_back(c);
    return out;
}

void VelkAvatar::Init() {
    // References that are already set are kept; the search runs just for empty ones.
    if (!animator) animator = gameObject()->GetComponent<velk::Animator>();
    if (!mouthAnim && headModel) mouthAnim = headModel->GetComponent<velk::LegacyAnimation>();
    if (!teethAnim && teethModel) teethAnim = teethModel->GetComponent<velk::LegacyAnimation>();
    if (!audioSource) audioSource = gameObject()->GetComponentInChildren<velk::AudioSource>(true);
    // Components() returns a separate vector, so a component that registers another during its
    // Init does not disturb this loop. The new one is not initialised by this pass.
    for (VelkComponent* c : Components()) c->Init();
    // Runs last, so textures that the components set in their Init become part of the defaults.
    RecordDefaultData();
}

void VelkAvatar::RecordDefaultData() {
    defaultHeadTex = GetTexture(TexMap::HEAD);
    defaultBodyTex = GetTexture(TexMap::BODY);
    defaultHandTex = GetTexture(TexMap::HAND);
}

// Needs Init to have run, because it writes back whatever the three default fields hold.
void VelkAvatar::ResetHeadModel() {
    SetTexture(TexMap::HEAD, defaultHeadTex);
    SetTexture(TexMap::BODY, defaultBodyTex);
    SetTexture(TexMap::HAND, defaultHandTex);
}

velk::SkinnedMeshRenderer* VelkAvatar::GetSkinnedMesh(GeoModel part) const {
    velk::GameObject* go = nullptr;
    switch (part) {
        case GeoModel::HEAD:
            go = headModel.get();
            break;
        case GeoModel::BODY:
            go = bodyModel.get();
            break;
        case GeoModel::LEYE:
            go = leyeModel.get();
            break;
        case GeoModel::REYE:
            go = reyeModel.get();
            break;
        case GeoModel::TEETH:
            go = teethModel.get();
            break;
        default:
            return nullptr;
    }
    return go ? go->GetComponentInChildren<velk::SkinnedMeshRenderer>(true) : nullptr;
}

std::shared_ptr<velk::Mesh> VelkAvatar::GetSharedMesh(GeoModel part) const {
    velk::SkinnedMeshRenderer* r = GetSkinnedMesh(part);
    return r ? r->sharedMesh() : nullptr;
}

// This and the next three methods answer with nullopt, false or null to tell the caller that
// vertices and opacity maps are not available here.
std::optional<std::vector<glm::vec3>> VelkAvatar::GetVertices(GeoModel) const {
    return std::nullopt;
}
bool VelkAvatar::SetVertices(GeoModel, const std::vector<glm::vec3>&) {
    return false;
}
std::shared_ptr<velk::Texture> VelkAvatar::GetOpacityMap(OpacityMap) const {
    return nullptr;
}
bool VelkAvatar::SetOpacityMap(OpacityMap, std::shared_ptr<velk::Texture>) {
    return false;
}

// Index -1 asks for the renderer's main material, after checking that it has one. Other indices
// must be in range: with two materials, 0 and 1 work, while 2 and -2 give null.
std::shared_ptr<velk::Material> VelkAvatar::GetMaterial(GeoModel part, int index) const {
    velk::SkinnedMeshRenderer* r = GetSkinnedMesh(part);
    if (!r) return nullptr;
    if (index == -1) return r->sharedMaterials().empty() ? nullptr : r->material();
    if (index < 0) return nullptr;
    const auto& own = r->materials();
    return static_cast<size_t>(index) < own.size() ? own[static_cast<size_t>(index)] : nullptr;
}

// A missing attribute and one that is not a number both read as 0.
float VelkAvatar::GetAttribute(const std::string& name) const {
    const velk::Json& v = velk::json::Member(attributes, name);
    return v.is_number() ? v.get<float>() : 0.0f;
}

// The comparison is strict and a missing bias counts as 0, so a missing attribute without a bias
// gives false. With a bias of -0.5 the same missing attribute gives true.
bool VelkAvatar::Test(const char* attribute, const char* bias) const {
    auto it = AttributeBiasValue.find(bias);
    const float threshold = it == AttributeBiasValue.end() ? 0.0f : it->second;
    return GetAttribute(attribute) > threshold;
}

HairColor VelkAvatar::GetHairColorAttr() const {
    const float black = GetAttribute("Black_Hair"), blond = GetAttribute("Blond_Hair"),
                brown = GetAttribute("Brown_Hair"), gray = GetAttribute("Gray_Hair");
    const float m = std::max({black, blond, brown, gray});
    // Exact comparison works because m is a copy of one of the four values. Ties go to the earlier
    // test, so an avatar without hair attributes, with 0 for each, comes out as BLACK.
    if (m == black) return HairColor::BLACK;
    if (m == blond) return HairColor::BLOND;
    if (m == brown) return HairColor::BROWN;
    return HairColor::GRAY;
}

// Packs three traits into one number: wavy adds 1, bald adds 2 and bangs add 5. Bald, wavy hair
// with bangs gives 2 + 1 + 5 = 8.
int VelkAvatar::GetHairValue() const {
    const int w = IsWavy_Hair() ? 1 : 0;
    int v = IsBald() ? 2 + w : w;
    if (IsBangs()) v += 5;
    return v;
}

std::optional<std::string> VelkAvatar::GetHairModel(GenType gen) const {
    const bool female = gen == GenType::FEMALE;
    // Models exist for a single trait alone: 1 is wavy, 2 is bald and 5 is bangs. Plain hair (0)
    // and combinations such as 6 give nullopt, so the caller has to choose.
    switch (GetHairValue()) {
        case 1:
            return std::string(female ? "hairF01_06" : "hairM01_10");
        case 2:
            return std::string(female ? "hairF01_05" : "hairM01_07");
        case 5:
            return std::string(female ? "hairF01_01" : "hairM01_12");
        default:
            return std::nullopt;
    }
}

bool VelkCartoonAvatar::HasGeneratedHead() const {
    return !attributes.is_null() && !attributes.empty() && shapeParam.has_value();
}

std::shared_ptr<velk::Texture> VelkCartoonAvatar::GetTexture(TexMap map) {
    std::shared_ptr<velk::Material> m;
    switch (map) {
        case TexMap::HEAD:
            m = GetMaterial(GeoModel::HEAD, -1);
            break;
        case TexMap::BODY:
        case TexMap::HAND:
            m = GetMaterial(GeoModel::BODY, -1);
            break;
        case TexMap::EYE:
            m = GetMaterial(GeoModel::LEYE, 2);
            break;
        case TexMap::TEETH:
            m = GetMaterial(GeoModel::TEETH, -1);
            break;
        default:
            return nullptr;
    }
    return m ? m->mainTexture() : nullptr;
}

bool VelkCartoonAvatar::SetTexture(TexMap map, std::shared_ptr<velk::Texture> texture) {
    // Values outside the range leave before the switch, which has no default case.
    if (static_cast<int>(map) > 4 || static_cast<int>(map) < 0) return false;
    std::shared_ptr<velk::Material> m;
    switch (map) {
        case TexMap::HEAD:
            m = GetMaterial(GeoModel::HEAD, 0);
            break;
        // Body and hand share one material, so the later of two writes wins. ResetHeadModel writes
        // HAND after BODY, and both defaults were read from that same material.
        case TexMap::BODY:
        case TexMap::HAND:
            m = GetMaterial(GeoModel::BODY, -1);
            break;
        case TexMap::EYE:
            m = GetMaterial(GeoModel::LEYE, -1);
            break;
        case TexMap::TEETH:
            m = GetMaterial(GeoModel::TEETH, -1);
            break;
    }
    // False means that the part, its renderer or the material is missing; nothing has been changed
    // then.
    if (!m) return false;
    m->set_mainTexture(std::move(texture));
    return true;
}

}  // namespace VelkSDK

namespace Character {

// Copies the animator from the first behaviour that has a current avatar, and leaves the field as
// it was if none has one. VelkAvatar::Init may still fill that animator, so it should run before
// this.
void Avatar::Init() {
    for (auto* b : gameObject()->GetComponents<VelkSDK::VelkBehavior>()) {
        if (VelkSDK::VelkAvatar* a = b->CurrentAvatar()) {
            animator = a->animator;
            return;
        }
    }
}

}  // namespace Character
