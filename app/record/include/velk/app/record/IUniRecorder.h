#pragma once
// What the recording front ends need of a recorder: start, and stop with the saved file's path
// delivered to the start callback.
#include <functional>
#include <string>

namespace velk {

class IUniRecorder {
public:
    using SavedCallback = std::function<void(const std::string& path)>;
    virtual ~IUniRecorder() = default;
    virtual void StartRecording(SavedCallback callback) = 0;
    virtual void StopRecording() = 0;
};

}  // namespace velk
