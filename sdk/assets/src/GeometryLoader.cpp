/*
 * Reads an OBJ model from memory or a file and turns its positions into the vertex array of an
 * existing mesh. ReadObj parses and checks the text, updateGeometry stores the result in the
 * loader, and getVerticesMapping gives one output vertex to each pair of position and texture
 * coordinate the faces use. v_mapping outlives a load, so a later file with the same layout can
 * send its positions through it. updateVertices replaces the caller's array only after its checks
 * pass, so a failed load leaves that array as it was.
 */
#include "velk/sdk/assets/GeometryLoader.h"

#include <filesystem>

#include "TextUtil.h"
#include "velk/core/Resources.h"
#include "velk/log/Log.h"

namespace VelkSDK {

namespace {

// tokens[0] is the keyword, so count numbers need count + 1 tokens; further ones are ignored, as
// the last in "v 1 2 3 1". On failure out may be partly filled.
bool ParseVec(const std::vector<std::string_view>& tokens, size_t count, float* out) {
    if (tokens.size() < count + 1) return false;
    for (size_t i = 0; i < count; ++i) {
        auto value = text::ParseFloat(tokens[i + 1]);
        if (!value) return false;
        out[i] = *value;
    }
    return true;
}

// "p/t/n" → three 1-based indices, each at least 1.
bool ParseCorner(std::string_view token, int32_t& p, int32_t& t, int32_t& n) {
    auto parts = text::Split(token, '/');
    if (parts.size() != 3) return false;
    int32_t* dst[3] = {&p, &t, &n};
    for (size_t i = 0; i < 3; ++i) {
        auto value = text::ParseInt(parts[i]);
        // Split keeps empty pieces and ParseInt refuses them, so "7//3" fails although it has
        // three parts. Negative (relative) indices fail the range test.
        if (!value || *value < 1 || *value > INT32_MAX) return false;
        *dst[i] = static_cast<int32_t>(*value);
    }
    return true;
}

// Indices are 1-based, so count itself is valid: with 8 positions, 0 to 8 pass. 0 marks the absent
// fourth corner of a triangle and has to pass.
bool CheckFaces(const std::vector<ObjFace>& faces, size_t count) {
    for (const ObjFace& face : faces)
        for (int32_t index : face)
            if (index < 0 || static_cast<size_t>(index) > count) return false;
    return true;
}

}  // namespace

AssetStatus ReadObj(const void* bytes, size_t size, float scale, ObjData& out,
                    ObjReadLimits limits) {
    out = ObjData{};
    if (!bytes && size != 0)
        return AssetStatus::Fail(AssetErrorCode::InvalidArgument, "null OBJ data");
    if (size > limits.maxBytes)
        return AssetStatus::Fail(AssetErrorCode::TooLarge, "OBJ file too large");
    std::string_view textView(static_cast<const char*>(bytes), size);
    int lineNo = 0;
    for (std::string_view line : text::Lines(textView)) {
        // Counted before blank lines are skipped, so the number in an error matches the file.
        ++lineNo;
        if (line.empty()) continue;
        auto tokens = text::Split(line, ' ');
        // Split returns at least one piece, so tokens[0] exists. It splits at single spaces: a
        // doubled space gives an empty token, which the number and corner parsers refuse.
        std::string_view kind = tokens[0];
        if (kind == "v" || kind == "vn") {
            float xyz[3];
            if (!ParseVec(tokens, 3, xyz))
                return AssetStatus::Fail(AssetErrorCode::BadNumber,
                                         std::string(kind) + " needs three numbers", lineNo);
            if (kind == "v") {
                if (out.v.size() >= limits.maxElements)
                    return AssetStatus::Fail(AssetErrorCode::TooLarge, "too many positions",
                                             lineNo);
                // The x axis is mirrored and the unit converted here: "v 1 2 3" with scale 0.01 is
                // stored as (-0.01, 0.02, 0.03).
                out.v.emplace_back(-xyz[0] * scale, xyz[1] * scale, xyz[2] * scale);
            } else {
                if (out.vn.size() >= limits.maxElements)
                    return AssetStatus::Fail(AssetErrorCode::TooLarge, "too many normals", lineNo);
                out.vn.emplace_back(xyz[0], xyz[1], xyz[2]);
            }
        } else if (kind == "vt") {
            float uv[2];
            if (!ParseVec(tokens, 2, uv))
                return AssetStatus::Fail(AssetErrorCode::BadNumber, "vt needs two numbers", lineNo);
            if (out.vt.size() >= limits.maxElements)
                return AssetStatus::Fail(AssetErrorCode::TooLarge, "too many texture coordinates",
                                         lineNo);
            out.vt.emplace_back(uv[0], uv[1]);
        } else if (kind == "f") {
            // Three corners; a fourth only when the line has exactly six tokens.
            size_t corners = tokens.size() == 6 ? 4 : 3;
            if (tokens.size() < 4)
                return AssetStatus::Fail(AssetErrorCode::BadFace, "a face needs three corners",
                                         lineNo);
            if (out.f.size() >= limits.maxElements)
                return AssetStatus::Fail(AssetErrorCode::TooLarge, "too many faces", lineNo);
            ObjFace fp{0, 0, 0, 0}, ft{0, 0, 0, 0}, fn{0, 0, 0, 0};
            // The token count behind corners includes "f" and the empty piece after a trailing
            // space: "f a b c d " has six and gives four corners, "f a b c " has five and gives
            // three. A triangle leaves slot 3 at 0.
            for (size_t c = 0; c < corners; ++c) {
                if (!ParseCorner(tokens[c + 1], fp[c], ft[c], fn[c]))
                    return AssetStatus::Fail(AssetErrorCode::BadFace,
                                             "corner \"" +
                                                 std::string(tokens[c + 1].substr(0, 40)) +
                                                 "\" needs position/texture/normal indices",
                                             lineNo);
            }
            // The three lists grow together, so a face has its positions, texture coordinates and
            // normals at the same index.
            out.f.push_back(fp);
            out.ft.push_back(ft);
            out.fn.push_back(fn);
        }
        // Every other statement (o, g, s, usemtl, mtllib, comments, ...) is ignored.
    }
    // The ranges are checked after the whole text is read, because a face may stand before the
    // lines it refers to.
    if (!CheckFaces(out.f, out.v.size()))
        return AssetStatus::Fail(AssetErrorCode::BadFace,
                                 "a face refers to a position that does not exist");
    if (!CheckFaces(out.ft, out.vt.size()))
        return AssetStatus::Fail(AssetErrorCode::BadFace,
                                 "a face refers to a texture coordinate that does not exist");
    if (!CheckFaces(out.fn, out.vn.size()))
        return AssetStatus::Fail(AssetErrorCode::BadFace,
                                 "a face refers to a normal that does not exist");
    return AssetStatus::Ok();
}

void GeometryLoader::reverseMesh(std::vector<ObjFace>& faces) {
    // (a, b, c, d) becomes (a, d, c, b). A triangle's 0 moves from the last slot to the second, so
    // code reading reversed faces must skip zeros rather than stop at the first.
    for (ObjFace& face : faces) std::swap(face[1], face[3]);
}

void GeometryLoader::resetData() {
    // v_out and v_mapping are left alone, which lets the mapping serve the next file.
    v.clear();
    f.clear();
    vn.clear();
    fn.clear();
    vt.clear();
    ft.clear();
}

bool GeometryLoader::Fail(AssetErrorCode code, std::string message, bool warn) {
    if (warn)
        velk::log::Warning(message);
    else
        velk::log::Info(message);
    // message is moved from here, so the logging has to come first. The false result lets callers
    // return the call directly.
    _status = AssetStatus::Fail(code, std::move(message));
    return false;
}

bool GeometryLoader::updateGeometry(std::vector<glm::vec3>& positions, size_t meshVertexCount,
                                    const std::string& obj_path, bool is_recomput_map,
                                    float convert_unit) {
    std::string bytes;
    if (!velk::ReadFile(obj_path, bytes, ObjReadLimits{}.maxBytes)) {
        resetData();
        return Fail(AssetErrorCode::ReadFailed, "cannot read OBJ file " + obj_path, true);
    }
    return updateGeometry(positions, meshVertexCount, bytes.data(), bytes.size(), obj_path,
                          is_recomput_map, convert_unit);
}

bool GeometryLoader::updateGeometry(std::vector<glm::vec3>& positions, size_t meshVertexCount,
                                    const void* bytes, size_t size, std::string_view name,
                                    bool is_recomput_map, float convert_unit) {
    _status = AssetStatus::Ok();
    resetData();
    // Read into a local first: a parse error part way leaves the loader's arrays empty rather than
    // half filled.
    ObjData data;
    AssetStatus read = ReadObj(bytes, size, convert_unit, data);
    if (!read) {
        velk::log::Warning("cannot read OBJ " + std::string(name) + ": " + read.message);
        _status = read;
        return false;
    }
    v = std::move(data.v);
    f = std::move(data.f);
    vn = std::move(data.vn);
    fn = std::move(data.fn);
    vt = std::move(data.vt);
    ft = std::move(data.ft);

    if (vt.size() != meshVertexCount)
        return Fail(AssetErrorCode::InconsistentMesh,
                    "the model is not consistent with default path: " +
                        std::filesystem::path(std::string(name)).filename().string(),
                    true);
    bool recomputed = false;
    if (v_mapping.empty() || is_recomput_map) {
        if (!getVerticesMapping()) return false;
        recomputed = true;
    } else {
        velk::log::Info("no update mapping");
    }
    // A mapping just built has already filled v_out from this file; a kept one has not, so v_out
    // must be refilled.
    return updateVertices(positions, meshVertexCount, !recomputed);
}

// Position p keeps output index p for the first texture coordinate it is met with; a further one
// gets the next free index from positionsCount on. With 4 positions and 6 texture coordinates,
// position 2 met first with t = 2 and then with t = 5 can give outputs 2 and 4, and meeting (2, 5)
// again finds 4. The order of the corners thus decides the numbering, and changing it would attach
// positions to other mesh vertices.
bool GeometryLoader::getVerticesMapping() {
    const size_t positionsCount = v.size();
    const size_t vertexCount = vt.size();
    v_out.assign(vertexCount, glm::vec3(0.0f));
    // -1 marks an output vertex no corner has reached; updateVertices refuses the load if one
    // remains.
    v_mapping.assign(vertexCount, -1);
    // seen/out per position: the first texture coordinate met inline, further ones in a side
    // list (most positions have one).
    std::vector<int32_t> firstT(positionsCount, -1);
    std::vector<std::vector<std::pair<int32_t, int32_t>>> more(
        positionsCount);  // (t, output vertex)
    size_t extra = 0;
    // Corners in the order of the winding-reversed faces: slots 1, 4, 3, 2.
    static constexpr int kSlots[4] = {0, 3, 2, 1};
    for (size_t face = 0; face < f.size(); ++face) {
        for (int slot : kSlots) {
            int32_t pIndex = f[face][slot];
            // The empty fourth slot of a triangle. It is visited second, so the loop must go on to
            // the other corners.
            if (pIndex == 0) continue;
            int32_t tIndex = ft[face][slot];
            if (tIndex == 0) continue;  // not produced by the reader: corners come complete
            size_t p = static_cast<size_t>(pIndex - 1);
            int32_t t = tIndex - 1;
            size_t outVertex;
            if (firstT[p] < 0) {
                firstT[p] = t;
                outVertex = p;
            } else if (firstT[p] == t) {
                outVertex = p;
            } else {
                auto& list = more[p];
                auto it = std::find_if(list.begin(), list.end(),
                                       [t](const auto& e) { return e.first == t; });
                if (it != list.end()) {
                    outVertex = static_cast<size_t>(it->second);
                } else {
                    outVertex = positionsCount + extra;
                    if (outVertex >= vertexCount || outVertex > static_cast<size_t>(INT32_MAX))
                        return Fail(AssetErrorCode::InconsistentMesh,
                                    "more seam splits than the mesh has vertices", true);
                    list.emplace_back(t, static_cast<int32_t>(outVertex));
                    ++extra;
                }
            }
            // Catches the case where p itself lies beyond the mesh because the file has more
            // positions than texture coordinates; the writes below would run past the arrays.
            if (outVertex >= vertexCount)
                return Fail(AssetErrorCode::InconsistentMesh,
                            "more positions than the mesh has vertices", true);
            v_out[outVertex] = v[p];
            v_mapping[outVertex] = static_cast<int32_t>(p);
        }
    }
    return true;
}

bool GeometryLoader::updateVertices(std::vector<glm::vec3>& positions, size_t meshVertexCount,
                                    bool refill) {
    if (v_out.size() != meshVertexCount)
        return Fail(AssetErrorCode::InconsistentMesh, "Failed Update Vertices", true);
    if (v_mapping.size() != meshVertexCount)
        return Fail(AssetErrorCode::InconsistentMesh, "Failed Mapping Vertices", true);
    // A kept mapping may point past the end of a file with fewer positions, and a new one holds -1
    // for a position that no face uses.
    for (int32_t m : v_mapping)
        if (m < 0 || static_cast<size_t>(m) >= v.size())
            return Fail(AssetErrorCode::InconsistentMesh, "Failed Mapping Vertices", true);
    // A kept mapping takes the new file's positions through it.
    if (refill)
        for (size_t i = 0; i < v_out.size(); ++i) v_out[i] = v[static_cast<size_t>(v_mapping[i])];
    positions = v_out;
    return true;
}

}  // namespace VelkSDK
