// Viseme tables (both formats) and the blink track on arbitrary text: never crash, and a loaded
// table has one curve per channel with one key per data line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "velk/sdk/assets/AnimationLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VelkSDK::AnimationLoader loader;
    if (loader.Load(data, size)) {
        if (loader.m_curves.size() != loader.m_names.size()) std::abort();
        for (const auto& curve : loader.m_curves)
            if (curve.size() != loader.m_curves[0].size()) std::abort();
        loader.AddBlinkingAnimation(1.2f, 2.0f);
        if (loader.m_curves.size() != loader.m_names.size() + 2) std::abort();
        (void)loader.BindingsOld({"head.jawOpen", "head.mouthSmile_pScale"});
        (void)loader.BindingsByPrefix({"head.jawOpen_reverse"});
        (void)loader.BindingsScaled({"head.jawOpen_nScale"});
    }
    VelkSDK::AnimationLoader signedTable;
    signedTable.SetNames({"a", "b", "c"});
    signedTable.scale = 0.5f;
    if (signedTable.LoadAnimationData(data, size) && signedTable.m_curves.size() != 6) std::abort();
    return 0;
}
