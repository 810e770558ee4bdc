#pragma once
// The blend-shape component: one name space for the avatar's morph targets. Preset meshes name
// their blend shapes "group.bsNNNN_readable_name"; the component indexes them by identifier
// ("bsNNNN") and by readable name, keeps one weight per identifier, and writes those weights to
// any skinned mesh that carries blend shapes of the same identifier numbers (the avatar's parts,
// its body meshes and its accessories). It owns the shape loader that turns the service's shape
// coefficients into weights, and sets the body's high-heel fit shape. Face-tracking shapes
// (identifiers 2001 to 2052) stay out of the name space.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velk/core/Core.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/assets/ShapeLoader.h"
#include "velk/sdk/avatar/OrderedDict.h"
#include "velk/sdk/avatar/VelkComponent.h"

namespace VelkSDK {

/// Raised for structural problems in content (a missing part object, an object without its
/// own skinned mesh); these are programming or content errors, not expected outcomes.
class InvalidOperationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// Helpers over the blend-shape naming convention.
class VelkBlendshapeTuner {
public:
    static constexpr uint16_t FaceTrackingBlendshapeStart = 2001;
    static constexpr uint16_t FaceTrackingBlendshapeEnd = 2052;

    /// Identifier → current weight of the object's own skinned mesh (not a descendant's).
    /// Raises InvalidOperationError when the object is absent or has no skinned mesh itself.
    static OrderedDict<float> ListAllBlendshapesValue(const velk::GameObject* object);
    /// Identifier → readable name, under the same rules.
    static OrderedDict<std::string> ListAllBlendshapesNames(const velk::GameObject* object);
    /// Writes `weight` to the first blend shape whose identifier has the number of
    /// `blendshapeId`; false when none has. Raises InvalidOperationError without a mesh.
    static bool ApplyBlendshapeOnMesh(velk::SkinnedMeshRenderer* mesh,
                                      std::string_view blendshapeId, float blendshapeWeight);

    /// The identifier of a full blend-shape name ("group.bs0101_thin_body" → "bs0101"), or none.
    static std::optional<std::string_view> ExtractBlendshapeId(std::string_view name);
    /// The identifier's number: the characters after "bs" as decimal digits, in 16-bit unsigned
    /// arithmetic (characters are not checked).
    static uint16_t ConvertToInt(std::string_view identifier);
    /// The readable name: the full name from 7 characters after the identifier's first
    /// occurrence.
    static std::string ReadableName(std::string_view fullName, std::string_view identifier);
    static bool IsFaceTracking(uint16_t number) {
        return number >= FaceTrackingBlendshapeStart && number <= FaceTrackingBlendshapeEnd;
    }
};

/// A named weight of a blend-shape group.
struct VelkBlendshapeInfo {
    int32_t Id = 0;
    std::string Name;
    std::string Type;
    float Value = 0;
    bool Valid = false;
};

/// The nine blend-shape groups of the body and face sliders.
class AvatarBlendshapes {
public:
    AvatarBlendshapes();
    AvatarBlendshapes(float muscular, float width, float faceShape, float chin, float eyes,
                      float eyebrows, float nose, float mouth);

    VelkBlendshapeInfo Muscular, Thick, Thin, FaceShape, Chin, Eyes, Eyebrows, Nose, Mouth;
    /// Group name → info, in table order; built by RebuildDictionary.
    OrderedDict<VelkBlendshapeInfo> BlendShapeToValDict;

    /// Positive widths are Thick, others Thin.
    void SetWidth(float width);
    float GetWidth() const;
    void RebuildDictionary();
};

class VelkBlendShapeComponent final : public VelkComponent {
public:
    static constexpr const char* heelBlendshapeName = "ARKitBlendBodyShapeLocation.bs_highHeelFit";

    std::string eigenFilename = "VelkEigenShape.txt";
    std::string bsPosShapePrefix = "pos_bs_";
    std::string bsNegShapePrefix = "neg_bs_";

    VelkBlendShapeComponent();
    ~VelkBlendShapeComponent() override;

    /// New maps and shape loader, then UpdateAllBlendshape. Raises InvalidOperationError when
    /// the head, an eye or the teeth object is missing or has no skinned mesh of its own.
    void Init() override;
    /// Indexes head, eyes and teeth (first object to name an identifier or readable name wins),
    /// then writes the weights to the head, body, eye and teeth meshes.
    void UpdateAllBlendshape();

    /// Readable names in the order first indexed, and the identifiers (each once, in the order
    /// first indexed).
    std::vector<std::string> GetBlendShapeNames() const;
    std::vector<std::string> GetBlendShapeIDs() const;
    const OrderedDict<std::string>& BlendShapeNames() const { return _blendshapNames; }
    const OrderedDict<float>& BlendShapeWeights() const { return _blendshapWeights; }

    /// Sets the weight of a readable name; a positive weight clears the opposite side of its
    /// shape component. Meshes are not touched.
    void SetBlendshapeWeight(std::string_view bsName, float bsWeight);
    /// The weight of a readable name, or -1 when unknown.
    float GetBlendshapeWeight(std::string_view bsName) const;

    /// Writes every identifier's weight to the mesh (nothing when absent). Each mesh's
    /// identifiers are indexed once (again when its blend shapes change or new identifiers are
    /// known), so a call costs one pass over the identifiers.
    void UpdateSkinMesh(velk::SkinnedMeshRenderer* mesh);
    /// The same result by scanning the mesh's names for every identifier (quadratic); kept as
    /// the reference the index is checked and measured against.
    void UpdateSkinMeshByScan(velk::SkinnedMeshRenderer* mesh) const;
    /// How many mesh indexes have been built so far.
    uint64_t meshIndexBuilds() const { return _indexBuilds; }

    AssetStatus UpdateShapeParam(const std::string& path);
    void UpdateShapeParam(const std::vector<float>& list);
    void UpdateShapeParam(const std::map<int32_t, float>& dict);
    /// The lines of "shape.param" as the asset cache keeps them.
    AssetStatus UpdateShapeParamLines(const std::vector<std::string>& lines);
    void ResetShapeParam();
    /// Copies the loader's weights into the identifier weights of indexed readable names.
    void UpdateBlendshapeFromShapeParams();
    ShapeLoader& shapeLoader() { return *_shapeLoader; }

    /// Sets the body's high-heel fit shape (on the body object's own skinned mesh).
    void UpdateHeelBlendshape(float weight);

private:
    std::string GetShapePairName(std::string_view bsName) const;
    void AddIdentifier(const std::string& id, float weight);
    void SetIdentifierWeight(const std::string& id, float weight);

    struct MeshSlots {
        std::weak_ptr<const velk::Mesh> mesh;
        uint64_t version = 0;
        size_t identifiers = 0;
        std::vector<int> target;  // per identifier (weight order): blend-shape index or -1
    };
    const MeshSlots& SlotsFor(const std::shared_ptr<velk::Mesh>& mesh);

    OrderedDict<std::string> _blendshapNames;  // readable name → identifier
    OrderedDict<float> _blendshapWeights;      // identifier → weight
    std::vector<uint16_t> _idNumbers;          // number of each identifier, weight order
    std::unique_ptr<ShapeLoader> _shapeLoader;
    std::unordered_map<const velk::Mesh*, MeshSlots> _meshSlots;
    uint64_t _indexBuilds = 0;
};

}  // namespace VelkSDK
