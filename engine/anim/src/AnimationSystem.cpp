#include "velk/anim/AnimationSystem.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "velk/anim/Animator.h"
#include "velk/anim/LegacyAnimation.h"
#include "velk/anim/TimelinePlayer.h"
#include "velk/core/Time.h"
#include "velk/frame/FrameLoop.h"

namespace velk {
namespace {

// Lives as long as the system function stored in one frame loop: when that loop goes away the
// function is destroyed and the weak handle below expires.
struct Attachment {
    FrameLoop* loop = nullptr;
};

struct Registry {
    std::vector<Animator*> animators;
    std::vector<LegacyAnimation*> legacy;
    std::vector<TimelinePlayer*> players;
    std::vector<std::weak_ptr<Attachment>> attachments;
};

// Never destroyed: scene objects kept across scene loads go at process exit, after function
// statics, and their players and animators unregister then.
Registry& R() {
    static Registry* r = new Registry();
    return *r;
}

template <class T>
void Add(std::vector<T*>& v, T* x) {
    if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}
template <class T>
void Remove(std::vector<T*>& v, T* x) {
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace

void AnimationSystem::AttachToCurrentLoop() {
    FrameLoop* loop = FrameLoop::Current();
    if (!loop) return;
    auto& atts = R().attachments;
    std::erase_if(atts, [](const std::weak_ptr<Attachment>& w) { return w.expired(); });
    for (const auto& w : atts)
        if (auto a = w.lock(); a && a->loop == loop) return;
    auto att = std::make_shared<Attachment>();
    att->loop = loop;
    atts.push_back(att);
    loop->AddSystem(FrameLoop::Phase::Animation,
                    [att] { AnimationSystem::Evaluate(Time::deltaTime()); });
}

void AnimationSystem::Evaluate(float deltaTime) {
    // Copies: evaluation may enable, disable or destroy components.
    auto players = R().players;
    for (auto* p : players)
        if (std::find(R().players.begin(), R().players.end(), p) != R().players.end())
            p->Evaluate(deltaTime);
    auto animators = R().animators;
    for (auto* a : animators)
        if (std::find(R().animators.begin(), R().animators.end(), a) != R().animators.end())
            a->Evaluate(deltaTime);
    auto legacy = R().legacy;
    for (auto* l : legacy)
        if (std::find(R().legacy.begin(), R().legacy.end(), l) != R().legacy.end())
            l->Evaluate(deltaTime);
}

void AnimationSystem::Register(Animator* a) {
    Add(R().animators, a);
    AttachToCurrentLoop();
}
void AnimationSystem::Unregister(Animator* a) {
    Remove(R().animators, a);
}
void AnimationSystem::Register(LegacyAnimation* a) {
    Add(R().legacy, a);
    AttachToCurrentLoop();
}
void AnimationSystem::Unregister(LegacyAnimation* a) {
    Remove(R().legacy, a);
}
void AnimationSystem::Register(TimelinePlayer* p) {
    Add(R().players, p);
    AttachToCurrentLoop();
}
void AnimationSystem::Unregister(TimelinePlayer* p) {
    Remove(R().players, p);
}

}  // namespace velk
