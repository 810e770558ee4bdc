/*
 * Lists the wearable items and builds each one as a detached object with its own copy of the
 * skeleton and one skinned mesh. BuildItem picks a builder by kind; the builder places tubes and
 * ellipsoids around the skeleton's bind positions, scaled by the Style, and uses the item's
 * variant number to choose shape, colour and pattern. All builders end in Finish, which makes the
 * mesh first and adds blend shapes after it, because building the mesh renumbers the vertices. The
 * submesh number given to each shape must match the position of its material in the list handed to
 * Finish.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "Content.h"
#include "velk/core/GameObject.h"
#include "velk/render/Renderer.h"

namespace velk::content {
namespace {
constexpr float kPi = 3.14159265f;

// The number is padded to two digits: prefix "hairF01_" with 3 gives "hairF01_03". Text beyond 63
// characters would be cut off.
std::string Num(const char* prefix, int i) {
    char b[64];
    std::snprintf(b, sizeof b, "%s%02d", prefix, i);
    return b;
}

glm::vec4 Palette(int i) {
    static const glm::vec4 p[] = {
        {0.93f, 0.33f, 0.38f, 1}, {0.25f, 0.47f, 0.85f, 1}, {0.98f, 0.80f, 0.30f, 1},
        {0.30f, 0.70f, 0.50f, 1}, {0.62f, 0.42f, 0.82f, 1}, {0.97f, 0.97f, 0.95f, 1},
        {0.20f, 0.22f, 0.28f, 1}, {0.98f, 0.58f, 0.25f, 1}, {0.45f, 0.78f, 0.90f, 1},
        {0.90f, 0.55f, 0.70f, 1}, {0.55f, 0.36f, 0.25f, 1}, {0.70f, 0.72f, 0.75f, 1}};
    // Wraps around after the twelve entries, so callers can pass any non-negative product of a
    // variant number.
    return p[static_cast<size_t>(i) % (sizeof p / sizeof p[0])];
}

// Hair shades: styles repeat across the numbered items, so every round of a repeat gets its
// own shade (the style's colour, a dark brown, a blond).
glm::vec4 HairTone(glm::vec4 base, int round) {
    // Callers pass the variant divided by their number of styles: male hair has six, so variants
    // 1, 7 and 13 are the same cut in rounds 0, 1 and 2. Past round 2 the shades start again.
    switch (round % 3) {
        case 1:
            return glm::vec4(glm::vec3(base) * 0.55f, 1);
        case 2:
            return glm::vec4(glm::mix(glm::vec3(base), glm::vec3(0.98f, 0.88f, 0.55f), 0.6f), 1);
        default:
            return base;
    }
}

// Keeps the order of the names. The result is the candidate list for vertices: skin weights go
// only to bones named here, however near another bone may be.
std::vector<int> Bones(const Skeleton& s, std::initializer_list<std::string> names) {
    std::vector<int> out;
    for (const auto& n : names) out.push_back(s.Find(n));
    return out;
}

std::shared_ptr<Material> Mat(const std::string& name, glm::vec4 color,
                              std::shared_ptr<Texture> tex,
                              const std::string& shader = "Standard") {
    // The colour and the texture are set separately: builders with a coloured pattern pass white
    // here, while hair, soles and frames put their colour in the material.
    auto m = Material::Create(shader);
    m->set_name(name);
    m->set_color(color);
    if (tex) m->set_mainTexture(std::move(tex));
    return m;
}

// Bind position of a bone's head. The index is used unchecked, so the name must exist in the
// skeleton.
glm::vec3 Head(const Skeleton& s, const char* n) {
    return s.bones[static_cast<size_t>(s.Find(n))].head;
}

// Torso shell from `bottom` to the neck, slightly larger than the body.
void TorsoShell(MeshBuilder& b, const Skeleton& s, const Style& st, float bottom, float grow) {
    // H scales heights, sw the widths from the waist up and hw the widths at the hips. Depths and
    // the neck ring are not scaled by them.
    const float H = st.height, sw = st.shoulders, hw = st.hips;
    std::vector<Ring> rings;
    auto add = [&](float y, float rx, float rz, float z = 0) {
        // Below the waist the hem flares a little so it sits over a waistband.
        float hem = y < 0.95f * H ? 0.012f : 0.0f;
        // Rings below the requested bottom are left out; the small tolerance keeps one that lies
        // exactly on it despite rounding.
        if (y >= bottom - 1e-4f) rings.push_back({{0, y, z}, rx + grow + hem, rz + grow + hem});
    };
    add(0.74f * H, 0.122f * hw, 0.085f);
    add(0.80f * H, 0.13f * hw, 0.09f);
    add(0.90f * H, (st.male ? 0.112f : 0.102f) * sw, 0.08f);
    add(1.00f * H, 0.12f * sw, st.male ? 0.088f : 0.105f, st.male ? 0.004f : 0.016f);
    add(1.08f * H, 0.13f * sw, st.male ? 0.086f : 0.095f, st.male ? 0.002f : 0.01f);
    add(1.135f * H, 0.122f * sw, 0.074f);
    // The neck ring is added without the bottom test, so the list is never empty when front() is
    // read below.
    rings.push_back({{0, 1.168f * H, 0}, 0.056f + grow, 0.05f + grow});
    // Extends the shell straight down to the exact bottom. With bottom at 0.785 H the ring at 0.74
    // H is dropped, 0.80 H becomes the first, and a copy of its radii is placed at 0.785 H.
    if (rings.front().center.y > bottom + 1e-3f)
        rings.insert(rings.begin(), {{0, bottom, 0}, rings.front().rx, rings.front().rz});
    AddTube(b, 0, rings, 24, kTorso, Bones(s, {"Hips", "Spine", "Chest", "Neck"}), false, false);
}

// The length works in steps rather than as a smooth scale: up to 0.5 the sleeve ends halfway down
// the upper arm, up to 0.9 at the elbow, and above that at 85% of the forearm.
void Sleeves(MeshBuilder& b, const Skeleton& s, const Style& st, float length, float grow) {
    for (std::string l : {"Left", "Right"}) {
        glm::vec3 ua = Head(s, (l + "UpperArm").c_str()), la = Head(s, (l + "LowerArm").c_str()),
                  hd = Head(s, (l + "Hand").c_str());
        float m = st.male ? 1.1f : 1.0f;
        // The first ring is moved 0.022 towards the body's midline and slightly up, so the open
        // end of the sleeve is buried in the torso shell. The sign test makes this work for both
        // arms.
        std::vector<Ring> r = {{ua + glm::vec3(ua.x < 0 ? 0.022f : -0.022f, 0.02f, 0),
                                0.054f * m + grow, 0.052f * m + grow},
                               {glm::mix(ua, la, 0.5f), 0.039f * m + grow, 0.041f * m + grow}};
        if (length > 0.5f) {
            r.push_back({la, 0.034f * m + grow, 0.035f * m + grow});
            if (length > 0.9f)
                r.push_back({glm::mix(la, hd, 0.85f), 0.028f * m + grow, 0.026f * m + grow});
        }
        AddTube(b, 0, r, 14, kArm,
                Bones(s, {"Chest", l + "Shoulder", l + "UpperArm", l + "LowerArm", l + "Hand"}),
                false, false);
    }
}

// Rings are added from the hip downwards for as long as bottomY lies below them. The flare applies
// only from the calf down: half of it there and all of it at the ankle.
void Legs(MeshBuilder& b, const Skeleton& s, const Style& st, float bottomY, float grow,
          float flare = 0) {
    for (std::string l : {"Left", "Right"}) {
        glm::vec3 ul = Head(s, (l + "UpperLeg").c_str()), ll = Head(s, (l + "LowerLeg").c_str()),
                  ft = Head(s, (l + "Foot").c_str());
        // Starts a little above the hip joint so that the open top of the leg sits inside the
        // pelvis tube.
        std::vector<Ring> r = {{ul + glm::vec3(0, 0.03f, 0), 0.07f * st.hips + grow, 0.072f + grow},
                               {glm::mix(ul, ll, 0.5f), 0.058f * st.hips + grow, 0.06f + grow}};
        // For shorts ending above the knee, neither this ring nor the calf ring is added, and the
        // hem below closes the list.
        if (bottomY < ll.y) r.push_back({ll, 0.046f + grow, 0.048f + grow});
        if (bottomY < ll.y - 0.1f)
            r.push_back({glm::mix(ll, ft, 0.45f), 0.044f + grow + flare * 0.5f,
                         0.047f + grow + flare * 0.5f});
        if (bottomY < ft.y + 0.05f)
            r.push_back(
                {ft + glm::vec3(0, 0.025f, 0), 0.038f + grow + flare, 0.04f + grow + flare});
        else
            r.push_back(
                {glm::mix(ul, ll, (ul.y - bottomY) / (ul.y - ll.y)), 0.052f + grow, 0.054f + grow});
        AddTube(b, 0, r, 16, kLeg, Bones(s, {"Hips", l + "UpperLeg", l + "LowerLeg", l + "Foot"}),
                false, false);
    }
}

void Skirt(MeshBuilder& b, const Skeleton& s, const Style& st, float top, float bottom,
           float flare) {
    const float hw = st.hips;
    std::vector<Ring> r;
    const int n = 6;
    for (int k = 0; k <= n; ++k) {
        float t = static_cast<float>(k) / n;
        float y = top + (bottom - top) * t;
        // The flare grows with the square of t, so the skirt hugs the hips and opens towards the
        // hem: a flare of 0.12 adds 0.03 halfway down and 0.12 at the bottom. Depth gets 80% of
        // it.
        float rx = (0.125f * hw + 0.014f) + flare * t * t + 0.01f * t;
        float rz = 0.095f + flare * 0.8f * t * t;
        r.push_back({{0, y, 0.0f}, rx, rz});
    }
    // Both upper legs are candidates, so the cloth between them can follow either thigh.
    AddTube(b, 0, r, 28, kMisc, Bones(s, {"Hips", "Spine", "LeftUpperLeg", "RightUpperLeg"}), false,
            false);
}

void HairCap(MeshBuilder& b, const Skeleton& s, const HeadFrame& h, float front, float side,
             float back, float grow, float volume) {
    // Decides by direction from the head's centre. Azimuth 0 is the face (+z) and 180 the back of
    // the head; taking its absolute value makes the hairline symmetric.
    auto keep = [&](glm::vec3 d) {
        // Rounding can push d.y just past 1, where asin has no result, hence the clamp.
        float az = std::fabs(std::atan2(d.x, d.z) * 180.0f / kPi),
              el = std::asin(std::clamp(d.y, -1.0f, 1.0f)) * 180.0f / kPi;
        // Lowest elevation that still has hair: constant to 40 degrees, then blended to the side
        // value at 100 and the back value at 180. With front 30 and side 2, azimuth 70 gives 30 -
        // 28 * 30 / 60 = 16 degrees.
        float line = az < 40    ? front
                     : az < 100 ? front + (side - front) * (az - 40) / 60
                                : side + (back - side) * (az - 100) / 80;
        return el >= line;
    };
    // Volume raises the cap more than it widens it, and the centre moves up and back with it, so
    // the extra hair gathers on the crown rather than over the face.
    glm::vec3 radii = h.radii * glm::vec3(1.0f + volume, 1.0f + volume * 1.4f, 1.0f + volume);
    AddEllipsoid(b, 0, h.center + glm::vec3(0, volume * 0.05f, -volume * 0.04f), radii, 30, 40,
                 kHead, Bones(s, {"Head"}), glm::mat3(1.0f), keep, grow);
}

// Expects one material per submesh, in submesh order. Changes b: after BuildMesh it holds only the
// vertices in use.
std::shared_ptr<GameObject> Finish(const ItemSpec& it, const Skeleton& s, MeshBuilder& b,
                                   std::vector<std::shared_ptr<Material>> mats, bool bodyShapes,
                                   bool heel, const std::function<void(Mesh&)>& extra = nullptr) {
    auto owner = GameObject::CreateDetached(it.name);
    // The bone objects must come in the skeleton's order, because the mesh's weights refer to
    // bones by that index and set_bones gets them in the same sequence.
    auto bones = AddSkeletonObjects(owner.get(), s);
    // Must run before the two steps below. Both work out one offset per vertex from b, and only
    // after compaction do b's vertices match those of the mesh.
    auto mesh = BuildMesh(it.name, b, s);
    if (bodyShapes) AddBodyShapes(*mesh, b, s, "cloth", heel);
    if (extra) extra(*mesh);
    // The mesh object hangs under the owner, so the returned pointer is what the caller has to
    // keep.
    auto* go = GameObject::Create(it.name + "_mesh", owner->transform());
    auto* r = go->AddComponent<SkinnedMeshRenderer>();
    r->set_sharedMesh(mesh);
    r->set_sharedMaterials(std::move(mats));
    std::vector<Transform*> t;
    for (auto* bone : bones) t.push_back(bone->transform());
    r->set_bones(t);
    // Takes the skeleton's first bone as the root, so the skeleton cannot be empty.
    r->set_rootBone(bones[0]->transform());
    return owner;
}

std::shared_ptr<GameObject> BuildHair(const ItemSpec& it, const Style& st, const Skeleton& s) {
    const HeadFrame h = MakeHeadFrame(s, st);
    MeshBuilder b;
    const int v = it.variant;
    auto head = Bones(s, {"Head", "Neck", "Chest"});
    if (!it.male) {
        // Female styles: long, bob, ponytail, bun, pixie, twin tails; with or without bangs.
        static const int kStyle[12] = {0, 0, 1, 2, 3, 4, 0, 5, 1, 2, 3, 0};
        static const bool kBangs[12] = {true, false, true,  false, true, false,
                                        true, true,  false, true,  true, false};
        int style = kStyle[v % 12];
        bool bangs = kBangs[v % 12];
        // Elevations in degrees for HairCap: bangs bring the front line down from 33 to 21, and
        // the pixie cut (style 4) ends higher at the sides and back. That style adds nothing
        // beyond the cap.
        float front = bangs ? 21.0f : 33.0f;
        float side = style == 4 ? 5.0f : -12.0f;
        float back = style == 4 ? -30.0f : -50.0f;
        HairCap(b, s, h, front, side, back, 0.012f, 0.06f);
        if (style == 0 || style == 1) {  // long hair or a bob falling behind
            // Height at which the hair ends, so the bob's larger factor makes it the shorter one.
            float bottom = style == 0 ? 1.00f * st.height : 1.22f * st.height;
            std::vector<Ring> r;
            const int n = 6;
            for (int k = 0; k <= n; ++k) {
                float t = static_cast<float>(k) / n;
                float y = h.center.y + 0.02f + (bottom - h.center.y - 0.02f) * t;
                // Odd variants get a slight ripple in width down the length.
                float wave = v % 2 ? 0.006f * std::sin(t * 9.0f) : 0.0f;
                r.push_back({{0, y, -0.03f - 0.05f * t},
                             h.radii.x * (1.08f - 0.05f * t) + wave,
                             h.radii.z * (0.95f - 0.55f * t)});
            }
            // The top stays open because it is hidden inside the cap; only the lower end is
            // closed.
            AddTube(b, 0, r, 24, kHead, head, false, true);
        } else if (style == 2) {  // ponytail
            glm::vec3 c = h.Surface(180, 10, 0.03f);
            AddEllipsoid(b, 0, c + glm::vec3(0, -0.09f, -0.03f), {0.04f, 0.11f, 0.045f}, 10, 12,
                         kHead, head,
                         glm::mat3(glm::rotate(glm::mat4(1.0f), -0.35f, glm::vec3(1, 0, 0))));
            AddEllipsoid(b, 0, c, {0.022f, 0.022f, 0.022f}, 6, 8, kHead, head);
        } else if (style == 3) {  // bun
            AddEllipsoid(b, 0, h.Surface(180, 55, 0.035f), {0.052f, 0.05f, 0.052f}, 10, 14, kHead,
                         head);
        } else if (style == 5) {  // twin tails
            for (int sd = -1; sd <= 1; sd += 2)
                AddEllipsoid(b, 0, h.Surface(sd * 100.0f, -15, 0.03f) + glm::vec3(0, -0.05f, 0),
                             {0.035f, 0.09f, 0.04f}, 10, 12, kHead, head);
        }
    } else {
        // Male styles: crop, spikes, quiff, curly top, longer cut, buzz.
        int style = v % 6;
        float front = style == 4 ? 24.0f : 30.0f;
        float vol = style == 5 ? 0.015f : style == 3 ? 0.07f : 0.045f;
        HairCap(b, s, h, front, style == 4 ? -10.0f : 2.0f, style == 4 ? -45.0f : -30.0f, 0.008f,
                vol);
        if (style == 1) {
            for (int k = 0; k < 9; ++k) {
                // Nine spikes from -60 to 60 degrees. The cosine in the next step varies their
                // height between 40 and 56 degrees so they do not stand in a row.
                float az = -60.0f + 15.0f * static_cast<float>(k);
                glm::vec3 base = h.Surface(az, 48 + 8 * std::cos(static_cast<float>(k)), 0.01f);
                glm::vec3 dir = glm::normalize(base - h.center + glm::vec3(0, 0.06f, 0.02f));
                // A tube that shrinks from 0.02 to 0.003 makes the spike; its open base sits at
                // the hair's surface.
                AddTube(b, 0, {{base, 0.02f, 0.02f}, {base + dir * 0.05f, 0.003f, 0.003f}}, 8,
                        kHead, head, false, false);
            }
        } else if (style == 2) {
            AddEllipsoid(b, 0, h.Surface(0, 42, 0.02f), {0.07f, 0.035f, 0.04f}, 8, 12, kHead, head);
        } else if (style == 3) {
            // Two rows of seven curls: k % 7 spreads them from -80 to 80 degrees, and the
            // whole-number division k / 7 lifts the second row from 30 to 48 degrees.
            for (int k = 0; k < 14; ++k)
                AddEllipsoid(b, 0,
                             h.Surface(-80.0f + 160.0f * static_cast<float>(k % 7) / 6.0f,
                                       30.0f + 18.0f * static_cast<float>(k / 7), 0.012f),
                             glm::vec3(0.03f), 6, 8, kHead, head);
        }
    }
    auto mat = Mat("hair", HairTone(st.hair, v / 6), HairTexture());
    return Finish(it, s, b, {mat}, false, false);
}

std::shared_ptr<GameObject> BuildTop(const ItemSpec& it, const Style& st, const Skeleton& s) {
    MeshBuilder b;
    const int v = it.variant;
    const bool dress = it.kind == ItemKind::Dress;
    // Suits and the smile print are fixed numbers per sex; they override the sleeve, colour and
    // pattern rules that the other variants follow.
    const bool suit = (it.male && v == 6) || (!it.male && v == 7);
    const bool smile = (it.male && v == 9) || (!it.male && v == 10);
    // The suit test belongs to the first condition, so male variant 6 gets full sleeves although 6
    // % 4 is 2.
    float sleeve = suit || v % 4 == 3 ? 1.0f : v % 4 == 1 ? 0.6f : 0.3f;
    // Worn over the trousers: a little wider than their waistband.
    TorsoShell(b, s, st, dress ? 0.88f * st.height : 0.785f * st.height, 0.02f);
    Sleeves(b, s, st, sleeve, 0.009f);
    // Starts at 0.91 H while the dress's shell ends at 0.88 H, so the two overlap and leave no gap
    // at the waist.
    if (dress) Skirt(b, s, st, 0.91f * st.height, 0.42f * st.height, 0.11f);
    // 5 shares no factor with the palette's 12 entries, so twelve variants in a row get twelve
    // different colours: for women 1, 2 and 3 give entries 8, 1 and 6.
    glm::vec4 a = suit ? glm::vec4(0.18f, 0.2f, 0.28f, 1) : Palette(v * 5 + (it.male ? 1 : 3));
    glm::vec4 c2 = smile ? glm::vec4(0.99f, 0.86f, 0.2f, 1) : glm::mix(a, glm::vec4(1.0f), 0.55f);
    int pattern = smile ? 5 : suit ? 0 : v % 5;
    auto tex =
        PatternTexture(pattern, smile ? glm::vec4(0.98f, 0.98f, 0.98f, 1) : a, c2, TextureSide(64));
    // White, because the texture already holds the colours and the material colour would tint
    // them.
    auto mat = Mat(dress ? "dress" : "top", glm::vec4(1.0f), tex);
    return Finish(it, s, b, {mat}, true, false);
}

std::shared_ptr<GameObject> BuildPants(const ItemSpec& it, const Style& st, const Skeleton& s) {
    MeshBuilder b;
    const int v = it.variant;
    const float H = st.height;
    // Female: skirts, leggings, jeans, trousers. Male: jeans, trousers, shorts, suit.
    bool skirt = !it.male && (v == 5 || v == 13 || v == 17 || v == 18);
    bool legging = !it.male && (v == 4 || v == 7 || v == 9 || v == 11);
    bool shorts = it.male ? v == 4 : v == 2;
    bool suit = it.male && (v == 5 || v == 6 || v == 8 || v == 11);
    bool jeans = it.male ? (v == 1 || v == 3 || v == 9)
                         : (v == 1 || v == 3 || v == 8 || v == 10 || v == 14 || v == 15);
    // Leggings lie closest to the skin. The value also has to stay below the 0.02 that tops use,
    // or the waistband would show through them.
    float grow = legging ? 0.004f : 0.012f;
    glm::vec4 color = jeans     ? glm::vec4(0.28f, 0.40f, 0.65f, 1)
                      : suit    ? glm::vec4(0.16f, 0.17f, 0.22f, 1)
                      : legging ? glm::vec4(0.12f, 0.12f, 0.14f, 1)
                                : Palette(v * 7 + 2) * glm::vec4(0.85f, 0.85f, 0.85f, 1);
    // Jeans, suits and leggings of different numbers differ in shade.
    if (jeans || suit || legging)
        color = glm::vec4(glm::vec3(color) * (0.96f + 0.04f * static_cast<float>(v % 10)), 1);
    if (skirt) {
        Skirt(b, s, st, 0.93f * H,
              (v == 17   ? 0.36f
               : v == 13 ? 0.62f
                         : 0.50f) *
                  H,
              v == 18 ? 0.12f : 0.07f);
    } else {
        // From the waist down to the crotch. The waist stays open and the lower end is capped,
        // which closes the gap between the two legs.
        std::vector<Ring> pelvis = {{{0, 0.88f * H, 0}, 0.108f * st.hips + grow, 0.08f + grow},
                                    {{0, 0.84f * H, 0}, 0.128f * st.hips + grow, 0.09f + grow},
                                    {{0, 0.75f * H, 0}, 0.124f * st.hips + grow, 0.086f + grow},
                                    {{0, 0.69f * H, 0}, 0.1f * st.hips + grow, 0.07f + grow}};
        AddTube(b, 0, pelvis, 24, kTorso,
                Bones(s, {"Hips", "Spine", "LeftUpperLeg", "RightUpperLeg"}), false, true);
        // Full-length legs ask for 0.09 H, shorts for 0.55 H. Every third variant flares by 0.01
        // at the ankle.
        Legs(b, s, st, shorts ? 0.55f * H : 0.09f * H, grow, v % 3 == 2 ? 0.01f : 0.0f);
    }
    auto tex = PatternTexture(jeans || suit || legging ? 0
                              : v % 2                  ? 3
                                                       : 0,
                              color, color * glm::vec4(0.8f, 0.8f, 0.8f, 1), TextureSide(32));
    // Pants are the only items that pass true for heel, which Finish hands on to AddBodyShapes.
    return Finish(it, s, b, {Mat(skirt ? "skirt" : "pants", glm::vec4(1.0f), tex)}, true, true);
}

std::shared_ptr<GameObject> BuildShoes(const ItemSpec& it, const Style& st, const Skeleton& s) {
    (void)st;
    MeshBuilder upper, sole;
    const int v = it.variant;
    const bool heels = it.kind == ItemKind::Heels;
    // Boots add a shaft from the ankle up, weighted to the foot and the lower leg only.
    const bool boots = !heels && v % 4 == 3;
    MeshBuilder b;
    for (std::string l : {"Left", "Right"}) {
        glm::vec3 ft = Head(s, (l + "Foot").c_str());
        auto bones = Bones(s, {l + "Foot", l + "Toes", l + "LowerLeg"});
        // Marks where this foot's vertices begin. The heel step below moves from here on, so the
        // left shoe is not lifted a second time while the right one is made.
        size_t startUpper = b.size();
        AddEllipsoid(b, 0, {ft.x, 0.045f, 0.042f}, {0.043f, 0.04f, heels ? 0.086f : 0.092f}, 10, 14,
                     kFoot, bones);
        if (boots)
            AddTube(b, 0,
                    {{ft + glm::vec3(0, 0.01f, 0), 0.042f, 0.046f},
                     {ft + glm::vec3(0, 0.16f, 0.005f), 0.05f, 0.052f}},
                    14, kFoot, Bones(s, {l + "Foot", l + "LowerLeg"}), false, false);
        size_t startSole = b.size();
        // Submesh 1 holds the sole and the heel block, submesh 0 the upper; the two materials at
        // the end are passed in that order.
        AddEllipsoid(b, 1, {ft.x, 0.012f, 0.045f}, {0.046f, 0.012f, 0.1f}, 6, 14, kFoot, bones);
        if (heels) {
            // Modelled standing on the heel: the heel block sits under the raised heel.
            for (size_t i = startUpper; i < b.size(); ++i)
                b.pos[i] += HeelDelta(s, b.pos[i], kFoot);
            // The block's top is a point at the back of the sole, raised by the same HeelDelta as
            // the shoe, so the two meet. The block is added after the loop because it is already
            // in its final place.
            glm::vec3 heelTop = glm::vec3(ft.x, 0.012f, -0.03f) +
                                HeelDelta(s, glm::vec3(ft.x, 0.012f, -0.03f), kFoot);
            AddTube(b, 1,
                    {{heelTop, 0.012f, 0.014f}, {glm::vec3(ft.x, 0.004f, -0.028f), 0.007f, 0.008f}},
                    8, kFoot, Bones(s, {l + "Foot"}), false, true);
        }
        (void)startSole;
    }
    glm::vec4 color =
        heels ? glm::vec4(0.75f, 0.1f, 0.2f, 1) : Palette(v * 3 + v / 4 + (it.male ? 6 : 0));
    glm::vec4 soleColor =
        v % 2 ? glm::vec4(0.95f, 0.95f, 0.93f, 1) : glm::vec4(0.2f, 0.18f, 0.17f, 1);
    auto up = Mat("shoe", glm::vec4(1.0f),
                  PatternTexture(v % 3 == 1 ? 1 : 0, color, glm::mix(color, glm::vec4(1.0f), 0.6f),
                                 TextureSide(16)));
    auto so = Mat("sole", soleColor, SolidTexture(glm::vec4(1.0f)));
    return Finish(it, s, b, {up, so}, false, false);
}

std::shared_ptr<GameObject> BuildBeard(const ItemSpec& it, const Style& st, const Skeleton& s) {
    const HeadFrame h = MakeHeadFrame(s, st);
    MeshBuilder b;
    const int v = it.variant % 4;  // full beard, goatee, moustache, chin strap
    // Chooses the part of a head-sized shell that carries hair, by azimuth and elevation in
    // degrees. The grid is finer than the hair cap's, since whole cells are dropped and these
    // outlines are small.
    auto keep = [&](glm::vec3 d) {
        float az = std::atan2(d.x, d.z) * 180.0f / kPi,
              el = std::asin(std::clamp(d.y, -1.0f, 1.0f)) * 180.0f / kPi;
        // Height of the mouth line: -27 degrees in the middle, rising with the square of the
        // azimuth to -24.4 at 13 degrees and level beyond that.
        float mouth = -27.0f + 2.6f * std::pow(std::clamp(az / 13.0f, -1.0f, 1.0f), 2.0f);
        bool nearMouth = std::fabs(az) < 16 && el > mouth - 3.5f && el < mouth + 2.0f;
        switch (v) {
            case 0:
                // Covers cheeks and chin, leaves a gap around the lips, and keeps the front 60
                // degrees on each side below -16.
                return std::fabs(az) < 85 && el < -12 && el > -75 && !nearMouth &&
                       !(std::fabs(az) < 60 && el > -16);
            case 1:
                return std::fabs(az) < 20 && el < mouth - 4.0f && el > -62;
            case 2:
                // At the middle this is the strip between -25 and -17 degrees.
                return std::fabs(az) < 20 && el > mouth + 2.0f && el < -17;
            default:
                return std::fabs(az) < 80 && el < -35 && el > -70;
        }
    };
    // The shell offset lifts the hair off the skin, a little less for the moustache.
    AddEllipsoid(b, 0, h.center, h.radii * glm::vec3(1.0f, 1.0f, 1.0f), 40, 56, kHead,
                 Bones(s, {"Head"}), glm::mat3(1.0f), keep, v == 2 ? 0.006f : 0.008f);
    // Follows the mouth: the same mouth, jaw and tongue shapes as the head, by identifier.
    auto extra = [&](Mesh& mesh) {
        struct V {
            float open, wide, pucker;
        };
        // One row per entry of VisemeNames, in the same order; the row number also makes the
        // identifier, so moving a row changes which shape it drives.
        const V vis[14] = {{0.9f, 0.2f, 0},      {0, -0.1f, 0.15f},   {0.4f, 0.2f, 0},
                           {0.15f, 0.1f, 0},     {0.3f, 0.6f, 0},     {0.35f, 0.5f, 0},
                           {0.25f, -0.2f, 0.6f}, {0.35f, 0.1f, 0},    {0, -0.1f, 0.2f},
                           {0.6f, -0.4f, 0.5f},  {0.3f, -0.6f, 0.9f}, {0.3f, -0.3f, 0.4f},
                           {0.25f, 0.3f, 0},     {0.45f, 0, 0.2f}};
        const auto& vn = VisemeNames();
        auto add = [&](const std::string& nm, float o, float w, float p) {
            std::vector<glm::vec3> d(b.size());
            // Offsets come from MouthDelta at the beard's own vertices, so the hair needs no link
            // to the head mesh.
            for (size_t i = 0; i < b.size(); ++i) d[i] = MouthDelta(h, b.pos[i], o, w, p);
            if (std::all_of(d.begin(), d.end(),
                            [](const glm::vec3& x) { return x == glm::vec3(0.0f); }))
                d[0] = glm::vec3(0.0f);
            mesh.AddBlendShapeFrame(nm, d);
        };
        for (int k = 0; k < 14; ++k) {
            char nm[64];
            // k = 0 gives "beard.bs1001_mouth_" followed by the first viseme name, and k = 13
            // gives bs1014.
            std::snprintf(nm, sizeof nm, "beard.bs%04d_mouth_%s", 1001 + k,
                          vn[static_cast<size_t>(k)].c_str());
            add(nm, vis[k].open, vis[k].wide, vis[k].pucker);
        }
        add("beard.bs1017_jaw_open", 1, 0, 0);
        add("beard.bs1018_tongue_out", 0.5f, 0, 0.4f);
    };
    // Four beard styles, so every fourth variant moves on to the next tone: 1, 5 and 9 are goatees
    // in three shades. The beard is 20% darker than the hair.
    auto mat = Mat("beard", HairTone(st.hair, it.variant / 4) * glm::vec4(0.8f, 0.8f, 0.8f, 1),
                   HairTexture());
    return Finish(it, s, b, {mat}, false, false, extra);
}

std::shared_ptr<GameObject> BuildGlasses(const ItemSpec& it, const Style& st, const Skeleton& s) {
    const HeadFrame h = MakeHeadFrame(s, st);
    MeshBuilder b;
    const int v = it.variant;
    const int shape = v % 4;  // round, square, cat-eye, aviator
    const bool sun = v == 5 || v == 7;
    auto head = Bones(s, {"Head"});
    // Both lenses take height and depth from the left eye and mirror only x, so the frame is level
    // and symmetric.
    const float zFront = Head(s, "LeftEye").z + 0.048f;
    for (int sd = -1; sd <= 1; sd += 2) {
        glm::vec3 c(sd * 0.05f, Head(s, "LeftEye").y + 0.002f, zFront);
        const int n = 28;
        std::vector<Ring> ring;
        std::vector<glm::vec3> pts;
        // Runs to n inclusive: the last ring falls on the first, which closes the loop without
        // caps.
        for (int k = 0; k <= n; ++k) {
            float a = 2 * kPi * static_cast<float>(k) / n;
            float x = std::cos(a), y = std::sin(a);
            float rx = 0.036f, ry = 0.028f;
            if (shape == 1) {  // squarish
                float p = 4.0f;
                // The root pushes the circle towards a square: at 45 degrees 0.707 becomes 0.841,
                // while the points on the axes stay at 1. The sign is lost in fabs and put back
                // afterwards.
                float sx = std::pow(std::fabs(x), 2.0f / p) * (x < 0 ? -1.0f : 1.0f),
                      sy = std::pow(std::fabs(y), 2.0f / p) * (y < 0 ? -1.0f : 1.0f);
                x = sx, y = sy;
            } else if (shape == 2) {
                // Raises only the upper outer quarter; x * sd is positive on the side away from
                // the nose. At 45 degrees it adds 0.008 * 0.5 = 0.004.
                ry = 0.024f +
                     0.008f * std::max(0.0f, x * static_cast<float>(sd)) * std::max(0.0f, y);
            } else if (shape == 3) {
                // Deepens the lower half, from 0.03 at the sides to 0.036 at the lowest point.
                ry = 0.03f + 0.006f * std::max(0.0f, -y);
            } else {
                rx = ry = 0.031f;
            }
            // The x * x term bends the left and right edges back by up to 0.004.
            glm::vec3 p = c + glm::vec3(x * rx, y * ry, -0.004f * x * x);
            pts.push_back(p);
            ring.push_back({p, v % 3 == 0 ? 0.0035f : 0.0025f, v % 3 == 0 ? 0.0035f : 0.0025f});
        }
        AddTube(b, 0, ring, 6, kHead, head, false, false);
        // Lens.
        AddEllipsoid(b, 1, c + glm::vec3(0, 0, -0.002f),
                     {0.033f, shape == 0 ? 0.029f : 0.026f, 0.002f}, 6, 16, kHead, head);
        // Temple arm from the outer edge back to the ear.
        glm::vec3 outer = c + glm::vec3(sd * 0.037f, 0.004f, -0.002f);
        // Just outside the head's widest point. The middle ring of the arm is pushed out by
        // another 0.01 so the arm bows around the temple.
        glm::vec3 ear = h.center + glm::vec3(sd * (h.radii.x + 0.004f), 0.002f, -0.01f);
        AddTube(b, 0,
                {{outer, 0.0025f, 0.003f},
                 {glm::mix(outer, ear, 0.5f) + glm::vec3(sd * 0.01f, 0, 0), 0.0025f, 0.003f},
                 {ear, 0.0025f, 0.003f}},
                6, kHead, head, false, true);
    }
    AddTube(b, 0,
            {{glm::vec3(-0.015f, Head(s, "LeftEye").y + 0.008f, zFront), 0.0025f, 0.0025f},
             {glm::vec3(0, Head(s, "LeftEye").y + 0.012f, zFront + 0.002f), 0.0025f, 0.0025f},
             {glm::vec3(0.015f, Head(s, "LeftEye").y + 0.008f, zFront), 0.0025f, 0.0025f}},
            6, kHead, head, false, false);
    glm::vec4 frame = v % 3 == 1   ? glm::vec4(0.8f, 0.65f, 0.3f, 1)
                      : v % 3 == 2 ? Palette(v + 4)
                                   : glm::vec4(0.1f, 0.1f, 0.12f, 1);
    auto fm = Mat("frame", frame, SolidTexture(glm::vec4(1.0f)));
    // The lens needs the transparent shader for its alpha to show: 0.8 for sunglasses, 0.22 for
    // clear ones. Without a texture Mat sets none.
    auto lens = Mat(
        "lens", sun ? glm::vec4(0.08f, 0.08f, 0.12f, 0.8f) : glm::vec4(0.85f, 0.92f, 1.0f, 0.22f),
        nullptr, "Transparent/Diffuse");
    return Finish(it, s, b, {fm, lens}, false, false);
}

}  // namespace

// The names identify the items and the number in a name is its variant, so a new number changes
// the look as well. Gaps in the ranges are deliberate in the lists: there is no pantsF01_06, and
// number 6 of the female shirts is the dress.
std::vector<ItemSpec> AllItems() {
    std::vector<ItemSpec> out;
    auto add = [&](std::string name, ItemKind k, bool male, int variant) {
        out.push_back({name, k, male, variant, false});
    };
    add("hairF0101", ItemKind::Hair, false, 0);
    for (int i = 1; i <= 11; ++i) add(Num("hairF01_", i), ItemKind::Hair, false, i);
    add("hairM0101", ItemKind::Hair, true, 0);
    for (int i = 1; i <= 15; ++i) add(Num("hairM01_", i), ItemKind::Hair, true, i);
    for (int i = 1; i <= 13; ++i)
        add(Num("tShirtF01_", i), i == 6 ? ItemKind::Dress : ItemKind::Top, false, i);
    for (int i = 1; i <= 11; ++i) add(Num("tShirtM01_", i), ItemKind::Top, true, i);
    for (int i = 1; i <= 18; ++i)
        if (i != 6) add(Num("pantsF01_", i), ItemKind::Pants, false, i);
    for (int i = 1; i <= 11; ++i) add(Num("pantsM01_", i), ItemKind::Pants, true, i);
    add("shoesF0101", ItemKind::Shoes, false, 0);
    for (int i : {2, 3, 6, 7, 8, 10})
        add(Num("shoesF01_", i), i == 7 ? ItemKind::Heels : ItemKind::Shoes, false, i);
    add("shoesM0101", ItemKind::Shoes, true, 0);
    for (int i = 2; i <= 8; ++i) add(Num("shoesM01_", i), ItemKind::Shoes, true, i);
    for (int i : {1, 3, 4, 5, 6, 7, 8}) add(Num("moustacheF01_", i), ItemKind::Beard, false, i);
    for (int i = 1; i <= 9; ++i) add(Num("moustacheM01_", i), ItemKind::Beard, true, i);
    for (int i = 1; i <= 7; ++i) add(Num("glassesF01_", i), ItemKind::Glasses, false, i);
    for (int i = 1; i <= 7; ++i) add(Num("glassesM01_", i), ItemKind::Glasses, true, i);
    // These four are the only entries with the last field set. BuildItem does not look at that
    // field.
    out.push_back({"moustacheF_undo", ItemKind::Beard, false, 0, true});
    out.push_back({"moustacheM_undo", ItemKind::Beard, true, 0, true});
    out.push_back({"glassesF_undo", ItemKind::Glasses, false, 0, true});
    out.push_back({"glassesM_undo", ItemKind::Glasses, true, 0, true});
    return out;
}

// Tells tops from dresses and shoes from heels, which ItemLocationNumber below puts together. The
// numbers are written out, so reordering the enum does not change them.
int ItemTypeNumber(const ItemSpec& it) {
    switch (it.kind) {
        case ItemKind::Top:
            return 0;
        case ItemKind::Dress:
            return 1;
        case ItemKind::Pants:
            return 2;
        case ItemKind::Hair:
            return 3;
        case ItemKind::Shoes:
            return 4;
        case ItemKind::Heels:
            return 5;
        case ItemKind::Beard:
            return 6;
        case ItemKind::Glasses:
            return 7;
    }
    // Reached only by a value outside the listed kinds, which then counts as a top.
    return 0;
}

int ItemLocationNumber(const ItemSpec& it) {
    switch (it.kind) {
        case ItemKind::Hair:
            return 0;
        case ItemKind::Top:
        case ItemKind::Dress:
            return 1;
        case ItemKind::Pants:
            return 2;
        case ItemKind::Shoes:
        case ItemKind::Heels:
            return 3;
        case ItemKind::Beard:
            return 4;
        case ItemKind::Glasses:
            return 5;
    }
    // The fallback here is the glasses' number, unlike the 0 above.
    return 5;
}

// The caller owns the returned object. The style and skeleton should belong together, since the
// builders mix heights from the one with bone positions from the other.
std::shared_ptr<GameObject> BuildItem(const ItemSpec& it, const Style& st, const Skeleton& s) {
    switch (it.kind) {
        case ItemKind::Hair:
            return BuildHair(it, st, s);
        case ItemKind::Top:
        case ItemKind::Dress:
            return BuildTop(it, st, s);
        case ItemKind::Pants:
            return BuildPants(it, st, s);
        case ItemKind::Shoes:
        case ItemKind::Heels:
            return BuildShoes(it, st, s);
        case ItemKind::Beard:
            return BuildBeard(it, st, s);
        case ItemKind::Glasses:
            return BuildGlasses(it, st, s);
    }
    // A kind without a builder gives null.
    return nullptr;
}

}  // namespace velk::content
