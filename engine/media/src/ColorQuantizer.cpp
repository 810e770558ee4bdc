/*
 * Builds a palette from sampled pixels and maps images onto it. Add only gathers packed colours;
 * Palette has Collect count them into weighted points when none are cached, then either returns
 * those points directly or runs Cut for a first palette and Refine to improve it. Refine and
 * MapToPalette both look colours up through NearestColor, which answers for the palette it was
 * built from, so a changed palette needs a new one. MapToPalette walks the rows top down, carrying
 * rounding error in two row buffers that swap roles.
 */
#include "ColorQuantizer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace velk::media::gif {

namespace {

// Distinct colours refined on one by one; beyond this they are merged into cells.
constexpr size_t kMaxPoints = 65536;

// Wu's histogram: 32 levels per channel, index 0 of each axis left empty so that the
// cumulative moments need no special case at the lower edge.
constexpr int kSide = 33;
constexpr size_t At(int r, int g, int b) {
    return (size_t(r) * kSide + size_t(g)) * kSide + size_t(b);
}

// Pixel count, count-weighted channel sums and weighted sum of squares per histogram cell; Cut
// later turns them into running sums in place. `w` must stay declared first, because the other
// vectors take their size from it.
struct Moments {
    std::vector<double> w, r, g, b, sq;
    Moments()
        : w(size_t(kSide) * kSide * kSide), r(w.size()), g(w.size()), b(w.size()), sq(w.size()) {}
};

// A box of the histogram: lower bounds exclusive, upper bounds inclusive.
struct Box {
    int r0 = 0, r1 = 0, g0 = 0, g1 = 0, b0 = 0, b1 = 0;
    int Volume() const { return (r1 - r0) * (g1 - g0) * (b1 - b0); }
};

// Inclusion-exclusion over the eight corners of the box, so any box costs eight reads whatever its
// size. It needs cumulative moments; on plain per-cell values the result means nothing.
double Sum(const Box& x, const std::vector<double>& m) {
    return m[At(x.r1, x.g1, x.b1)] - m[At(x.r1, x.g1, x.b0)] - m[At(x.r1, x.g0, x.b1)] +
           m[At(x.r1, x.g0, x.b0)] - m[At(x.r0, x.g1, x.b1)] + m[At(x.r0, x.g1, x.b0)] +
           m[At(x.r0, x.g0, x.b1)] - m[At(x.r0, x.g0, x.b0)];
}

struct Totals {
    double w = 0, r = 0, g = 0, b = 0;
};
Totals SumsOf(const Box& x, const Moments& m) {
    return {Sum(x, m.w), Sum(x, m.r), Sum(x, m.g), Sum(x, m.b)};
}

// Sum of squared distances to the mean inside the box.
double Variance(const Box& x, const Moments& m) {
    const Totals t = SumsOf(x, m);
    // An empty box has no mean, and this avoids dividing by zero. Otherwise the result is squares
    // minus squared sums over weight: two pixels with red 10 and 20 give 500 - 900 / 2 = 50, which
    // is 25 + 25.
    if (t.w <= 0) return 0;
    return Sum(x, m.sq) - (t.r * t.r + t.g * t.g + t.b * t.b) / t.w;
}

// The upper bound `axis` (0 r, 1 g, 2 b) of a box.
int& Upper(Box& x, int axis) {
    return axis == 0 ? x.r1 : axis == 1 ? x.g1 : x.b1;
}
int& Lower(Box& x, int axis) {
    return axis == 0 ? x.r0 : axis == 1 ? x.g0 : x.b0;
}

// The best cut of `box` along `axis`: the position that maximises the between-halves term
// (the variance it removes), or -1 when no cut leaves both halves non-empty.
double BestCut(const Box& box, int axis, const Totals& whole, const Moments& m, int& cut) {
    cut = -1;
    double best = 0;
    Box lower = box;
    const int from = Lower(lower, axis) + 1, to = Upper(lower, axis);
    // `to` is left out because cutting there would empty the upper half. A box one cell wide
    // therefore never enters the loop and reports -1.
    for (int i = from; i < to; ++i) {
        Upper(lower, axis) = i;
        const Totals h = SumsOf(lower, m);
        // Weights are whole pixel counts held exactly in doubles, so the zero tests are reliable.
        // An empty lower half may still fill as the cut moves up; an empty upper half stays empty,
        // so that case ends the loop.
        if (h.w <= 0) continue;
        const double ow = whole.w - h.w;
        if (ow <= 0) break;
        const double orr = whole.r - h.r, og = whole.g - h.g, ob = whole.b - h.b;
        const double score =
            (h.r * h.r + h.g * h.g + h.b * h.b) / h.w + (orr * orr + og * og + ob * ob) / ow;
        if (score > best) {
            best = score;
            cut = i;
        }
    }
    return best;
}

bool Split(Box& a, Box& b, const Moments& m) {
    const Totals whole = SumsOf(a, m);
    int cuts[3];
    double scores[3];
    for (int axis = 0; axis < 3; ++axis) scores[axis] = BestCut(a, axis, whole, m, cuts[axis]);
    // Equal scores go to red, then green, which keeps the result deterministic. An axis without a
    // cut scores 0.
    int axis = 0;
    if (scores[1] > scores[axis]) axis = 1;
    if (scores[2] > scores[axis]) axis = 2;
    if (cuts[axis] < 0) return false;
    // `a` keeps the lower half and `b` takes the upper. Both get the same bound: it is inclusive
    // as an upper bound and exclusive as a lower one, so the cut cell belongs to `a` alone.
    b = a;
    Upper(a, axis) = cuts[axis];
    Lower(b, axis) = cuts[axis];
    return true;
}

uint8_t Channel(double v) {
    return uint8_t(std::clamp(std::lround(v), 0l, 255l));
}

}  // namespace

