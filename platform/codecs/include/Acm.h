// The codec manager: conversion of PCM into compressed WAVE formats and the format chooser.
// A C interface of our own; the records a WAVE file carries are byte-packed as they stand there.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "PlatformTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t MMRESULT;
typedef uintptr_t DWORD_PTR;
typedef void* HWND;           // the owner of a window: a QWidget*, or null
typedef void* HINSTANCE;
typedef struct AcmStreamObject* HACMSTREAM;  // a registry number, never a pointer to follow
typedef struct AcmDriverObject* HACMDRIVER;
typedef struct AcmObject* HACMOBJ;

// ---- Result codes ----
#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 0x0100u         // an unexpected failure inside the codec manager
#define MMSYSERR_INVALHANDLE 0x0101u    // not a handle of ours, or a null one
#define MMSYSERR_INVALPARAM 0x0102u     // a null pointer, a wrong cbStruct or a bad length
#define MMSYSERR_INVALFLAG 0x0103u      // a flag we do not know
#define MMSYSERR_NOMEM 0x0104u          // memory ran out (the encoder or resampler could not be made)
#define MMSYSERR_NOTSUPPORTED 0x0105u   // an operation or metric we do not provide
#define ACMERR_NOTPOSSIBLE 0x0201u      // the source cannot be converted to that format
#define ACMERR_BUSY 0x0202u             // a header is still prepared on a stream being closed
#define ACMERR_UNPREPARED 0x0203u       // a header used without (or with other lengths than) preparing
#define ACMERR_CANCELED 0x0204u         // the user cancelled the chooser
#define ACMERR_CONVERT 0x0205u          // the encoder failed while converting

// ---- Format tags ----
#define WAVE_FORMAT_UNKNOWN 0x0000
#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_ADPCM 0x0002
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_IMA_ADPCM 0x0011
#define WAVE_FORMAT_GSM610 0x0031
#define WAVE_FORMAT_MPEGLAYER3 0x0055
// Formats kept in a container of their own, not in a WAVE file: a native FLAC stream (.flac)
// and Opus in Ogg (.opus). Their records carry no extra bytes.
#define WAVE_FORMAT_FLAC 0xF1AC
#define WAVE_FORMAT_OPUS 0x704F

#pragma pack(push, 1)

// The format record of a WAVE file's "fmt " chunk; cbSize extra bytes follow it.
typedef struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX;

// Microsoft ADPCM: samples per block and the predictor coefficient pairs (cbSize 32).
typedef struct ADPCMCOEFSET {
    int16_t iCoef1;
    int16_t iCoef2;
} ADPCMCOEFSET;

typedef struct ADPCMWAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wSamplesPerBlock;
    WORD wNumCoef;
    ADPCMCOEFSET aCoef[7];
} ADPCMWAVEFORMAT;

// IMA ADPCM: samples per block (cbSize 2).
typedef struct IMAADPCMWAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wSamplesPerBlock;
} IMAADPCMWAVEFORMAT;

// GSM 6.10: samples per block (cbSize 2).
typedef struct GSM610WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wSamplesPerBlock;
} GSM610WAVEFORMAT;

// MPEG Layer-3 (cbSize 12).
#define MPEGLAYER3_WFX_EXTRA_BYTES 12
#define MPEGLAYER3_ID_MPEG 1
#define MPEGLAYER3_FLAG_PADDING_ISO 0x00000000
typedef struct MPEGLAYER3WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wID;
    DWORD fdwFlags;
    WORD nBlockSize;       // bytes of one frame at this rate and bit rate, without padding
    WORD nFramesPerBlock;
    WORD nCodecDelay;      // samples of encoder delay at the start
} MPEGLAYER3WAVEFORMAT;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes in a WAVE file");
static_assert(sizeof(ADPCMWAVEFORMAT) == 18 + 32, "MS ADPCM record");
static_assert(sizeof(IMAADPCMWAVEFORMAT) == 18 + 2, "IMA ADPCM record");
static_assert(sizeof(GSM610WAVEFORMAT) == 18 + 2, "GSM 6.10 record");
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 18 + MPEGLAYER3_WFX_EXTRA_BYTES, "MPEG Layer-3 record");
#endif

