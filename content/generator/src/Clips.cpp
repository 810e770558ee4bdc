/*
 * Builds keyframed body and camera animations from formulas instead of recorded data. A clip name
 * is resolved to a function from seconds to a sparse pose: catalogue names go through one lookup,
 * plain names through a second with a fallback. The builder samples that function 15 times per
 * second and writes rotation curves per bone plus a hips position curve, while camera clips skip
 * poses and compute position and angles directly. The key-pose search samples the same functions
 * at the same times, so its result matches a key of the built clip. Motions depend on time and
 * captured constants alone, so they can be sampled in any order.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "Content.h"
#include "velk/core/Transform.h"

namespace velk::content {
namespace {
constexpr float kPi = 3.14159265f;

// Sparse: a motion lists just the bones it moves. A bone missing from one sample but present in
// another of the same clip is written as zero rotation by BuildClip. The keys must be bone names
// that Skeleton::Find knows.
struct Pose {
    std::map<std::string, glm::vec3> euler;  // bone → local Euler degrees
    // In metres. This is separate from euler["Hips"], which rotates the same bone; a motion may
    // set either or both.
    glm::vec3 hips{0.0f};                    // offset of the hips from their bind position
};

// Arm "raise" is away from the body (about Z); left is -X, so its sign flips.
void Arm(Pose& p, const char* side, float raise, float forward, float elbow) {
    // Any side other than "Left" counts as right. A raise of 35 becomes Z = -35 on the left arm
    // and +35 on the right, so callers pass the same positive number for both.
    const float s = std::string(side) == "Left" ? -1.0f : 1.0f;
    // Assigns the whole vector, Y included, so a motion that twists the upper arm about Y or folds
    // the forearm about Z must do so after calling Arm, or the change is lost.
    p.euler[std::string(side) + "UpperArm"] = {-forward, 0, s * raise};
    p.euler[std::string(side) + "LowerArm"] = {-elbow, 0, 0};
}

using PoseFn = std::function<Pose(float t)>;

// Base motion of a table clip name: "A_M_hiphop_male_1" -> "hiphop_1", "A_F_BlowKiss" ->
// "BlowKiss".
std::string BaseMotion(const std::string& name) {
    // Requires the shape "A_?_"; the third character is not checked, so a camera name such as
    // "A_C_couple_waltz" is stripped to "couple_waltz" too. Names of another shape come back
    // unchanged, which lets Motion pass plain names like "Wave" through here.
    if (name.size() < 4 || name[0] != 'A' || name[1] != '_' || name[3] != '_') return name;
    std::string base = name.substr(4);
    // Neither marker contains the other, so their order does not matter. In "hiphop_male_1",
    // "_male" is found at 6 and erased, which leaves "hiphop_1".
    for (const char* g : {"_female", "_male"}) {
        auto at = base.find(g);
        if (at != std::string::npos) {
            base.erase(at, std::string(g).size());
            break;
        }
    }
    return base;
}

// Motions of the catalogue's clips. `m` is +1 for the male variant and -1 for the female one:
// mirrored couple moves face each other, and female moves sway the hips more.
PoseFn TableMotion(const std::string& base, bool male) {
    const float m = male ? 1.0f : -1.0f;
    const float sway = male ? 1.0f : 1.35f;
    // The video panel's numbered routines ("010_cute-dance_02"): the two dancers side by side,
    // each 30 cm to its own side of the stage centre, with mirrored moves.
    if (!base.empty() && base[0] >= '0' && base[0] <= '9') {
        // The recursion stops after one level, since "couple_hiphop" does not start with a digit.
        // The lambda below captures the result by value and so keeps it alive.
        PoseFn dance = TableMotion("couple_hiphop", male);
        return [dance, m](float t) {
            Pose p = dance(t);
            // Added to the sway that couple_hiphop already put in hips.x, not assigned over it.
            // With a sway of up to 0.06, the male dancer moves between 0.24 and 0.36 and the
            // female one between -0.24 and -0.36.
            p.hips.x += 0.3f * m;
            return p;
        };
    }
    if (base == "twist")  // knees bent, hips and shoulders twisting against each other
        return [sway](float t) {
            Pose p;
            // 1.25 twists per second make five whole twists in the 4 s that TableClip assigns, so
            // the last key matches the first and the loop closes. Changing the rate or the length
            // needs the same check.
            float w = std::sin(t * 2 * kPi * 1.25f);
            p.hips = {0, -0.05f - 0.01f * std::fabs(w), 0};
            p.euler["Hips"] = {0, 28 * w * sway, 0};
            p.euler["Chest"] = {0, -40 * w, 0};
            p.euler["Head"] = {0, 15 * w, 0};
            // Forward runs from 15 to 65 degrees, and the opposite signs of w put one arm forward
            // while the other is back.
            Arm(p, "Left", 35, 40 - 25 * w, 80);
            Arm(p, "Right", 35, 40 + 25 * w, 80);
            for (const char* s : {"Left", "Right"}) {
                p.euler[std::string(s) + "UpperLeg"] = {-25, 0, 0};
                p.euler[std::string(s) + "LowerLeg"] = {45, 0, 0};
            }
            return p;
        };
    if (base == "hiphop_1")  // bounce on the beat, head nodding, fists pumping forward
        return [sway](float t) {
            Pose p;
            // The absolute value gives two bounces per second, while the signed alt below
            // completes one cycle per second and picks which fist pumps: left on its positive
            // half, right on its negative half.
            float beat = std::fabs(std::sin(t * 2 * kPi));
            float alt = std::sin(t * 2 * kPi);
            p.hips = {0.01f * alt * sway, -0.04f * beat, 0};
            p.euler["Spine"] = {8 * beat, 0, 0};
            p.euler["Head"] = {15 * beat - 5, 0, 0};
            // At alt = 1 the left arm is 80 degrees forward with the elbow at 40; at alt <= 0 it
            // rests at 45 and 100.
            Arm(p, "Left", 25, 45 + 35 * std::max(0.0f, alt), 100 - 60 * std::max(0.0f, alt));
            Arm(p, "Right", 25, 45 + 35 * std::max(0.0f, -alt), 100 - 60 * std::max(0.0f, -alt));
            for (const char* s : {"Left", "Right"}) {
                p.euler[std::string(s) + "UpperLeg"] = {-20 * beat, 0, 0};
                p.euler[std::string(s) + "LowerLeg"] = {35 * beat, 0, 0};
            }
            return p;
        };
    if (base == "hiphop_3")  // side steps, arms crossing in front and opening out
        return [sway](float t) {
            Pose p;
            float step = std::sin(t * 2 * kPi * 0.5f);
            // 1 means arms crossed, 0 means open. Raise and forward trade off: crossed gives raise
            // 20 and forward 70, open gives raise 80 and forward 0.
            float cross = 0.5f + 0.5f * std::sin(t * 2 * kPi);
            p.hips = {0.12f * step, -0.03f, 0};
            p.euler["Hips"] = {0, 0, 6 * step * sway};
            p.euler["Chest"] = {0, 10 * step, -5 * step};
            Arm(p, "Left", 20 + 60 * (1 - cross), 70 * cross, 20);
            Arm(p, "Right", 20 + 60 * (1 - cross), 70 * cross, 20);
            // Must follow the Arm calls, which reset Y to 0. The opposite signs turn the arms
            // towards each other.
            p.euler["LeftUpperArm"].y = -35 * cross;
            p.euler["RightUpperArm"].y = 35 * cross;
            // max(0, step) and max(0, -step) split one signed wave between the legs, so one lifts
            // while the other stays straight. The hips shift by the same step and stay in time
            // with them.
            p.euler["LeftUpperLeg"] = {-18 * std::max(0.0f, step), 0, -10 * std::max(0.0f, step)};
            p.euler["LeftLowerLeg"] = {30 * std::max(0.0f, step), 0, 0};
            p.euler["RightUpperLeg"] = {-18 * std::max(0.0f, -step), 0, 10 * std::max(0.0f, -step)};
            p.euler["RightLowerLeg"] = {30 * std::max(0.0f, -step), 0, 0};
            return p;
        };
    if (base == "hiphop_4")  // body roll: a wave running from the hips up through the head
        return [sway](float t) {
            Pose p;
            // Each joint up the body lags the one below by another 0.8 rad. At 0.8 cycles per
            // second that is about 0.16 s per joint, and this delay is what makes the roll appear
            // to travel.
            const float ph = t * 2 * kPi * 0.8f;
            p.hips = {0, -0.03f, 0.03f * std::sin(ph) * sway};
            p.euler["Hips"] = {-10 * std::sin(ph), 0, 0};
            p.euler["Spine"] = {14 * std::sin(ph - 0.8f), 0, 0};
            p.euler["Chest"] = {14 * std::sin(ph - 1.6f), 0, 0};
            p.euler["Neck"] = {10 * std::sin(ph - 2.4f), 0, 0};
            p.euler["Head"] = {8 * std::sin(ph - 3.2f), 0, 0};
            Arm(p, "Left", 55 + 15 * std::sin(ph - 2.0f), 15, 35);
            Arm(p, "Right", 55 + 15 * std::sin(ph - 2.0f), 15, 35);
            for (const char* s : {"Left", "Right"}) {
                // The thigh stays between -20 and -4 degrees and the knee between 8 and 36, so the
                // legs keep some bend throughout the roll.
                p.euler[std::string(s) + "UpperLeg"] = {-12 - 8 * std::sin(ph), 0, 0};
                p.euler[std::string(s) + "LowerLeg"] = {22 + 14 * std::sin(ph), 0, 0};
            }
            return p;
        };
    if (base ==
        "waveHiphop")  // arm wave travelling from one hand across the shoulders to the other
        return [](float t) {
            Pose p;
            const float ph = t * 2 * kPi * 0.5f;
            float beat = std::fabs(std::sin(t * 2 * kPi));
            p.hips = {0, -0.03f * beat, 0};
            Arm(p, "Left", 85 + 20 * std::sin(ph), 0, 25 * std::sin(ph + 0.9f));
            // The chest lags the left upper arm by 1.2 rad and the right upper arm lags it by 2.4.
            // At half a cycle per second these are about 0.38 s and 0.76 s, so the wave passes
            // from left to right.
            Arm(p, "Right", 85 + 20 * std::sin(ph - 2.4f), 0, 25 * std::sin(ph - 1.5f));
            p.euler["Chest"] = {0, 0, 8 * std::sin(ph - 1.2f)};
            p.euler["Head"] = {0, 0, -6 * std::sin(ph - 1.2f)};
            for (const char* s : {"Left", "Right"}) {
                p.euler[std::string(s) + "UpperLeg"] = {-10 * beat, 0, 0};
                p.euler[std::string(s) + "LowerLeg"] = {18 * beat, 0, 0};
            }
            return p;
        };
    if (base == "HipHopDancing1")  // stepping forward and back with alternating punches
        return [sway](float t) {
            Pose p;
            float w = std::sin(t * 2 * kPi * 0.5f);
            // Positive and negative halves of one sine, so at most one fist is out at a time. At
            // punch = 1 the left arm is 85 degrees forward with a straight elbow; at 0 it is
            // folded at 100.
            float punch = std::max(0.0f, std::sin(t * 2 * kPi));
            float other = std::max(0.0f, -std::sin(t * 2 * kPi));
            p.hips = {0, -0.04f, 0.06f * w};
            p.euler["Hips"] = {0, 15 * w * sway, 0};
            p.euler["Chest"] = {0, -20 * (punch - other), 0};
            Arm(p, "Left", 25, 85 * punch, 100 * (1 - punch));
            Arm(p, "Right", 25, 85 * other, 100 * (1 - other));
            p.euler["LeftUpperLeg"] = {-25 * std::max(0.0f, w) - 10, 0, 0};
            p.euler["RightUpperLeg"] = {-25 * std::max(0.0f, -w) - 10, 0, 0};
            p.euler["LeftLowerLeg"] = {20, 0, 0};
            p.euler["RightLowerLeg"] = {20, 0, 0};
            return p;
        };
    if (base == "HipHopDancing2")  // jumps with arms thrown up, landing in a crouch
        return [](float t) {
            Pose p;
            // Clipping the sine leaves j at 0 for half of each 1.33 s cycle, so the figure holds
            // the crouch for about 0.67 s between jumps. The hips go from -0.07 in the crouch to
            // 0.12 at the top.
            float j = std::max(0.0f, std::sin(t * 2 * kPi * 0.75f));
            float crouch = 1 - j;
            p.hips = {0, 0.12f * j - 0.07f * crouch, 0};
            p.euler["Spine"] = {18 * crouch, 0, 0};
            p.euler["Head"] = {-12 * j, 0, 0};
            Arm(p, "Left", 40 + 120 * j, 30 * crouch, 20);
            Arm(p, "Right", 40 + 120 * j, 30 * crouch, 20);
            for (const char* s : {"Left", "Right"}) {
                p.euler[std::string(s) + "UpperLeg"] = {-40 * crouch, 0, 0};
                p.euler[std::string(s) + "LowerLeg"] = {70 * crouch, 0, 0};
            }
            return p;
        };
    if (base == "BlowKiss")  // hand to the lips, then the arm sweeps forward and opens
        return [](float t) {
            Pose p;
            // Timeline in seconds: hand to the lips 0 to 0.6, held to 0.9, sent out by 1.4, held
            // to 2.2, back at rest by 2.8. TableClip's 3 s length leaves room for the return.
            // toLips has no lower clamp and relies on t >= 0.
            float toLips = std::min(1.0f, t / 0.6f);
            float send = std::clamp((t - 0.9f) / 0.5f, 0.0f, 1.0f);
            float back = std::clamp((t - 2.2f) / 0.6f, 0.0f, 1.0f);
            float k = toLips * (1 - back);
            // At the lips this gives raise 15, forward 60, elbow 140; once sent, raise 55, forward
            // 80, elbow 0. The (1 - back) factors bring the whole arm home together.
            Arm(p, "Right", 15 * k + 40 * send * (1 - back), 60 * k + 20 * send * (1 - back),
                140 * k * (1 - send));
            Arm(p, "Left", 6, 0, 10);
            p.euler["Head"] = {-8 * send * (1 - back), 0, 10 * k};
            p.euler["Chest"] = {4 * send * (1 - back), 0, 0};
            return p;
        };
    if (base == "dazhaohu")  // greeting: a little bow, then both hands high waving hello
        return [](float t) {
            Pose p;
            float up = std::clamp((t - 0.4f) / 0.4f, 0.0f, 1.0f);
            // Half a sine over 0.8 s, deepest at 0.4 s, which is the moment the arms begin to
            // rise. The min holds the angle at pi afterwards, so the bow does not repeat.
            float bow = std::sin(std::min(1.0f, t / 0.8f) * kPi);
            float w = std::sin(t * 2 * kPi * 2.0f);
            p.euler["Spine"] = {12 * bow, 0, 0};
            p.euler["Head"] = {8 * bow, 0, 0};
            // Multiplying w by up fades the waving in with the lift, so the forearms do not swing
            // while the arms still hang down.
            Arm(p, "Right", 6 + 140 * up, 10, 20 + 25 * w * up);
            Arm(p, "Left", 6 + 130 * up, 10, 20 - 25 * w * up);
            p.euler["RightUpperArm"].y = 20 * w * up;
            p.euler["LeftUpperArm"].y = 20 * w * up;
            return p;
        };
    if (base == "couple_waltz")  // dance hold, box step turning slowly around the partner
        return [m, sway](float t) {
            Pose p;
            const float ph = t * 2 * kPi / 3.0f;  // one box step per three beats
            // The hips follow a circle of 10 cm radius, and m flips its Z direction between the
            // partners. The first key is therefore already 10 cm off the bind position, not at it.
            p.hips = {0.10f * std::sin(ph), -0.015f * std::fabs(std::sin(ph * 3)),
                      0.10f * std::cos(ph) * m};
            // The half-rate turn takes 6 s for a full cycle. That equals the couple clip length,
            // so a shorter clip would jump at the loop point.
            p.euler["Hips"] = {0, -40 * std::sin(ph * 0.5f) * m, 4 * std::sin(ph) * sway};
            p.euler["Chest"] = {-4, 0, 0};
            p.euler["Head"] = {-6, 25 * m, 0};
            Arm(p, "Left", 80, 45, 60);
            Arm(p, "Right", 60, 50, 80);
            p.euler["LeftUpperLeg"] = {-15 * std::sin(ph), 0, 0};
            p.euler["RightUpperLeg"] = {15 * std::sin(ph), 0, 0};
            p.euler["LeftLowerLeg"] = {12 * std::max(0.0f, std::sin(ph)), 0, 0};
            p.euler["RightLowerLeg"] = {12 * std::max(0.0f, -std::sin(ph)), 0, 0};
            return p;
        };
    if (base == "couple_hiphop")  // side by side, mirrored bounce and arm swings
        return [m](float t) {
            Pose p;
            float beat = std::fabs(std::sin(t * 2 * kPi));
            // m is folded into swing, so hips, chest and arms mirror together while the bounce
            // stays in step for both dancers. At swing = 1 the left arm is raised 120 degrees and
            // the right 20.
            float swing = std::sin(t * 2 * kPi * 0.5f) * m;
            p.hips = {0.06f * swing, -0.05f * beat, 0};
            p.euler["Hips"] = {0, 20 * swing, 0};
            p.euler["Chest"] = {8 * beat, -10 * swing, 0};
            Arm(p, "Left", 70 + 50 * swing, 30, 50);
            Arm(p, "Right", 70 - 50 * swing, 30, 50);
            for (const char* s : {"Left", "Right"}) {
                p.euler[std::string(s) + "UpperLeg"] = {-22 * beat, 0, 0};
                p.euler[std::string(s) + "LowerLeg"] = {40 * beat, 0, 0};
            }
            return p;
        };
    if (base == "couple_wave")  // turned towards each other, waving with the outer hand and swaying
        return [m](float t) {
            Pose p;
            float w = std::sin(t * 2 * kPi * 1.5f);
            float s = std::sin(t * 2 * kPi * 0.5f);
            p.euler["Hips"] = {0, 15 * m, 5 * s};
            p.euler["Chest"] = {0, 0, -5 * s};
            p.euler["Head"] = {0, -10 * m, 6 * s};
            // Follows the same m that turns the hips, so the waving hand and the turn change sides
            // together.
            const char* outer = m > 0 ? "Right" : "Left";
            const char* inner = m > 0 ? "Left" : "Right";
            Arm(p, outer, 145, 10, 30 + 25 * w);
            Arm(p, inner, 8, 0, 12);
            p.hips.y = -0.01f * (1 + s);
            return p;
        };
    // Converts to an empty PoseFn, which Motion tests before trying the plain clip names.
    return nullptr;
}

// The capture's posing clip: five poses, pose i held from i to i + 1 seconds (reached in the
// last 0.3 s before), so the clip frozen at normalised time 0.2 i shows pose i.
Pose PoseOf(int i) {
    Pose p;
    switch (i) {
        case 0:  // hands on hips
            Arm(p, "Left", 50, 0, 0);
            Arm(p, "Right", 50, 0, 0);
            // Arm bends the elbow about X only, so the forearm is overwritten to fold about Z, in
            // towards the waist. This has to come after the Arm calls.
            p.euler["LeftLowerArm"] = {0, 0, 95};
            p.euler["RightLowerArm"] = {0, 0, -95};
            p.euler["Head"] = {0, 0, -5};
            break;
        case 1:  // right arm up, cheering
            Arm(p, "Right", 160, 0, 5);
            Arm(p, "Left", 20, 30, 70);
            p.euler["Chest"] = {0, 0, -5};
            break;
        case 2:  // both arms up in a V
            Arm(p, "Left", 140, 0, 10);
            Arm(p, "Right", 140, 0, 10);
            p.euler["Head"] = {-8, 0, 0};
            break;
        case 3:  // thinking, hand at the chin, turned a little
            Arm(p, "Right", 15, 60, 130);
            Arm(p, "Left", 10, 40, 90);
            p.euler["Hips"] = {0, 15, 0};
            p.euler["Head"] = {0, 10, 6};
            break;
        // Reached for i = 4, the highest index PosingMotion passes.
        default:  // a wave: the right hand up by the head, the left hand on the hip
            Arm(p, "Right", 110, 10, 100);
            Arm(p, "Left", 50, 0, 0);
            p.euler["LeftLowerArm"] = {0, 0, 95};
            p.euler["Head"] = {0, 0, 6};
            break;
    }
    return p;
}

Pose PosingMotion(float t) {
    // Adding 0.3 switches to the next pose 0.3 s early, when its blend starts. At t = 0.85 i is 1,
    // into is (0.85 - 0.7) / 0.3 = 0.5, and the result is halfway between poses 0 and 1. The clamp
    // keeps pose 4 at the final key, where t = 5 would otherwise give 5.
    const int i = std::clamp(static_cast<int>(std::floor(t + 0.3f)), 0, 4);
    const float into = std::clamp((t - (static_cast<float>(i) - 0.3f)) / 0.3f, 0.0f, 1.0f);
    // Pose 0 has no predecessor to blend from, so PoseOf(i - 1) below is not reached with -1.
    if (i == 0 || into >= 1.0f) return PoseOf(i);
    // Blend from the previous pose into this one (Euler values interpolate well enough for
    // these moderate angles).
    const Pose a = PoseOf(i - 1), b = PoseOf(i);
    const float k = 0.5f - 0.5f * std::cos(into * kPi);
    Pose out;
    for (const auto& [bone, e] : a.euler) out.euler[bone] = e * (1 - k);
    // += merges the two bone sets: a bone missing from the previous pose starts from the zero
    // vector that operator[] inserts, and one missing from the new pose just fades out. Between
    // poses 0 and 1 the head's -5 fades to 0 while the chest goes from 0 to -5.
    for (const auto& [bone, e] : b.euler) out.euler[bone] += e * k;
    out.hips = a.hips * (1 - k) + b.hips * k;
    return out;
}

// Returns a callable function for every name, and BuildClip and ClipKeyPose call it unchecked. The
// price is that a misspelt name raises no error: it silently plays the thinking pose at the end.
PoseFn Motion(const std::string& name) {
    // Catalogue motions are tried first, so a plain clip must not share a base name with one.
    // Without the "A_M_" prefix a catalogue motion takes its female variant.
    if (PoseFn f = TableMotion(BaseMotion(name), name.rfind("A_M_", 0) == 0)) return f;
    if (name == "Idle" || name == "idle_default")
        return [](float t) {
            Pose p;
            float b = std::sin(t * 2 * kPi / 3.0f);
            p.euler["Chest"] = {1.5f * b, 0, 0};
            p.euler["Head"] = {-1.0f * b, 2.0f * std::sin(t * 2 * kPi / 6.0f),
                               1.5f * std::sin(t * 2 * kPi / 6.0f)};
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
            // The absolute value turns 0.75 cycles into 1.5 hops per second. The hips run from
            // -0.02 with bent knees to 0.05 with straight ones, and the 4 s clip ends on a
            // landing, as it began.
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
            // The right arm uses the complement of punch: it is fully out while the left is folded
            // and comes in as the left extends.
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
            // Raises the arm over 0.4 s and also scales the forearm swing, so the wave grows with
            // the lift.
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
            // Set after Arm, which zeroes Y. At c = 0 both arms turn inwards by 30 degrees so the
            // hands meet; at c = 1 they are apart. That gives two claps per second.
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
            // Half a sine across the whole 2.5 s clip: deepest at 1.25 s and upright again at the
            // end. The bend is shared by spine, chest and head, 25 + 15 + 10 degrees at the
            // deepest point.
            float b = std::sin(std::min(1.0f, t / 2.5f) * kPi);
            p.euler["Spine"] = {25 * b, 0, 0};
            p.euler["Chest"] = {15 * b, 0, 0};
            p.euler["Head"] = {10 * b, 0, 0};
            Arm(p, "Left", 3, 10 * b, 10);
            Arm(p, "Right", 3, 10 * b, 10);
            return p;
        };
    if (name == "pos") return PosingMotion;
    if (name == "heel_pose")  // standing on heels: feet pointed, toes flat (only the feet, so
                              // the layer leaves every other motion alone)
        return [](float) {
            // BuildClip writes a curve for each bone named here, so adding an Arm call or another
            // bone would make this layer override that part of the body.
            Pose p;
            p.euler["LeftFoot"] = {22, 0, 0};
            p.euler["RightFoot"] = {22, 0, 0};
            p.euler["LeftToes"] = {-18, 0, 0};
            p.euler["RightToes"] = {-18, 0, 0};
            return p;
        };
    if (name == "Pose_01")  // hands on hips: arms out, forearms folded back in to the waist
        return [](float t) {
            Pose p;
            // Linear ease from the neutral pose over 0.5 s, then held. Pose_02 and the fallback
            // below use the same ramp.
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

// Each entry is name, kind and length in seconds. The names must match the branches in Motion or,
// for kind "camera", in BuildClip; Camera_03 has no branch of its own and takes the final crane
// move.
std::vector<ClipSpec> AllClips() {
    return {
        {"Idle", "idle", 3.0f},        {"Dance_01", "dance", 4.0f},  {"Dance_02", "dance", 4.0f},
        {"Dance_03", "dance", 4.0f},   {"Wave", "gesture", 2.5f},    {"Clap", "gesture", 2.0f},
        {"Nod", "gesture", 2.0f},      {"Bow", "gesture", 2.5f},     {"Pose_01", "pose", 2.0f},
        {"Pose_02", "pose", 2.0f},     {"Pose_03", "pose", 2.0f},    {"Camera_01", "camera", 4.0f},
        {"Camera_02", "camera", 4.0f}, {"Camera_03", "camera", 4.0f}};
}

// "pos" needs its 5 s because PosingMotion spends one second on each of five poses. "heel_pose"
// does not change over time, so its length has no effect on the motion.
std::vector<ClipSpec> StageClips() {
    return {{"idle_default", "idle", 3.0f}, {"Wave", "gesture", 2.5f}, {"Clap", "gesture", 2.0f},
            {"Nod", "gesture", 2.0f},       {"pos", "pose", 5.0f},     {"heel_pose", "pose", 1.0f}};
}

ClipSpec TableClip(const std::string& name) {
    // Has to be tested before BaseMotion, which strips "A_C_" as well: "A_C_couple_waltz" would
    // otherwise become a 6 s dance instead of a camera clip.
    if (name.rfind("A_C_", 0) == 0) return {name, "camera", 6.0f};
    const std::string base = BaseMotion(name);
    if (base == "BlowKiss") return {name, "gesture", 3.0f};
    if (base == "dazhaohu") return {name, "gesture", 2.5f};
    // Couple dances get 6 s, the same as the camera clips above, so a couple and its camera run
    // for the same time.
    if (base.rfind("couple_", 0) == 0) return {name, "dance", 6.0f};
    return {name, "dance", 4.0f};
}

// Gestures, poses and camera moves are reported as not looping.
bool ClipLoops(const ClipSpec& c) {
    return c.kind == "idle" || c.kind == "dance";
}

// Meant for body clips: Motion returns a body pose even for a camera clip's name.
KeyPose ClipKeyPose(const ClipSpec& c) {
    // Of the clip's keys, the one furthest from standing still shows the motion best.
    PoseFn f = Motion(c.name);
    KeyPose best;
    // Below any possible amount, so the first key is always taken and a motionless clip still
    // yields a pose.
    float bestAmount = -1.0f;
    // Must stay the same formula as in BuildClip, so that the chosen pose is one of the clip's
    // keys.
    const int keys = static_cast<int>(std::round(c.length * 15.0f)) + 1;
    for (int k = 0; k < keys; ++k) {
        const Pose p = f(static_cast<float>(k) / 15.0f);
        // Metres are scaled to centimetres, so 1 cm of hip travel weighs as much as 1 degree of
        // rotation on one axis.
        float amount = glm::length(p.hips) * 100.0f;
        for (const auto& [bone, e] : p.euler)
            amount += std::fabs(e.x) + std::fabs(e.y) + std::fabs(e.z);
        // The strict comparison keeps the earliest key on a tie, for example the first key of a
        // held pose.
        if (amount > bestAmount) {
            bestAmount = amount;
            best = {p.euler, p.hips};
        }
    }
    return best;
}

// The skeleton is used for body clips only and must contain "Hips" and each bone the motion names.
// c.length must be above zero, because the camera path divides by it.
gltf::GltfAnimation BuildClip(const ClipSpec& c, const Skeleton& s) {
    gltf::GltfAnimation a;
    a.name = c.name;
    const float fps = 15.0f;
    // The extra key closes the interval: 4 s gives 61 keys, the last at exactly 4 s. A length that
    // is not a multiple of 1/15 s is rounded, so 2.5 s gives 39 keys and ends at about 2.53 s.
    const int keys = static_cast<int>(std::round(c.length * fps)) + 1;
    std::vector<float> times;
    for (int k = 0; k < keys; ++k) times.push_back(static_cast<float>(k) / fps);
    if (c.kind == "camera") {
        gltf::GltfChannel pos{"", "localPosition", "LINEAR", times, {}};
        gltf::GltfChannel rot{"", "localRotation", "LINEAR", times, {}};
        for (float t : times) {
            // u is linear progress from 0 to 1, and e is the same progress eased to start and stop
            // gently. Terms that use t instead keep their rate per second whatever the clip
            // length.
            float u = t / c.length, e = 0.5f - 0.5f * std::cos(u * kPi);
            glm::vec3 p;
            glm::vec3 euler;
            if (c.name == "Camera_01") {  // push in
                p = {0, 1.0f, 3.2f - 1.0f * e};
                euler = {4, 180, 0};
            } else if (c.name == "Camera_02") {  // orbit
                // The same swept angle places the camera on the circle and is added to the 180
                // degree yaw, so it keeps facing the centre axis. At the start, -30 degrees gives
                // x = -1.4, z = 2.42 and yaw 150.
                float ang = (-30 + 60 * e) * kPi / 180;
                p = {2.8f * std::sin(ang), 1.0f, 2.8f * std::cos(ang)};
                euler = {4, 180 + (-30 + 60 * e), 0};
            } else if (c.name == "A_C_couple_waltz") {  // slow half orbit around the turning couple
                float ang = (-50 + 100 * e) * kPi / 180;
                p = {3.4f * std::sin(ang), 1.1f + 0.1f * std::sin(u * 2 * kPi),
                     3.4f * std::cos(ang)};
                euler = {5, 180 + (-50 + 100 * e), 0};
            } else if (c.name == "A_C_couple_hiphop") {  // push in, bobbing on the beat
                p = {0.3f * std::sin(u * 2 * kPi), 0.9f + 0.04f * std::fabs(std::sin(t * 2 * kPi)),
                     3.6f - 1.4f * e};
                euler = {2, 180 + 5 * std::sin(u * 2 * kPi), 2 * std::sin(t * 2 * kPi * 0.5f)};
            } else if (c.name == "A_C_couple_wave") {  // dolly across the front from left to right
                p = {-1.2f + 2.4f * e, 1.0f, 3.0f};
                // The yaw goes from 162 to 198 degrees as x goes from -1.2 to 1.2, which keeps the
                // camera turned towards the middle.
                euler = {4, 180 - 18 + 36 * e, 0};
            } else if (c.name.rfind("A_C_0", 0) == 0) {
                // The video panel's routines: a slow push in from far enough back that both
                // dancers' outstretched arms stay inside the portrait frame.
                p = {0, 0.95f, 6.8f - 0.4f * e};
                euler = {2, 180, 0};
            } else {  // crane up
                // Height rises from 0.7 to 1.5 while the pitch goes from -6 to 14 degrees, so the
                // view tilts as the camera climbs. Every camera name not matched above ends up
                // here.
                p = {0, 0.7f + 0.8f * e, 2.8f};
                euler = {-6 + 20 * e, 180, 0};
            }
            glm::quat q = Transform::EulerToQuat(euler);
            // Values are stored flat, three floats per key for position and four for rotation,
            // with w last as glTF expects.
            pos.values.insert(pos.values.end(), {p.x, p.y, p.z});
            rot.values.insert(rot.values.end(), {q.x, q.y, q.z, q.w});
        }
        a.channels = {pos, rot};
        return a;
    }
    PoseFn f = Motion(c.name);
    std::map<std::string, gltf::GltfChannel> rots;
    gltf::GltfChannel hips{s.Path(s.Find("Hips")), "localPosition", "LINEAR", times, {}};
    // The position curve replaces the bone's local position instead of adding to it, so the bind
    // position has to be part of each key.
    const glm::vec3 hipsBind = s.bones[static_cast<size_t>(s.Find("Hips"))].head;
    // Every bone a clip touches gets a curve over the whole clip.
    std::vector<Pose> poses;
    // Sampled up front because the full set of bones must be known before values are written. A
    // channel created halfway through would have fewer values than times.
    for (float t : times) poses.push_back(f(t));
    for (const Pose& p : poses)
        for (const auto& [bone, e] : p.euler)
            if (!rots.count(bone))
                rots[bone] = {s.Path(s.Find(bone)), "localRotation", "LINEAR", times, {}};
    for (const Pose& p : poses) {
        // Walks the channels, not the pose, so each channel gains exactly one rotation per key.
        // Bones absent from this pose get zero rotation.
        for (auto& [bone, ch] : rots) {
            auto it = p.euler.find(bone);
            glm::quat q =
                Transform::EulerToQuat(it == p.euler.end() ? glm::vec3(0.0f) : it->second);
            ch.values.insert(ch.values.end(), {q.x, q.y, q.z, q.w});
        }
        glm::vec3 h = hipsBind + p.hips;
        hips.values.insert(hips.values.end(), {h.x, h.y, h.z});
    }
    // The heel layer moves only the feet: no hips curve, so it leaves the body where it is.
    if (c.name != "heel_pose") a.channels.push_back(hips);
    // The map is sorted by bone name, so the channel order is the same on every run.
    for (auto& [bone, ch] : rots) a.channels.push_back(ch);
    return a;
}

}  // namespace velk::content