void ColorQuantizer::Add(const uint8_t* rgba, size_t pixels, size_t step) {
    if (step == 0) step = 1;
    // The step counts positions in the buffer, transparent ones included, so step 2 looks at
    // pixels 0, 2, 4 and drops those with alpha 0.
    for (size_t i = 0; i < pixels; i += step) {
        const uint8_t* p = rgba + i * 4;
        if (p[3] == 0) continue;
        _packed.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    // Cleared points tell Palette that its counts are stale and must be collected again.
    _points.clear();
}

void ColorQuantizer::Collect() {
    // Sorting brings equal colours together so that each run is one point, its length the weight.
    // It also makes the result independent of the order in which pixels were added.
    std::sort(_packed.begin(), _packed.end());
    _points.clear();
    _exact = true;
    for (size_t i = 0; i < _packed.size();) {
        size_t j = i;
        while (j < _packed.size() && _packed[j] == _packed[i]) ++j;
        const uint32_t c = _packed[i];
        _points.push_back(
            {double(c >> 16), double((c >> 8) & 0xFF), double(c & 0xFF), double(j - i)});
        i = j;
    }
    if (_points.size() <= kMaxPoints) return;
    // Too many to refine one by one: cells of 4 × 4 × 4 colours, at their means.
    std::vector<std::array<double, 4>> cells(size_t(64) * 64 * 64, {0, 0, 0, 0});
    for (const Point& p : _points) {
        // Six bits per channel: colour (200, 100, 50) falls in cell 50, 25, 12, index 50 << 12 |
        // 25 << 6 | 12 = 206412.
        auto& c = cells[(size_t(p.r) >> 2) << 12 | (size_t(p.g) >> 2) << 6 | (size_t(p.b) >> 2)];
        c[0] += p.r * p.w, c[1] += p.g * p.w, c[2] += p.b * p.w, c[3] += p.w;
    }
    _points.clear();
    // Keeps Palette from returning cell means as if they were the picture's own colours.
    _exact = false;
    for (const auto& c : cells)
        if (c[3] > 0) _points.push_back({c[0] / c[3], c[1] / c[3], c[2] / c[3], c[3]});
}

std::vector<Rgb> ColorQuantizer::Cut(int maxColors) const {
    Moments m;
    for (const Point& p : _points) {
        // Maps 0..255 to 1..32, leaving index 0 empty: 200 >> 3 is 25, stored at 26. The sums
        // below still use the full-precision colour, so box means are not limited to histogram
        // levels.
        const int ir = (int(p.r) >> 3) + 1, ig = (int(p.g) >> 3) + 1, ib = (int(p.b) >> 3) + 1;
        const size_t i = At(ir, ig, ib);
        m.w[i] += p.w;
        m.r[i] += p.r * p.w;
        m.g[i] += p.g * p.w;
        m.b[i] += p.b * p.w;
        m.sq[i] += (p.r * p.r + p.g * p.g + p.b * p.b) * p.w;
    }
    // Cumulative moments: each cell holds the sums of the box from the origin to it.
    for (auto* v : {&m.w, &m.r, &m.g, &m.b, &m.sq}) {
        auto& a = *v;
        // Runs upwards in place: the seven neighbours read here have lower indices and are already
        // cumulative.
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b)
                    a[At(r, g, b)] += a[At(r - 1, g, b)] + a[At(r, g - 1, b)] + a[At(r, g, b - 1)] -
                                      a[At(r - 1, g - 1, b)] - a[At(r - 1, g, b - 1)] -
                                      a[At(r, g - 1, b - 1)] + a[At(r - 1, g - 1, b - 1)];
    }
    std::vector<Box> boxes(1, Box{0, kSide - 1, 0, kSide - 1, 0, kSide - 1});
    std::vector<double> variance(1, Variance(boxes[0], m));
    while (int(boxes.size()) < maxColors) {
        // Split the box holding the most error.
        size_t next = 0;
        for (size_t i = 1; i < boxes.size(); ++i)
            if (variance[i] > variance[next]) next = i;
        // No box has error left to remove, so the palette may hold fewer than `maxColors` entries.
        if (variance[next] <= 0) break;
        Box other;
        if (!Split(boxes[next], other, m)) {
            // A box that cannot be cut must lose its error, or it would be picked again forever.
            variance[next] = 0;
            continue;
        }
        boxes.push_back(other);
        // A single cell counts as finished even when it holds several colours, because the
        // histogram cannot tell them apart.
        variance[next] = boxes[next].Volume() > 1 ? Variance(boxes[next], m) : 0;
        variance.push_back(other.Volume() > 1 ? Variance(other, m) : 0);
    }
    std::vector<Rgb> palette;
    for (const Box& b : boxes) {
        const Totals t = SumsOf(b, m);
        if (t.w <= 0) continue;
        palette.push_back({Channel(t.r / t.w), Channel(t.g / t.w), Channel(t.b / t.w)});
    }
    return palette;
}

