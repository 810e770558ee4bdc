#pragma once
// The recording view and its scene pieces, built in code:
//   "Views/Record"   the view: "RecordView" (UniRecordCtr) with the GIF task panel
//                    "UniRecordGif" (its progress label on the child "Text") and the video
//                    panel's place "UniSamePanel";
//   "PersonAvatar"   the root of the two-person rig;
//   "Prefabs/UI_Loading_Gif"  the host's GIF panels (single and list, one resource);
// and the recording rig of the main scene: "Recorders" (UniGifRecorder) with the recording
// camera "RecordCamera" (camera controller states "State_0".."State_3" under an override
// table) and the record background "RecordBackground" with its child "RawImage".
#include "velk/core/Core.h"

namespace velk {

class UniGifRecorder;

/// Registers the templates above (the view replaces any earlier "Views/Record").
void RegisterRecordTemplates();

/// Builds "Recorders" with the recording camera and background into the active scene
/// (both inactive until a recording starts) and returns its recorder.
UniGifRecorder* BuildRecordingRig();

/// Removes the partial files of recordings that never ended (a process killed while writing
/// one leaves its ".part" file behind) from the video and GIF folders of the app data
/// directory: those not written to for `staleSeconds`. Run at start; returns how many went.
int RemoveStaleRecordingParts(double staleSeconds = 60.0);

}  // namespace velk
