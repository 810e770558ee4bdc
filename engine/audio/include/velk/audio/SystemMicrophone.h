#pragma once
// The machine's own audio input: the default capture device of the desktop's sound system,
// registered as a microphone device so recordings take the user's voice. Builds without a
// sound library, and machines without a capture device, simply have none.
#include <string>

namespace velk {

inline constexpr const char* kSystemMicrophoneName = "System Microphone";

/// Registers the default capture device as the microphone device kSystemMicrophoneName. False
/// with `reason` when the machine has none or the sound system cannot be opened; nothing waits
/// for a device that is not there.
bool RegisterSystemMicrophone(std::string* reason = nullptr);

}  // namespace velk
