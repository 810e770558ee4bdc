#pragma once
// Wavefront OBJ geometry for the realistic head path. The reader turns the text into raw
// arrays (positions mirrored on x and scaled to engine units); the loader then assigns every
// vertex of the engine mesh the OBJ position it takes, splitting positions at texture seams in
// the same order the engine mesh was built with, so a new shape can replace the preset mesh's
// positions without touching its topology.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "velk/sdk/assets/AssetStatus.h"

namespace VelkSDK {

/// Four 1-based corner indices of a face; 0 marks a missing fourth corner.
using ObjFace = std::array<int32_t, 4>;

/// The raw content of an OBJ file (the subset read: v, vt, vn, f).
struct ObjData {
    std::vector<glm::vec3> v;
    std::vector<ObjFace> f;
    std::vector<glm::vec3> vn;
    std::vector<ObjFace> fn;
    std::vector<glm::vec2> vt;
    std::vector<ObjFace> ft;
};

struct ObjReadLimits {
    size_t maxBytes = 256u << 20;
    size_t maxElements = 16u << 20;  // per kind (positions, faces, ...)
};

/// Parses OBJ text. Positions are stored as (-x, y, z) * scale; every index is checked against
/// the element counts, so a parsed file never refers outside its own arrays.
AssetStatus ReadObj(const void* bytes, size_t size, float scale, ObjData& out,
                    ObjReadLimits limits = {});

class GeometryLoader {
public:
    // Raw data of the last read, kept between calls (cleared at the start of every update).
    std::vector<glm::vec3> v;
    std::vector<ObjFace> f;
    std::vector<glm::vec3> vn;
    std::vector<ObjFace> fn;
    std::vector<glm::vec2> vt;
    std::vector<ObjFace> ft;
    /// Output positions, one per engine vertex.
    std::vector<glm::vec3> v_out;
    /// For every engine vertex the OBJ position it takes (-1 while unassigned).
    std::vector<int32_t> v_mapping;

    /// Reads `obj_path` and answers the new positions, one per vertex of a mesh of
    /// `meshVertexCount` vertices, in the mesh's vertex order; false when the file cannot be
    /// read or does not fit the mesh (the reason is logged and kept in LastStatus()).
    bool updateGeometry(std::vector<glm::vec3>& positions, size_t meshVertexCount,
                        const std::string& obj_path, bool is_recomput_map, float convert_unit);
    /// The same from bytes in memory; `name` is used in log lines.
    bool updateGeometry(std::vector<glm::vec3>& positions, size_t meshVertexCount,
                        const void* bytes, size_t size, std::string_view name, bool is_recomput_map,
                        float convert_unit);

    const AssetStatus& LastStatus() const { return _status; }

    /// (c1, c2, c3, c4) → (c1, c4, c3, c2) for every face: reverses the winding; applied twice
    /// it restores the first order.
    static void reverseMesh(std::vector<ObjFace>& faces);

private:
    void resetData();
    bool convertToEngine(bool is_recomput_map);
    bool getVerticesMapping();
    bool updateVertices(std::vector<glm::vec3>& positions, size_t meshVertexCount, bool refill);
    bool Fail(AssetErrorCode code, std::string message, bool warn);

    AssetStatus _status;
};

}  // namespace VelkSDK