void ColorQuantizer::Refine(std::vector<Rgb>& palette, int passes) const {
    for (int pass = 0; pass < passes && !palette.empty(); ++pass) {
        // Rebuilt on each pass, since the candidate lists hold only for the entry positions they
        // were computed from.
        const NearestColor nearest(palette);
        std::vector<std::array<double, 4>> sums(palette.size(), {0, 0, 0, 0});
        for (const Point& p : _points) {
            // The lookup takes whole levels, while the sums keep the fractional cell means.
            auto& s = sums[size_t(
                nearest.Find(int(std::lround(p.r)), int(std::lround(p.g)), int(std::lround(p.b))))];
            s[0] += p.r * p.w, s[1] += p.g * p.w, s[2] += p.b * p.w, s[3] += p.w;
        }
        bool moved = false;
        for (size_t i = 0; i < palette.size(); ++i) {
            if (sums[i][3] <= 0) continue;  // serves nothing: left where it is
            const Rgb c{Channel(sums[i][0] / sums[i][3]), Channel(sums[i][1] / sums[i][3]),
                        Channel(sums[i][2] / sums[i][3])};
            moved = moved || !(c == palette[i]);
            palette[i] = c;
        }
        // With no entry changed, another pass would assign the same points and give the same
        // means.
        if (!moved) break;
    }
}