// ---- Metrics ----
#define ACM_METRIC_MAX_SIZE_FORMAT 50   // out: DWORD, the largest format record of any codec

// ---- The format chooser ----
#define ACMFORMATTAGDETAILS_FORMATTAG_CHARS 48
#define ACMFORMATDETAILS_FORMAT_CHARS 128

#define ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT 0x00000040  // open on the format in pwfx
#define ACM_FORMATENUMF_CONVERT 0x00100000                 // list only what pwfxEnum converts to

typedef uint32_t (*ACMFORMATCHOOSEHOOKPROCA)(HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

// What the chooser shows and where it writes the choice. cbStruct is sizeof(ACMFORMATCHOOSEA).
typedef struct ACMFORMATCHOOSEA {
    DWORD cbStruct;
    DWORD fdwStyle;
    HWND hwndOwner;                 // parent widget of the dialog, or null
    WAVEFORMATEX* pwfx;             // in: the format to open on; out: the choice
    DWORD cbwfx;                    // bytes available at pwfx
    const char* pszTitle;           // the dialog's title, or null for "Sound Selection"
    char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];  // out: the chosen format tag's name
    char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];           // out: the chosen attributes
    char* pszName;                  // not used (no named formats)
    DWORD cchName;
    DWORD fdwEnum;
    WAVEFORMATEX* pwfxEnum;         // with ACM_FORMATENUMF_CONVERT: the source format
    HINSTANCE hInstance;            // not used (no templates)
    const char* pszTemplateName;    // not used
    intptr_t lCustData;
    ACMFORMATCHOOSEHOOKPROCA pfnHook;  // not used
} ACMFORMATCHOOSEA;

typedef ACMFORMATCHOOSEA ACMFORMATCHOOSE;

// ---- Conversion streams ----
#define ACM_STREAMOPENF_QUERY 0x00000001        // only test whether the conversion is possible
#define ACM_STREAMOPENF_ASYNC 0x00000002        // not supported: refused
#define ACM_STREAMOPENF_NONREALTIME 0x00000004  // accepted; conversion is never real-time bound

#define ACM_STREAMSIZEF_SOURCE 0x00000000       // in: source bytes, out: largest output
#define ACM_STREAMSIZEF_DESTINATION 0x00000001  // in: output bytes, out: source that fits

#define ACM_STREAMCONVERTF_BLOCKALIGN 0x00000004  // consume whole encoder frames only
// The last call of a stream: every whole source sample is taken, the part short of a frame is
// padded with silence, and the encoder gives up what it holds. Output that does not fit comes
// with the next calls (call again with END and no source until none comes). No source is
// taken after it.
#define ACM_STREAMCONVERTF_END 0x00000020

#define ACMSTREAMHEADER_STATUSF_DONE 0x00010000
#define ACMSTREAMHEADER_STATUSF_PREPARED 0x00020000
#define ACMSTREAMHEADER_STATUSF_INQUEUE 0x00100000

// One conversion's buffers. cbStruct is sizeof(ACMSTREAMHEADER).
typedef struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    BYTE* pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    BYTE* pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[10];     // the stream keeps the prepared lengths here
} ACMSTREAMHEADER;

// ---- Operations ----
MMRESULT acmMetrics(HACMOBJ hao, uint32_t uMetric, void* pMetric);
MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* pafmtc);
MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc,
    const WAVEFORMATEX* pwfxDst, void* pwfltr, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
    DWORD fdwOpen);
MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwPrepare);
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwConvert);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwUnprepare);
MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose);
// After the last (END) conversion: the bytes to write over the output's start, where the
// container keeps what is known only at the end (FLAC's STREAMINFO: length and checksum).
// *pdwOffset is where they go, *pcbUsed how many were copied to pbDst (0: nothing to rewrite).
MMRESULT acmStreamHeaderUpdate(HACMSTREAM has, BYTE* pbDst, DWORD cbDst, DWORD* pdwOffset,
    DWORD* pcbUsed);

#ifdef __cplusplus
}
#endif
