/*
 * Gathers textured polygons into one vertex array and one index array, split into batches that
 * each cover a contiguous index range with a single texture and clip. Polygons go in through
 * AddPolygon, which extends the last batch or opens a new one, so submission order is kept. Clear
 * and each accepted polygon raise the version. Separately, a process-wide table maps ids to
 * callbacks that contribute their lists when a pass collects them.
 */
#include "velk/render/ScreenDrawList.h"

#include <atomic>
#include <map>

namespace velk {

namespace {
std::atomic<uint64_t> g_nextListId{1};

struct SourceTable {
    int next = 1;
    std::map<int, ScreenListSource> sources;
};
// Built on first call, so sources can register even from static initialisers in other files.
SourceTable& Sources() {
    static SourceTable table;
    return table;
}
}  // namespace

ScreenDrawList::ScreenDrawList() : _id(g_nextListId++) {}

void ScreenDrawList::Clear() {
    _vertices.clear();
    _indices.clear();
    _batches.clear();
    ++_version;
}

ScreenBatch& ScreenDrawList::BatchFor(const std::shared_ptr<Texture>& texture,
                                      const ScreenClip& clip) {
    // Only the newest batch is compared: textures A, B, A give three batches, which keeps
    // overlapping polygons in order.
    if (_batches.empty() || _batches.back().texture != texture || !(_batches.back().clip == clip)) {
        ScreenBatch b;
        b.texture = texture;
        b.clip = clip;
        b.firstIndex = static_cast<uint32_t>(_indices.size());
        _batches.push_back(std::move(b));
    }
    return _batches.back();
}

void ScreenDrawList::AddPolygon(const std::shared_ptr<Texture>& texture, const ScreenClip& clip,
                                std::span<const ScreenVertex> vertices) {
    if (vertices.size() < 3) return;
    if (clip.enabled && (clip.width <= 0.0f || clip.height <= 0.0f)) return;  // clipped away
    ScreenBatch& batch = BatchFor(texture, clip);
    const uint32_t base = static_cast<uint32_t>(_vertices.size());
    _vertices.insert(_vertices.end(), vertices.begin(), vertices.end());
    // Triangle fan around the first vertex, which suits convex outlines: a quad at base 8 yields
    // 8, 9, 10 and 8, 10, 11.
    for (uint32_t i = 1; i + 1 < vertices.size(); ++i) {
        _indices.push_back(base);
        _indices.push_back(base + i);
        _indices.push_back(base + i + 1);
    }
    // Counting from the batch's start works for both a new and an extended batch.
    batch.indexCount = static_cast<uint32_t>(_indices.size()) - batch.firstIndex;
    ++_version;
}

void ScreenDrawList::AddQuad(const std::shared_ptr<Texture>& texture, const ScreenClip& clip,
                             const ScreenVertex& bl, const ScreenVertex& tl, const ScreenVertex& tr,
                             const ScreenVertex& br) {
    const ScreenVertex v[4] = {bl, tl, tr, br};
    AddPolygon(texture, clip, v);
}

int AddScreenListSource(ScreenListSource source) {
    SourceTable& t = Sources();
    const int id = t.next++;
    t.sources[id] = std::move(source);
    return id;
}

void RemoveScreenListSource(int id) {
    Sources().sources.erase(id);
}

void CollectScreenLists(const ScreenPassContext& context, std::vector<const ScreenDrawList*>& out) {
    // The map iterates by ascending id, so lists arrive in registration order. A source must not
    // remove itself here, as that invalidates the iterator.
    for (auto& [id, source] : Sources().sources)
        if (source) source(context, out);
}

}  // namespace velk
