#pragma once
// The spread (eigenvalue) of every component of the avatar service's statistical shape model,
// indexed by component. Shared by the avatar client (shape loader) and the local service
// stand-in. How the table is built is described in engine/shape_model/README.md.
#include <array>
#include <cstddef>
#include <string>

namespace velk::shape_model {

inline constexpr size_t kComponentCount = 400;

/// 400 positive, non-increasing values.
const std::array<float, kComponentCount>& Eigenvalues();

/// The table as text: one decimal number per line, each in the shortest form that reads
/// back as the same float.
std::string EigenvaluesText();

}  // namespace velk::shape_model
