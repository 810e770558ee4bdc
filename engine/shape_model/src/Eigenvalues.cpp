#include "velk/shape_model/Eigenvalues.h"

#include <charconv>
#include <cmath>

namespace velk::shape_model {

namespace {

// The measured head and tail of the spectrum.
constexpr float kHead[] = {10.0f,    4.1116f,  2.2365f, 1.8517f, 1.6681f,  1.2582f,
                           1.228f,   1.0126f,  0.9431f, 0.9048f, 0.80288f, 0.69104f,
                           0.66703f, 0.65022f, 0.6284f, 0.61346f};
constexpr float kTail[] = {0.010488f, 0.010423f, 0.010382f, 0.010269f};
constexpr size_t kHeadCount = sizeof kHead / sizeof kHead[0];
constexpr size_t kTailCount = sizeof kTail / sizeof kTail[0];

std::array<float, kComponentCount> Build() {
    std::array<float, kComponentCount> table{};
    for (size_t k = 0; k < kHeadCount; ++k) table[k] = kHead[k];
    for (size_t k = 0; k < kTailCount; ++k) table[kComponentCount - kTailCount + k] = kTail[k];
    // Between the last head value (component a) and the first tail value (component b) the
    // spectrum follows a power law in the component number: e(k) = e(a) * ((k + 1) / (a + 1))^-p,
    // with p chosen so that the law meets e(b) exactly.
    const size_t a = kHeadCount - 1;
    const size_t b = kComponentCount - kTailCount;
    const double ea = kHead[kHeadCount - 1];
    const double eb = kTail[0];
    const double p = std::log(ea / eb) / std::log(double(b + 1) / double(a + 1));
    for (size_t k = a + 1; k < b; ++k)
        table[k] = float(ea * std::pow(double(k + 1) / double(a + 1), -p));
    return table;
}

}  // namespace

const std::array<float, kComponentCount>& Eigenvalues() {
    static const std::array<float, kComponentCount> table = Build();
    return table;
}

std::string EigenvaluesText() {
    std::string text;
    char line[32];
    for (float v : Eigenvalues()) {
        // Shortest text that reads back as the same float.
        auto [end, ec] = std::to_chars(line, line + sizeof line - 1, v);
        if (ec != std::errc()) continue;
        *end++ = '\n';
        text.append(line, end);
    }
    return text;
}

}  // namespace velk::shape_model
