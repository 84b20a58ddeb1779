// The audio library: devices, recording, push streams, attributes, effects and DSP hooks,
// as a C interface over PulseAudio. Handles are 32-bit, 0 means failure; the reason of the
// last failure on the calling thread is BASS_ErrorGetCode(). No call waits for the server for
// long: about half a second for a query or a change, about 3 s for a connection or a new
// channel, then it fails with BASS_ERROR_TIMEOUT.
#pragma once

#include "PlatformTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VT_AUDIO_API __attribute__((visibility("default")))
#else
#define VT_AUDIO_API
#endif

typedef DWORD HSTREAM;  // push stream
typedef DWORD HRECORD;  // recording channel
typedef DWORD HFX;      // effect on a channel
typedef DWORD HDSP;     // DSP callback on a channel

// Error codes (BASS_ErrorGetCode).
enum {
    BASS_OK = 0,
    BASS_ERROR_MEM = 1,       // out of memory
    BASS_ERROR_HANDLE = 2,    // not a valid handle
    BASS_ERROR_INIT = 3,      // the device is not initialised
    BASS_ERROR_ALREADY = 4,   // already initialised
    BASS_ERROR_ILLPARAM = 5,  // an argument is out of range
    BASS_ERROR_DEVICE = 6,    // no such device
    BASS_ERROR_SERVER = 7,    // no sound server answered
    BASS_ERROR_FORMAT = 8,    // sample format or rate not supported
    BASS_ERROR_ILLTYPE = 9,   // unknown effect type, option or attribute
    BASS_ERROR_NOTAVAIL = 10, // the requested data or input is not available
    BASS_ERROR_START = 11,    // the stream could not be started
    BASS_ERROR_BUSY = 12,     // refused from inside the stream's own processing (a DSP callback)
    BASS_ERROR_TIMEOUT = 13,  // the sound server did not answer in time (it is stopped or stuck)
    BASS_ERROR_UNKNOWN = -1
};

// BASS_Init flags.
#define BASS_DEVICE_DSOUND 0x40000  // buffer on top of the device latency ("DirectSound" mode)

// Sample flags of streams and recordings.
#define BASS_SAMPLE_FLOAT 256  // 32-bit float samples instead of signed 16-bit

// BASS_SetConfig options.
#define BASS_CONFIG_BUFFER 0         // playback buffer length, ms
#define BASS_CONFIG_UPDATEPERIOD 1   // playback refill period, ms
#define BASS_CONFIG_REC_BUFFER 19    // recording buffer length, ms
#define BASS_CONFIG_SRC 43           // resampling quality

// Channel attributes.
#define BASS_ATTRIB_VOL 2     // 0..1
#define BASS_ATTRIB_PAN 3     // -1 (left) .. 1 (right)
#define BASS_ATTRIB_BUFFER 13 // seconds of playback buffer for this channel, 0 = smallest

// BASS_ChannelIsActive results.
#define BASS_ACTIVE_STOPPED 0
#define BASS_ACTIVE_PLAYING 1
#define BASS_ACTIVE_STALLED 2

// Effect types.
#define BASS_FX_DX8_PARAMEQ 7

// BASS_RecordSetInput flags.
#define BASS_INPUT_OFF 0x10000
#define BASS_INPUT_ON 0x20000

typedef struct BASS_DEVICEINFO {
    const char* name;    // description shown to the user
    const char* driver;  // the server's name of the device
    DWORD flags;         // BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT
    const char* monitorOf;  // recording devices: the sink whose sound the source carries, else ""
} BASS_DEVICEINFO;

#define BASS_DEVICE_ENABLED 1
#define BASS_DEVICE_DEFAULT 2

// The open devices, as the server names them.
typedef struct BASS_INFO {
    const char* driver;  // the sink the streams play on; "" for the no-sound device
} BASS_INFO;

typedef struct BASS_RECORDINFO {
    const char* driver;     // the source recorded
    const char* monitorOf;  // the sink whose sound the source carries (a monitor), else ""
} BASS_RECORDINFO;

typedef struct BASS_CHANNELINFO {
    DWORD freq;   // sample rate
    DWORD chans;  // channel count
    DWORD flags;  // BASS_SAMPLE_FLOAT or 0
} BASS_CHANNELINFO;

// What a channel's sound goes through (BASS_ChannelGetLatency), in seconds, -1 while unknown.
// A push stream: `delay` from the capture of what was pushed to its being heard, made of what the
// server holds with the device's own latency (`server`) and what waits in the library; `dropOuts`
// counts the breaks in its sound since it was made (the server's underflow notices while it
// played, and the library's own fades when the feed stopped; those within a quarter second of
// one counted are the same break). A recording: the source's own
// latency on the server in `server`, and in `delay` how long before it reaches the library its
// sound was captured or, on a monitor, heard on the sink it monitors (less than 0 there: a monitor
// carries the sink's sound before the sink plays it), the least of the reads of the last second
// (the source's latency until measured); no drop-outs.
typedef struct BASS_CHANNELLATENCY {
    float delay;
    float server;
    DWORD dropOuts;
} BASS_CHANNELLATENCY;

// Parametric equalizer band.
typedef struct BASS_DX8_PARAMEQ {
    float fCenter;     // Hz, 80..16000 and at most a third of the rate
    float fBandwidth;  // semitones, 1..36
    float fGain;       // dB, -15..15
} BASS_DX8_PARAMEQ;