std::vector<Rgb> ColorQuantizer::Palette(int maxColors, int refinePasses) {
    maxColors = std::clamp(maxColors, 1, 256);
    // Points are kept between calls, so asking for another palette size without a new Add skips
    // the counting.
    if (_points.empty()) Collect();
    if (_points.empty()) return {};
    std::vector<Rgb> palette;
    // The points are in ascending 0xRRGGBB order here, and so is the returned palette.
    if (_exact && _points.size() <= size_t(maxColors)) {
        for (const Point& p : _points)
            palette.push_back({Channel(p.r), Channel(p.g), Channel(p.b)});
        return palette;
    }
    palette = Cut(maxColors);
    Refine(palette, refinePasses);
    // Entries that ended on the same colour are one entry.
    std::vector<Rgb> unique;
    for (const Rgb& c : palette)
        if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);
    return unique;
}

// ---------------------------------------------------------------------------------------------

NearestColor::NearestColor(const std::vector<Rgb>& palette) : _palette(palette) {
    constexpr int kCells = 16, kWidth = 16;
    const size_t n = palette.size();
    _start.reserve(size_t(kCells) * kCells * kCells + 1);
    // Per axis and cell, each entry's least and greatest squared distance to the cell's span;
    // a cell's distances are the sums over its three spans.
    std::vector<int> least(size_t(3) * kCells * n), most(least.size());
    for (int axis = 0; axis < 3; ++axis)
        for (int cell = 0; cell < kCells; ++cell) {
            // Cell 2 spans 32..47. An entry at 20 is at least 12 and at most 27 away, storing 144
            // and 729; an entry at 40 lies inside, storing 0 and 64.
            const int lo = cell * kWidth, hi = lo + kWidth - 1;
            int* l = &least[(size_t(axis) * kCells + size_t(cell)) * n];
            int* m = &most[(size_t(axis) * kCells + size_t(cell)) * n];
            for (size_t i = 0; i < n; ++i) {
                const int c = axis == 0 ? palette[i].r : axis == 1 ? palette[i].g : palette[i].b;
                const int d = c < lo ? lo - c : c > hi ? c - hi : 0;
                const int far = std::max(c - lo, hi - c);
                l[i] = d * d;
                m[i] = far * far;
            }
        }
    std::vector<std::pair<int, int>> near;  // (least possible distance, entry)
    std::vector<int> cellLeast(n);
    for (int cr = 0; cr < kCells; ++cr)
        for (int cg = 0; cg < kCells; ++cg)
            for (int cb = 0; cb < kCells; ++cb) {
                const int* lr = &least[(0 * size_t(kCells) + size_t(cr)) * n];
                const int* lg = &least[(1 * size_t(kCells) + size_t(cg)) * n];
                const int* lb = &least[(2 * size_t(kCells) + size_t(cb)) * n];
                const int* mr = &most[(0 * size_t(kCells) + size_t(cr)) * n];
                const int* mg = &most[(1 * size_t(kCells) + size_t(cg)) * n];
                const int* mb = &most[(2 * size_t(kCells) + size_t(cb)) * n];
                int bound = INT_MAX;
                for (size_t i = 0; i < n; ++i) {
                    cellLeast[i] = lr[i] + lg[i] + lb[i];
                    bound = std::min(bound, mr[i] + mg[i] + mb[i]);
                }
                // Any entry farther than `bound` everywhere in the cell loses to the entry
                // whose farthest point is `bound`.
                near.clear();
                // The entry that set `bound` passes this test itself, so a cell has at least one
                // candidate when the palette is not empty.
                for (size_t i = 0; i < n; ++i)
                    if (cellLeast[i] <= bound) near.push_back({cellLeast[i], int(i)});
                std::sort(near.begin(), near.end());
                _start.push_back(uint32_t(_entries.size()));
                // Entries are stored in one byte, which limits the palette to 256 colours.
                for (const auto& e : near) _entries.push_back(uint8_t(e.second));
            }
    // The extra offset lets Find read the end of the last cell's list as it does for the others.
    _start.push_back(uint32_t(_entries.size()));
}

