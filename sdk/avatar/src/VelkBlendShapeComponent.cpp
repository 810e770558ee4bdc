/*
 * Keeps blend-shape weights by identifier and writes them to the avatar's renderers. Init scans
 * the head, eye and teeth meshes, filling one table from identifier to weight and another from
 * readable name to identifier. Weight setters and shape parameters change only the weight table;
 * UpdateSkinMesh then copies it to a renderer through a per-mesh index that SlotsFor builds and
 * reuses. An identifier has the same position in the weight table, in _idNumbers and in each
 * index, so these must grow and be cleared together. The heel shape bypasses the tables and is set
 * directly on the body renderer.
 */
#include "velk/sdk/avatar/VelkBlendShapeComponent.h"

#include <cmath>

#include "velk/sdk/avatar/VelkAvatar.h"

namespace VelkSDK {

// ---- naming convention ----

std::optional<std::string_view> VelkBlendshapeTuner::ExtractBlendshapeId(std::string_view name) {
    // Second '.'-separated part; at least two parts.
    const size_t dot = name.find('.');
    // For "face.bs0123_jaw.L" the second part is "bs0123_jaw" and the result is "bs0123". A name
    // without a dot has no identifier.
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view second = name.substr(dot + 1);
    const size_t nextDot = second.find('.');
    if (nextDot != std::string_view::npos) second = second.substr(0, nextDot);
    // Its first '_'-separated piece, with at least two pieces.
    const size_t underscore = second.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    std::string_view first = second.substr(0, underscore);
    // The prefix must be followed by at least four characters, so "bs12" is refused.
    if (first.size() < 6 || first.substr(0, 2) != "bs") return std::nullopt;
    // This is a view into the caller's string and is valid only as long as that string lives.
    return first;
}

// Expects a bare identifier and starts after its two-character prefix: "bs0123" gives 123. Shapes
// are matched by this number, so leading zeros make no difference and "bs00123" is equal to it.
uint16_t VelkBlendshapeTuner::ConvertToInt(std::string_view identifier) {
    uint16_t value = 0;
    for (size_t i = 2; i < identifier.size(); ++i) {
        const int digit = static_cast<int>(static_cast<unsigned char>(identifier[i])) - '0';
        value = static_cast<uint16_t>(value * 10 + digit);
    }
    return value;
}

std::string VelkBlendshapeTuner::ReadableName(std::string_view fullName,
                                              std::string_view identifier) {
    const size_t at = fullName.find(identifier);
    // Seven characters are a six-character identifier and its underscore: in "face.bs0123_jaw.L"
    // the identifier is at 5, so the name starts at 12 and is "jaw.L". An identifier that is not
    // found, or a name too short, gives an empty string.
    if (at == std::string_view::npos || at + 7 > fullName.size()) return {};
    return std::string(fullName.substr(at + 7));
}

namespace {

// A missing object or renderer throws here, whereas a renderer without a mesh passes and simply
// yields an empty scan in ForEachIndexed.
const velk::SkinnedMeshRenderer* OwnSkinnedMesh(const velk::GameObject* object) {
    if (!object) throw InvalidOperationError("blend-shape scan: the object is missing");
    const auto* mesh = object->GetComponent<velk::SkinnedMeshRenderer>();
    if (!mesh)
        throw InvalidOperationError("blend-shape scan: " + object->name() + " has no skinned mesh");
    return mesh;
}

template <class F>
void ForEachIndexed(const velk::SkinnedMeshRenderer* r, F&& fn) {
    const auto& mesh = r->sharedMesh();
    if (!mesh) return;
    for (int i = 0; i < mesh->blendShapeCount(); ++i) {
        const std::string& name = mesh->GetBlendShape(i).name;
        auto id = VelkBlendshapeTuner::ExtractBlendshapeId(name);
        if (!id) continue;
        // Face-tracking shapes are left out of both listings, so the component's scan gives them
        // no weight entry and UpdateSkinMesh does not overwrite them.
        if (VelkBlendshapeTuner::IsFaceTracking(VelkBlendshapeTuner::ConvertToInt(*id))) continue;
        fn(i, name, *id);
    }
}

}  // namespace

OrderedDict<float> VelkBlendshapeTuner::ListAllBlendshapesValue(const velk::GameObject* object) {
    const auto* r = OwnSkinnedMesh(object);
    OrderedDict<float> out;
    ForEachIndexed(r, [&](int i, const std::string&, std::string_view id) {
        out.Set(id, r->GetBlendShapeWeight(i));
    });
    return out;
}

OrderedDict<std::string> VelkBlendshapeTuner::ListAllBlendshapesNames(
    const velk::GameObject* object) {
    const auto* r = OwnSkinnedMesh(object);
    OrderedDict<std::string> out;
    ForEachIndexed(r, [&](int, const std::string& name, std::string_view id) {
        out.Set(id, ReadableName(name, id));
    });
    return out;
}

// Sets the first shape whose number equals that of the identifier and stops there. Returns false
// if the renderer has no mesh or no shape matches; only a null renderer throws.
bool VelkBlendshapeTuner::ApplyBlendshapeOnMesh(velk::SkinnedMeshRenderer* mesh,
                                                std::string_view blendshapeId,
                                                float blendshapeWeight) {
    if (!mesh) throw InvalidOperationError("ApplyBlendshapeOnMesh: the mesh is missing");
    const auto& shared = mesh->sharedMesh();
    if (!shared) return false;
    const uint16_t n = ConvertToInt(blendshapeId);
    for (int i = 0; i < shared->blendShapeCount(); ++i) {
        auto id = ExtractBlendshapeId(shared->GetBlendShape(i).name);
        if (id && ConvertToInt(*id) == n) {
            mesh->SetBlendShapeWeight(i, blendshapeWeight);
            return true;
        }
    }
    return false;
}

// ---- AvatarBlendshapes ----

namespace {
VelkBlendshapeInfo Info(const char* name, const char* type, float value) {
    VelkBlendshapeInfo info;
    info.Name = name;
    info.Type = type;
    info.Value = value;
    return info;
}
}  // namespace

AvatarBlendshapes::AvatarBlendshapes()
    : Muscular(Info("Muscular", "BodyBlendshape", 0)),
      Thick(Info("Thick", "BodyBlendshape", 0)),
      Thin(Info("Thin", "BodyBlendshape", 0)),
      FaceShape(Info("FaceShape", "HeadBlendshape", 50)),
      Chin(Info("Chin", "HeadBlendshape", 50)),
      Eyes(Info("Eyes", "HeadBlendshape", 50)),
      Eyebrows(Info("Eyebrows", "HeadBlendshape", 50)),
      Nose(Info("Nose", "HeadBlendshape", 50)),
      Mouth(Info("Mouth", "HeadBlendshape", 50)) {}

AvatarBlendshapes::AvatarBlendshapes(float muscular, float width, float faceShape, float chin,
                                     float eyes, float eyebrows, float nose, float mouth)
    : AvatarBlendshapes() {
    SetWidth(width);
    Muscular.Value = muscular;
    FaceShape.Value = faceShape;
    Chin.Value = chin;
    Eyes.Value = eyes;
    Eyebrows.Value = eyebrows;
    Nose.Value = nose;
    Mouth.Value = mouth;
    // Must come after the assignments above, so that the dictionary is filled with the new values.
    RebuildDictionary();
}

// Splits one signed width over two shapes that each take a positive weight: -30 gives Thin 30 and
// Thick 0, and 30 gives the reverse. Zero clears both.
void AvatarBlendshapes::SetWidth(float width) {
    if (width > 0) {
        Thick.Value = std::fabs(width);
        Thin.Value = 0;
    } else {
        Thin.Value = std::fabs(width);
        Thick.Value = 0;
    }
}

// Inverse of SetWidth: Thin 30 reads back as -30. If both values were set by hand, Thin wins.
float AvatarBlendshapes::GetWidth() const {
    if (Thin.Value > 0) return -Thin.Value;
    return Thick.Value > 0 ? Thick.Value : 0.0f;
}

void AvatarBlendshapes::RebuildDictionary() {
    BlendShapeToValDict.Clear();
    for (const VelkBlendshapeInfo* info :
         {&Muscular, &Thick, &Thin, &FaceShape, &Chin, &Eyes, &Eyebrows, &Nose, &Mouth})
        BlendShapeToValDict.Set(info->Name, *info);
}

// ---- the component ----

VelkBlendShapeComponent::VelkBlendShapeComponent()
    : _shapeLoader(
          std::make_unique<ShapeLoader>(eigenFilename, bsPosShapePrefix, bsNegShapePrefix, 3)) {}

VelkBlendShapeComponent::~VelkBlendShapeComponent() = default;

void VelkBlendShapeComponent::Init() {
    _blendshapNames.Clear();
    _blendshapWeights.Clear();
    _idNumbers.clear();
    // SlotsFor compares only the number of identifiers, so a rescan that found as many in another
    // order would look current if the old indexes were kept.
    _meshSlots.clear();
    _shapeLoader =
        std::make_unique<ShapeLoader>(eigenFilename, bsPosShapePrefix, bsNegShapePrefix, 3);
    UpdateAllBlendshape();
}

// The number is appended only when the identifier is new, which keeps _idNumbers parallel to the
// weight table. A known identifier keeps its present weight.
void VelkBlendShapeComponent::AddIdentifier(const std::string& id, float weight) {
    if (_blendshapWeights.TryAdd(id, weight))
        _idNumbers.push_back(VelkBlendshapeTuner::ConvertToInt(id));
}

void VelkBlendShapeComponent::SetIdentifierWeight(const std::string& id, float weight) {
    // Every indexed name's identifier is in the weight map; new identifiers only come from scans.
    if (float* w = _blendshapWeights.Find(id)) *w = weight;
}

void VelkBlendShapeComponent::UpdateAllBlendshape() {
    VelkAvatar* owner = Owner();
    if (!owner) throw InvalidOperationError("VelkBlendShapeComponent: no owner avatar");
    for (const velk::GameObject* part : {owner->headModel.get(), owner->leyeModel.get(),
                                         owner->reyeModel.get(), owner->teethModel.get()}) {
        // A missing part, or one without a skinned mesh, throws. If parts share an identifier, the
        // first part in this list supplies its starting weight.
        const OrderedDict<float> weights = VelkBlendshapeTuner::ListAllBlendshapesValue(part);
        const OrderedDict<std::string> names = VelkBlendshapeTuner::ListAllBlendshapesNames(part);
        for (const auto& [id, w] : weights) AddIdentifier(id, w);
        for (const auto& [id, readable] : names) _blendshapNames.TryAdd(readable, id);
    }
    // The body is not scanned above but does receive the weights, for those of its shapes whose
    // numbers match.
    for (GeoModel m :
         {GeoModel::HEAD, GeoModel::BODY, GeoModel::LEYE, GeoModel::REYE, GeoModel::TEETH})
        UpdateSkinMesh(owner->GetSkinnedMesh(m));
}

std::vector<std::string> VelkBlendShapeComponent::GetBlendShapeNames() const {
    std::vector<std::string> out;
    out.reserve(_blendshapNames.size());
    for (const auto& e : _blendshapNames) out.push_back(e.first);
    return out;
}

std::vector<std::string> VelkBlendShapeComponent::GetBlendShapeIDs() const {
    std::vector<std::string> out;
    out.reserve(_blendshapWeights.size());
    for (const auto& e : _blendshapWeights) out.push_back(e.first);
    return out;
}

// Turns "pos_bs_3" into "neg_bs_3" and back. A name with neither marker has no partner and gives
// an empty string.
std::string VelkBlendShapeComponent::GetShapePairName(std::string_view bsName) const {
    auto replaceAll = [](std::string s, std::string_view from, std::string_view to) {
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
        return s;
    };
    const std::string name(bsName);
    if (name.find("pos_bs_") != std::string::npos) return replaceAll(name, "pos_bs_", "neg_bs_");
    if (name.find("neg_bs_") != std::string::npos) return replaceAll(name, "neg_bs_", "pos_bs_");
    return {};
}

// Changes the table only; the renderers follow at the next UpdateSkinMesh.
void VelkBlendShapeComponent::SetBlendshapeWeight(std::string_view bsName, float bsWeight) {
    const std::string pair = GetShapePairName(bsName);
    for (const auto& [readable, id] : _blendshapNames) {
        if (readable == bsName) SetIdentifierWeight(id, bsWeight);
        // Raising one side of a pair clears the other, so the two do not act together. Setting a
        // side to zero leaves its partner alone.
        if (readable == pair && bsWeight > 0) SetIdentifierWeight(id, 0.0f);
    }
}

float VelkBlendShapeComponent::GetBlendshapeWeight(std::string_view bsName) const {
    const std::string* id = _blendshapNames.Find(bsName);
    // -1 marks an unknown name, to tell it apart from a shape whose weight is 0.
    if (!id) return -1.0f;
    const float* w = _blendshapWeights.Find(*id);
    return w ? *w : -1.0f;
}

const VelkBlendShapeComponent::MeshSlots& VelkBlendShapeComponent::SlotsFor(
    const std::shared_ptr<velk::Mesh>& mesh) {
    MeshSlots& slots = _meshSlots[mesh.get()];
    // The weak pointer guards against a new mesh allocated at the address of a dead one. The
    // version detects a changed mesh, and the count detects identifiers added since the index was
    // built.
    if (slots.mesh.lock() == mesh && slots.version == mesh->version() &&
        slots.identifiers == _blendshapWeights.size())
        return slots;
    // Drop the indexes of meshes that no longer exist before building a new one.
    for (auto it = _meshSlots.begin(); it != _meshSlots.end();)
        it = (it->first != mesh.get() && it->second.mesh.expired()) ? _meshSlots.erase(it)
                                                                    : std::next(it);
    // Number → first blend shape carrying it, in index order.
    std::unordered_map<uint16_t, int> first;
    for (int i = 0; i < mesh->blendShapeCount(); ++i) {
        auto id = VelkBlendshapeTuner::ExtractBlendshapeId(mesh->GetBlendShape(i).name);
        // try_emplace keeps the lowest index for a repeated number, the same shape that
        // ApplyBlendshapeOnMesh would choose.
        if (id) first.try_emplace(VelkBlendshapeTuner::ConvertToInt(*id), i);
    }
    MeshSlots& fresh = _meshSlots[mesh.get()];
    fresh.mesh = mesh;
    fresh.version = mesh->version();
    fresh.identifiers = _blendshapWeights.size();
    // -1 marks an identifier this mesh has no shape for; UpdateSkinMesh skips it.
    fresh.target.assign(_idNumbers.size(), -1);
    for (size_t k = 0; k < _idNumbers.size(); ++k) {
        auto it = first.find(_idNumbers[k]);
        if (it != first.end()) fresh.target[k] = it->second;
    }
    ++_indexBuilds;
    return fresh;
}

void VelkBlendShapeComponent::UpdateSkinMesh(velk::SkinnedMeshRenderer* mesh) {
    if (!mesh || !mesh->sharedMesh()) return;
    const MeshSlots& slots = SlotsFor(mesh->sharedMesh());
    for (size_t k = 0; k < slots.target.size(); ++k)
        if (slots.target[k] >= 0)
            mesh->SetBlendShapeWeight(slots.target[k], _blendshapWeights.At(k).second);
}

// Gives the weights without an index, by searching the mesh's names again for each identifier; the
// cost is identifiers times shapes.
void VelkBlendShapeComponent::UpdateSkinMeshByScan(velk::SkinnedMeshRenderer* mesh) const {
    if (!mesh) return;
    for (const auto& [id, weight] : _blendshapWeights)
        VelkBlendshapeTuner::ApplyBlendshapeOnMesh(mesh, id, weight);
}

// The overloads only load parameters into the shape loader. UpdateBlendshapeFromShapeParams must
// follow to bring them into the weight table, and UpdateSkinMesh to show them.
AssetStatus VelkBlendShapeComponent::UpdateShapeParam(const std::string& path) {
    return _shapeLoader->UpdateShapeParamsFromFile(path);
}
void VelkBlendShapeComponent::UpdateShapeParam(const std::vector<float>& list) {
    _shapeLoader->UpdateShapeParamsFromList(list, true);
}
void VelkBlendShapeComponent::UpdateShapeParam(const std::map<int32_t, float>& dict) {
    _shapeLoader->UpdateShapeParamsFromDict(dict, true);
}
AssetStatus VelkBlendShapeComponent::UpdateShapeParamLines(const std::vector<std::string>& lines) {
    return _shapeLoader->UpdateShapeParamsFromLines(lines);
}
void VelkBlendShapeComponent::ResetShapeParam() {
    _shapeLoader->ResetShapeParams();
}

void VelkBlendShapeComponent::UpdateBlendshapeFromShapeParams() {
    for (const auto& [readable, weight] : _shapeLoader->GetBlendshapeWeights(-1)) {
        // The loader's names are readable names; those the scan did not find are ignored.
        if (const std::string* id = _blendshapNames.Find(readable))
            SetIdentifierWeight(*id, weight);
    }
}

void VelkBlendShapeComponent::UpdateHeelBlendshape(float weight) {
    VelkAvatar* owner = Owner();
    velk::GameObject* body = owner ? owner->bodyModel.get() : nullptr;
    auto* r = body ? body->GetComponent<velk::SkinnedMeshRenderer>() : nullptr;
    if (!r || !r->sharedMesh()) return;
    const auto& mesh = r->sharedMesh();
    for (int i = 0; i < mesh->blendShapeCount(); ++i) {
        // Compares the full shape name and stops at the first match. A body without this shape is
        // left unchanged, with no error.
        if (mesh->GetBlendShape(i).name == heelBlendshapeName) {
            r->SetBlendShapeWeight(i, weight);
            return;
        }
    }
}

}  // namespace VelkSDK
