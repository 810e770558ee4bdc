// OBJ reader and seam mapping on arbitrary text: never crash, and a successful update gives one
// position per mesh vertex, each taken from the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "velk/log/Log.h"
#include "velk/sdk/assets/GeometryLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static velk::log::ScopedCapture quiet(true);
    quiet.sink().Clear();
    VelkSDK::ObjData raw;
    if (!VelkSDK::ReadObj(data, size, 0.01f, raw)) return 0;
    VelkSDK::GeometryLoader loader;
    std::vector<glm::vec3> out;
    if (loader.updateGeometry(out, raw.vt.size(), data, size, "fuzz.obj", true, 0.01f)) {
        if (out.size() != raw.vt.size()) std::abort();
        for (int32_t m : loader.v_mapping)
            if (m < 0 || static_cast<size_t>(m) >= raw.v.size()) std::abort();
        // A second pass over the same file with the kept mapping answers the same positions.
        std::vector<glm::vec3> again;
        if (!loader.updateGeometry(again, raw.vt.size(), data, size, "fuzz.obj", false, 0.01f) ||
            again != out)
            std::abort();
    }
    return 0;
}
