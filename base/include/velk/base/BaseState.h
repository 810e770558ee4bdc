#pragma once
// Reset of this layer's stores.
namespace velk {

/// Empties the event systems, the broadcast listeners and the current avatar id, and turns the
/// debug log back on (engine shutdown and tests; call after ResetEngineState).
void ResetBaseState();

}  // namespace velk
