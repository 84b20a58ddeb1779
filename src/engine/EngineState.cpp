#include "EngineState.h"

HSTREAM OutputStream = 0;
HRECORD RecordChannel = 0;
HFX EqBassFx = 0;
HFX EqMiddleFx = 0;
HFX EqTrebleFx = 0;
HDSP LevelDsp = 0;

DWORD InitFlags = BASS_DEVICE_DSOUND;
int32_t InputIndex = -1;
int32_t BufferMs = 75;
int32_t OutputApiMode = OutputModeDirectSound;
bool UseFloat = false;
int32_t SampleRate = 44100;

std::atomic<bool> FlipPhase{false};
std::atomic<float> TargetVolume{1.0f};

std::mutex RecordLock;

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);

void ResetEngineState()
{
    OutputStream = 0;
    RecordChannel = 0;
    EqBassFx = EqMiddleFx = EqTrebleFx = 0;
    LevelDsp = 0;
    InitFlags = BASS_DEVICE_DSOUND;
    InputIndex = -1;
    BufferMs = 75;
    OutputApiMode = OutputModeDirectSound;
    UseFloat = false;
    SampleRate = 44100;
    FlipPhase.store(false);
    TargetVolume.store(1.0f);
}
