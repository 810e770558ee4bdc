#include <cmath>
#include <functional>
#include <map>

#include "Content.h"
#include "velk/core/Transform.h"

namespace velk::content {
namespace {
constexpr float kPi = 3.14159265f;

struct Pose {
    std::map<std::string, glm::vec3> euler;  // bone → local Euler degrees
    glm::vec3 hips{0.0f};                    // offset of the hips from their bind position
};

// Arm "raise" is away from the body (about Z); left is -X, so its sign flips.
void Arm(Pose& p, const char* side, float raise, float forward, float elbow) {
    const float s = std::string(side) == "Left" ? -1.0f : 1.0f;
    p.euler[std::string(side) + "UpperArm"] = {-forward, 0, s * raise};
    p.euler[std::string(side) + "LowerArm"] = {-elbow, 0, 0};
}

using PoseFn = std::function<Pose(float t)>;

PoseFn Motion(const std::string& name) {
    if (name == "Idle")
        return [](float t) {
            Pose p;
            float b = std::sin(t * 2 * kPi / 3.0f);
            p.euler["Chest"] = {1.5f * b, 0, 0};
            p.euler["Head"] = {-1.0f * b, 2.0f * std::sin(t * 2 * kPi / 6.0f), 1.5f * std::sin(t * 2 * kPi / 6.0f)};
            Arm(p, "Left", 4 + 1.5f * b, 0, 8);
            Arm(p, "Right", 4 + 1.5f * b, 0, 8);
            p.hips.y = -0.003f * (b + 1);
            return p;
        };
    if (name == "Dance_01")
        return [](float t) {
            Pose p;
            float w = std::sin(t * 2 * kPi);  // one sway per second
            p.hips = {0.035f * w, -0.02f * std::fabs(w), 0};
            p.euler["Spine"] = {0, 0, -8 * w};
            p.euler["Chest"] = {0, 10 * w, 4 * w};
            p.euler["Head"] = {0, 0, 6 * w};
            Arm(p, "Left", 60 + 35 * w, 20, 40 + 30 * w);
            Arm(p, "Right", 60 - 35 * w, 20, 40 - 30 * w);
            p.euler["LeftUpperLeg"] = {-10 * std::max(0.0f, w), 0, 0};
            p.euler["LeftLowerLeg"] = {20 * std::max(0.0f, w), 0, 0};
            p.euler["RightUpperLeg"] = {-10 * std::max(0.0f, -w), 0, 0};
            p.euler["RightLowerLeg"] = {20 * std::max(0.0f, -w), 0, 0};
            return p;
        };
    if (name == "Dance_02")
        return [](float t) {
            Pose p;
            float j = std::fabs(std::sin(t * 2 * kPi * 0.75f));
            p.hips = {0, 0.07f * j - 0.02f, 0};
            float wave = std::sin(t * 2 * kPi * 1.5f);
            Arm(p, "Left", 150 + 15 * wave, 0, 10);
            Arm(p, "Right", 150 - 15 * wave, 0, 10);
            p.euler["Head"] = {-8 * j, 0, 0};
            p.euler["LeftUpperLeg"] = {-15 * (1 - j), 0, -4};
            p.euler["RightUpperLeg"] = {-15 * (1 - j), 0, 4};
            p.euler["LeftLowerLeg"] = {25 * (1 - j), 0, 0};
            p.euler["RightLowerLeg"] = {25 * (1 - j), 0, 0};
            return p;
        };
    if (name == "Dance_03")
        return [](float t) {
            Pose p;
            float w = std::sin(t * 2 * kPi * 0.5f);
            float punch = std::max(0.0f, std::sin(t * 2 * kPi));
            p.euler["Hips"] = {0, 20 * w, 0};
            p.euler["Chest"] = {0, -15 * w, 0};
            Arm(p, "Left", 20, 80 * punch, 90 * (1 - punch));
            Arm(p, "Right", 20, 80 * (1 - punch), 90 * punch);
            p.hips.y = -0.03f;
            p.euler["LeftUpperLeg"] = {-15, 0, 0};
            p.euler["RightUpperLeg"] = {-15, 0, 0};
            p.euler["LeftLowerLeg"] = {28, 0, 0};
            p.euler["RightLowerLeg"] = {28, 0, 0};
            return p;
        };
    if (name == "Wave")
        return [](float t) {
            Pose p;
            float up = std::min(1.0f, t / 0.4f);
            Arm(p, "Right", 150 * up, 10, 30 + 25 * std::sin(t * 2 * kPi * 1.5f) * up);
            Arm(p, "Left", 5, 0, 8);
            p.euler["Head"] = {0, 0, -6 * up};
            return p;
        };
    if (name == "Clap")
        return [](float t) {
            Pose p;
            float c = 0.5f + 0.5f * std::sin(t * 2 * kPi * 2);
            Arm(p, "Left", 10 + 10 * c, 70, 60 + 20 * c);
            Arm(p, "Right", 10 + 10 * c, 70, 60 + 20 * c);
            p.euler["LeftUpperArm"].y = -30 * (1 - c);
            p.euler["RightUpperArm"].y = 30 * (1 - c);
            return p;
        };
    if (name == "Nod")
        return [](float t) {
            Pose p;
            p.euler["Head"] = {12 * std::sin(t * 2 * kPi * 1.5f), 0, 0};
            Arm(p, "Left", 5, 0, 8);
            Arm(p, "Right", 5, 0, 8);
            return p;
        };
    if (name == "Bow")
        return [](float t) {
            Pose p;
            float b = std::sin(std::min(1.0f, t / 2.5f) * kPi);
            p.euler["Spine"] = {25 * b, 0, 0};
            p.euler["Chest"] = {15 * b, 0, 0};
            p.euler["Head"] = {10 * b, 0, 0};
            Arm(p, "Left", 3, 10 * b, 10);
            Arm(p, "Right", 3, 10 * b, 10);
            return p;
        };
    if (name == "Pose_01")  // hands on hips: arms out, forearms folded back in to the waist
        return [](float t) {
            Pose p;
            float k = std::min(1.0f, t / 0.5f);
            Arm(p, "Left", 50 * k, 0, 0);
            Arm(p, "Right", 50 * k, 0, 0);
            p.euler["LeftLowerArm"] = {0, 0, 95 * k};
            p.euler["RightLowerArm"] = {0, 0, -95 * k};
            p.euler["Hips"] = {0, 0, 4 * k};
            p.euler["Head"] = {0, 0, -5 * k};
            return p;
        };
    if (name == "Pose_02")  // one arm up, cheering
        return [](float t) {
            Pose p;
            float k = std::min(1.0f, t / 0.5f);
            Arm(p, "Right", 160 * k, 0, 5);
            Arm(p, "Left", 20 * k, 30 * k, 70 * k);
            p.euler["Chest"] = {0, 0, -5 * k};
            return p;
        };
    // Pose_03: thinking, hand at the chin.
    return [](float t) {
        Pose p;
        float k = std::min(1.0f, t / 0.5f);
        Arm(p, "Right", 15 * k, 60 * k, 130 * k);
        Arm(p, "Left", 10 * k, 40 * k, 90 * k);
        p.euler["Head"] = {0, 10 * k, 6 * k};
        return p;
    };
}

}  // namespace

std::vector<ClipSpec> AllClips() {
    return {{"Idle", "idle", 3.0f},      {"Dance_01", "dance", 4.0f}, {"Dance_02", "dance", 4.0f}, {"Dance_03", "dance", 4.0f},
            {"Wave", "gesture", 2.5f},   {"Clap", "gesture", 2.0f},   {"Nod", "gesture", 2.0f},    {"Bow", "gesture", 2.5f},
            {"Pose_01", "pose", 2.0f},   {"Pose_02", "pose", 2.0f},   {"Pose_03", "pose", 2.0f},
            {"Camera_01", "camera", 4.0f}, {"Camera_02", "camera", 4.0f}, {"Camera_03", "camera", 4.0f}};
}

gltf::GltfAnimation BuildClip(const ClipSpec& c, const Skeleton& s) {
    gltf::GltfAnimation a;
    a.name = c.name;
    const float fps = 15.0f;
    const int keys = static_cast<int>(std::round(c.length * fps)) + 1;
    std::vector<float> times;
    for (int k = 0; k < keys; ++k) times.push_back(static_cast<float>(k) / fps);
    if (c.kind == "camera") {
        gltf::GltfChannel pos{"", "localPosition", "LINEAR", times, {}};
        gltf::GltfChannel rot{"", "localRotation", "LINEAR", times, {}};
        for (float t : times) {
            float u = t / c.length, e = 0.5f - 0.5f * std::cos(u * kPi);
            glm::vec3 p;
            glm::vec3 euler;
            if (c.name == "Camera_01") {  // push in
                p = {0, 1.0f, 3.2f - 1.0f * e};
                euler = {4, 180, 0};
            } else if (c.name == "Camera_02") {  // orbit
                float ang = (-30 + 60 * e) * kPi / 180;
                p = {2.8f * std::sin(ang), 1.0f, 2.8f * std::cos(ang)};
                euler = {4, 180 + (-30 + 60 * e), 0};
            } else {  // crane up
                p = {0, 0.7f + 0.8f * e, 2.8f};
                euler = {-6 + 20 * e, 180, 0};
            }
            glm::quat q = Transform::EulerToQuat(euler);
            pos.values.insert(pos.values.end(), {p.x, p.y, p.z});
            rot.values.insert(rot.values.end(), {q.x, q.y, q.z, q.w});
        }
        a.channels = {pos, rot};
        return a;
    }
    PoseFn f = Motion(c.name);
    std::map<std::string, gltf::GltfChannel> rots;
    gltf::GltfChannel hips{s.Path(s.Find("Hips")), "localPosition", "LINEAR", times, {}};
    const glm::vec3 hipsBind = s.bones[static_cast<size_t>(s.Find("Hips"))].head;
    // Every bone a clip touches gets a curve over the whole clip.
    std::vector<Pose> poses;
    for (float t : times) poses.push_back(f(t));
    for (const Pose& p : poses)
        for (const auto& [bone, e] : p.euler)
            if (!rots.count(bone)) rots[bone] = {s.Path(s.Find(bone)), "localRotation", "LINEAR", times, {}};
    for (const Pose& p : poses) {
        for (auto& [bone, ch] : rots) {
            auto it = p.euler.find(bone);
            glm::quat q = Transform::EulerToQuat(it == p.euler.end() ? glm::vec3(0.0f) : it->second);
            ch.values.insert(ch.values.end(), {q.x, q.y, q.z, q.w});
        }
        glm::vec3 h = hipsBind + p.hips;
        hips.values.insert(hips.values.end(), {h.x, h.y, h.z});
    }
    a.channels.push_back(hips);
    for (auto& [bone, ch] : rots) a.channels.push_back(ch);
    return a;
}

}  // namespace velk::content
