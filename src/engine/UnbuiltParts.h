// The parts of the program that are not in this build yet: the disk recorder with its format
// dialog, the plug-in settings files of the effect slots. Each function stands where
// the missing part plugs in and does what that part does when it has nothing to do.
#pragma once

#include "AudioLibrary.h"

namespace vt::unbuilt {

// Disk recorder. The playback thread hands it each metered block; nothing is ever open.
inline void PassBlockToDiskRecorder(void* /*buffer*/, DWORD /*length*/) noexcept {}
inline bool IsDiskRecordingOpen() { return false; }
// The record button's press: no recording starts, so the button does not stay down.
inline bool StartDiskRecording() { return false; }
inline void SetUpRecorder() {}
inline void CloseRecordingAtShutdown() {}
inline void ReleaseRecorderBuffers() {}
// The format dialog's chosen format, rebuilt after a rate change.
inline void ClearFormatSelected() {}

// Plug-in settings files of the effect slots: the Load and Save buttons read and write nothing,
// and a slot's delayed reload loads nothing and says nothing.
inline void LoadSlotSettingsFile(int /*slot*/) {}
inline void SaveSlotSettingsFile(int /*slot*/) {}
inline bool ReadSlotSettingsFile(int /*slot*/) { return false; }

}  // namespace vt::unbuilt