int NearestColor::Find(int r, int g, int b) const {
    // Channels must lie in 0..255, or the index leaves the grid. The order matches the
    // constructor's loops: (200, 100, 50) is cell 12, 6, 3, index 3171.
    const size_t cell = size_t(r >> 4) << 8 | size_t(g >> 4) << 4 | size_t(b >> 4);
    int best = 0, bestD = INT_MAX;
    for (uint32_t k = _start[cell], end = _start[cell + 1]; k < end; ++k) {
        const Rgb& c = _palette[_entries[k]];
        const int dr = r - c.r, dg = g - c.g, db = b - c.b;
        const int d = dr * dr + dg * dg + db * db;
        // On equal distances the earlier candidate stays, which is the one listed first for the
        // cell and not necessarily the lower palette index.
        if (d < bestD) {
            bestD = d;
            best = _entries[k];
        }
    }
    return best;
}

int NearestColor::Distance(int r, int g, int b) const {
    const Rgb& c = _palette[size_t(Find(r, g, b))];
    const int dr = r - c.r, dg = g - c.g, db = b - c.b;
    return dr * dr + dg * dg + db * db;
}

// ---------------------------------------------------------------------------------------------

void MapToPalette(const uint8_t* rgba, uint32_t width, uint32_t height,
                  const std::vector<Rgb>& palette, const NearestColor& nearest, float dither,
                  uint8_t transparentIndex, uint8_t* indices) {
    // Error in 1/16ths of a level, for this row and the next, with a pixel of margin each side.
    const int strength = int(std::lround(std::clamp(dither, 0.0f, 1.0f) * 16));
    // The most a pixel may be pushed: more would drag a colour across an edge.
    constexpr int kMaxPush = 20;
    // Pixel x uses slot x + 1, three values per slot, so writes to the left of the first pixel and
    // to the right of the last land in the margin.
    std::vector<int> rowA(size_t(width + 2) * 3, 0), rowB(rowA.size(), 0);
    std::vector<int>*cur = &rowA, *next = &rowB;
    for (uint32_t y = 0; y < height; ++y) {
        // After the swap this buffer still holds the errors of a row already drawn.
        std::fill(next->begin(), next->end(), 0);
        int* e = cur->data();
        int* n = next->data();
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            const uint8_t* p = rgba + i * 4;
            if (p[3] == 0) {
                indices[i] = transparentIndex;
                continue;
            }
            int v[3];
            for (int k = 0; k < 3; ++k) {
                // Stored error is in 1/256ths of a level, and adding 128 rounds to the nearest. At
                // full strength an error of 10 sends 10 * 16 * 7 = 1120 to the right, a push of 4
                // levels.
                const int push = std::clamp((e[(x + 1) * 3 + k] + 128) >> 8, -kMaxPush, kMaxPush);
                v[k] = std::clamp(int(p[k]) + push, 0, 255);
            }
            const int idx = nearest.Find(v[0], v[1], v[2]);
            indices[i] = uint8_t(idx);
            // Reached for any `dither` below 1/32, which rounds to strength 0; each pixel then
            // simply takes its nearest entry.
            if (strength == 0) continue;
            const Rgb& c = palette[size_t(idx)];
            // Measured from the pushed and clamped colour, so whatever the two clamps cut off is
            // dropped and does not build up along the row.
            const int q[3] = {v[0] - c.r, v[1] - c.g, v[2] - c.b};
            // Floyd–Steinberg weights, in 1/256ths: 7/16 right, 3/16, 5/16, 1/16 below. Error
            // passes only to pixels that are drawn.
            const bool right = x + 1 < width && rgba[(i + 1) * 4 + 3] != 0;
            const bool below = y + 1 < height;
            for (int k = 0; k < 3; ++k) {
                const int err = q[k] * strength;
                if (right) e[(x + 2) * 3 + k] += err * 7;
                if (below) {
                    const size_t d = i + width;
                    // The test on x also guards the alpha read, which has no margin: at x = 0 it
                    // would look at the last pixel of the current row.
                    if (x > 0 && rgba[(d - 1) * 4 + 3] != 0) n[x * 3 + k] += err * 3;
                    if (rgba[d * 4 + 3] != 0) n[(x + 1) * 3 + k] += err * 5;
                    if (x + 1 < width && rgba[(d + 1) * 4 + 3] != 0) n[(x + 2) * 3 + k] += err;
                }
            }
        }
        std::swap(cur, next);
    }
}

}  // namespace velk::media::gif
