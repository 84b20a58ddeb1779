// The parts of the program that are not in this build yet: the disk recorder with its format
// dialog, the effect slots with their plug-in windows and bank files. Each function stands where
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

// Effect slots: none loads at ON or stops at OFF; a slot's settings reload has nothing to load
// (its timer stops).
inline void AutoloadSlotsAtOn() {}
inline void StopSlotsAtOff() {}
inline void ReloadSlotSettings(int /*slot*/) {}

}  // namespace vt::unbuilt
