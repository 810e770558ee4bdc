#pragma once
// The current avatar id (the object-storage manager's AvatarID): set by the session manager
// when a recording, video or creation view opens and after a generation; read by the task
// services and the reports. Main thread.
#include <string>

namespace velk {

class AvatarSession {
public:
    static const std::string& AvatarID();
    static void SetAvatarID(std::string id);
};

}  // namespace velk