// Called on the recording thread with each captured block (writable, one period long).
// Returning FALSE stops the recording.
typedef BOOL RECORDPROC(HRECORD handle, void* buffer, DWORD length, void* user);
// Called on the playback thread with each rendered block, in chain order; may change it.
typedef void DSPPROC(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);
// Stream data callback; only the push form is supported.
typedef DWORD STREAMPROC(HSTREAM handle, void* buffer, DWORD length, void* user);
#define STREAMPROC_PUSH ((STREAMPROC*)-1)
// Channel event callback. Two events are offered:
// - BASS_SYNC_FREE (push streams): called on the thread that frees the channel (BASS_StreamFree,
//   BASS_Free), once its processing chain no longer runs; data 0.
// - BASS_SYNC_DEV_FAIL (push streams and recordings, one each): the server ended the channel
//   while it was open. Called once, on the channel's own audio thread (the playback thread for a
//   stream, the recording thread for a recording), or at once on the calling thread when the
//   channel had failed before the sync was set; data is BASS_ERROR_DEVICE when the device went
//   away or the channel was killed, BASS_ERROR_SERVER when the connection to the server broke.
//   The channel stays open (and silent) until it is freed.
typedef DWORD HSYNC;
typedef void SYNCPROC(HSYNC handle, DWORD channel, DWORD data, void* user);
#define BASS_SYNC_FREE 8
#define BASS_SYNC_DEV_FAIL 16

VT_AUDIO_API int BASS_ErrorGetCode(void);
VT_AUDIO_API BOOL BASS_SetConfig(DWORD option, DWORD value);
VT_AUDIO_API DWORD BASS_GetConfig(DWORD option);

// Output: device 0 is the no-sound device, 1 the default sink, then every sink; -1 the default.
VT_AUDIO_API BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
VT_AUDIO_API BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* window, const void* clsid);
VT_AUDIO_API BOOL BASS_Free(void);
VT_AUDIO_API BOOL BASS_GetInfo(BASS_INFO* info);

// Recording: device 0 is the default source, then every source; -1 the default.
VT_AUDIO_API BOOL BASS_RecordGetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
VT_AUDIO_API BOOL BASS_RecordInit(int device);
VT_AUDIO_API BOOL BASS_RecordFree(void);
VT_AUDIO_API BOOL BASS_RecordGetInfo(BASS_RECORDINFO* info);
VT_AUDIO_API HRECORD BASS_RecordStart(DWORD freq, DWORD chans, DWORD flags, RECORDPROC* proc,
                                      void* user);
VT_AUDIO_API const char* BASS_RecordGetInputName(int input);
VT_AUDIO_API DWORD BASS_RecordGetInput(int input, float* volume);
VT_AUDIO_API BOOL BASS_RecordSetInput(int input, DWORD flags, float volume);

// Push streams.
VT_AUDIO_API HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc,
                                       void* user);
VT_AUDIO_API DWORD BASS_StreamPutData(HSTREAM handle, const void* buffer, DWORD length);
VT_AUDIO_API BOOL BASS_StreamFree(HSTREAM handle);

// Channels (streams and recordings).
VT_AUDIO_API DWORD BASS_ChannelIsActive(DWORD handle);
VT_AUDIO_API BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
VT_AUDIO_API QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double seconds);
VT_AUDIO_API BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
VT_AUDIO_API BOOL BASS_ChannelStop(DWORD handle);
VT_AUDIO_API BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
VT_AUDIO_API BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
VT_AUDIO_API BOOL BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD ms);
VT_AUDIO_API BOOL BASS_ChannelIsSliding(DWORD handle, DWORD attrib);
VT_AUDIO_API BOOL BASS_ChannelGetLatency(DWORD handle, BASS_CHANNELLATENCY* info);

// Processing chain: higher priority runs first; equal priorities in the order they were set.
VT_AUDIO_API HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority);
VT_AUDIO_API BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx);
VT_AUDIO_API BOOL BASS_FXSetParameters(HFX handle, const void* params);
VT_AUDIO_API BOOL BASS_FXGetParameters(HFX handle, void* params);
VT_AUDIO_API HDSP BASS_ChannelSetDSP(DWORD handle, DSPPROC* proc, void* user, int priority);
VT_AUDIO_API BOOL BASS_ChannelRemoveDSP(DWORD handle, HDSP dsp);

// Channel events.
VT_AUDIO_API HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc,
                                       void* user);
VT_AUDIO_API BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);

// Device news. The callback runs on the library's device watch thread, which carries no sound;
// it should only pass the event on. BASS_DEVICENOTIFY_LISTS: a sink or source came or went;
// _DEFAULTS: the server's default sink or source may have changed; _SERVER_GONE: the connection
// to the server broke, or none could be made (tried again after growing pauses of at most 1 s);
// _SERVER_BACK: a server answers again.
typedef void DEVICENOTIFYPROC(DWORD event, void* user);
#define BASS_DEVICENOTIFY_LISTS 1
#define BASS_DEVICENOTIFY_DEFAULTS 2
#define BASS_DEVICENOTIFY_SERVER_GONE 3
#define BASS_DEVICENOTIFY_SERVER_BACK 4
// Starts watching (replacing an earlier watch); a null proc ends it. Once it returns, the old
// callback never runs again.
VT_AUDIO_API BOOL BASS_SetDeviceNotify(DEVICENOTIFYPROC* proc, void* user);

#ifdef __cplusplus
}
#endif
