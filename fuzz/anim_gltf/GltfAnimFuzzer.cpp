// glTF animation import on untrusted bytes (text .gltf with embedded buffers, or .glb).
#include <cstdint>

#include "velk/anim/GltfAnimation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)velk::LoadGltfAnimations(data, size);
    return 0;
}
