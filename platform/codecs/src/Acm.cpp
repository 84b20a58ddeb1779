// The acm* operations over TAcmEncoderStream. acmStreamConvert runs on the caller's thread (the
// recorder's: the playback thread) and takes no lock.
#include "Acm.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "AcmEncoderStream.h"
#include "AcmFormatTable.h"
#include "AcmGuard.h"
#include "HandleTable.h"

using namespace vt::codecs;

using vt::THandleKind;
using vt::THandleObject;
using vt::THandleTable;

namespace {

// A conversion stream behind a handle. The handle is the registry's number, never a pointer, so
// a closed or made-up handle is looked up and refused rather than read through.
struct TAcmStreamEntry : THandleObject {
    // The kind tag lets reader.get refuse a registry number whose object is of another kind, so
    // lookup only ever yields stream entries.
    TAcmStreamEntry() : THandleObject(THandleKind::AcmStream) {}
    std::unique_ptr<TAcmEncoderStream> stream;
    // Counts the headers prepared on this stream and not yet unprepared; acmStreamClose answers
    // ACMERR_BUSY while it is above zero. It is atomic because prepare and unprepare run under a
    // shared reader and may run at the same time.
    std::atomic<int> preparedHeaders{0};
};

// Where a prepared header keeps its prepared lengths and the handle it was prepared for.
enum TPreparedSlot { kPreparedSrc = 0, kPreparedDst = 1, kPreparedBy = 2 };

THandleTable& streams()
{
    // A function-local static, built on first use; since C++11 that first construction is
    // thread-safe.
    static THandleTable table;
    return table;
}

HACMSTREAM toHacm(uint32_t handle)
{
    return reinterpret_cast<HACMSTREAM>(uintptr_t(handle));
}

// The registry number of a handle; 0 for anything wider than a handle.
uint32_t handleOf(HACMSTREAM has)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(has);
    // A wider value becomes 0 rather than being truncated: 0x100000001 would otherwise alias
    // handle 1. 0 is never handed out, because add reports failure with 0.
    return value <= UINT32_MAX ? uint32_t(value) : 0;
}

// The stream a handle names while `reader` is open, or null.
TAcmStreamEntry* lookup(const THandleTable::Reader& reader, HACMSTREAM has)
{
    // The pointer stays valid only while `reader` lives, so each caller keeps its reader open for
    // the whole operation.
    return reader.get<TAcmStreamEntry>(handleOf(has), THandleKind::AcmStream);
}

bool headerUsable(const ACMSTREAMHEADER* pash)
{
    // A larger cbStruct is accepted; only the fields of this layout are read or written.
    return pash && pash->cbStruct >= sizeof(ACMSTREAMHEADER);
}

}  // namespace

extern "C" MMRESULT acmMetrics(HACMOBJ hao, uint32_t uMetric, void* pMetric)
{
    return acmGuarded([&]() -> MMRESULT {
        if (!pMetric)
            return MMSYSERR_INVALPARAM;
        if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT)
            return MMSYSERR_NOTSUPPORTED;
        // Only the null object is accepted for this metric; any handle is refused.
        if (hao)
            return MMSYSERR_INVALHANDLE;
        // Computed once, on the first call: the largest record among all formats of all tags, and
        // never less than the 18-byte WAVEFORMATEX.
        static const DWORD largest = [] {
            size_t size = sizeof(WAVEFORMATEX);
            for (WORD tag : TAcmFormatTable::tags())
                for (const auto& record : TAcmFormatTable::formatsOfTag(tag))
                    size = std::max(size, record.size());
            return DWORD(size);
        }();
        *static_cast<DWORD*>(pMetric) = largest;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc,
    const WAVEFORMATEX* pwfxDst, void* pwfltr, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
    DWORD fdwOpen)
{
    return acmGuarded([&]() -> MMRESULT {
        (void)dwInstance;
        // With QUERY, phas may be null, because no handle is made.
        const bool query = fdwOpen & ACM_STREAMOPENF_QUERY;
        // Cleared first, so every failure leaves the caller with a null handle.
        if (phas)
            *phas = nullptr;
        if (fdwOpen & ~DWORD(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME))
            return MMSYSERR_INVALFLAG;  // asynchronous conversion and callbacks are not provided
        if ((!phas && !query) || !pwfxSrc || !pwfxDst)
            return MMSYSERR_INVALPARAM;
        if (had)
            return MMSYSERR_INVALHANDLE;
        if (pwfltr || dwCallback)
            return MMSYSERR_NOTSUPPORTED;
        if (!TAcmFormatTable::canConvert(*pwfxSrc, *pwfxDst))
            return ACMERR_NOTPOSSIBLE;

        // The encoder itself has the last word: a format it will not take is refused here.
        auto object = std::make_unique<TAcmStreamEntry>();
        // The encoder is built even for a query; the entry is then dropped on return, so a query
        // costs a full open and close.
        object->stream = std::make_unique<TAcmEncoderStream>(*pwfxSrc, *pwfxDst);
        if (!object->stream->isOpen())
            return ACMERR_NOTPOSSIBLE;
        if (query)
            return MMSYSERR_NOERROR;
        const uint32_t handle = streams().add(object);
        // 0 from add means no handle was given, and *phas stays null.
        if (!handle)
            return MMSYSERR_NOMEM;  // every handle is in use
        *phas = toHacm(handle);
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize)
{
    return acmGuarded([&]() -> MMRESULT {
        const THandleTable::Reader reader(streams());
        TAcmStreamEntry* object = lookup(reader, has);
        if (!object)
            return MMSYSERR_INVALHANDLE;
        if (!pdwOutputBytes)
            return MMSYSERR_INVALPARAM;
        size_t size;
        switch (fdwSize) {
        // SOURCE gives a worst case to size the output buffer; DESTINATION estimates source from
        // the average byte rate. For example, 16000 output bytes at nAvgBytesPerSec 16000 from
        // 44100 Hz stereo 16-bit give 44100 frames, that is 176400 bytes.
        case ACM_STREAMSIZEF_SOURCE: size = object->stream->maxOutputFor(cbInput); break;
        case ACM_STREAMSIZEF_DESTINATION: size = object->stream->sourceFor(cbInput); break;
        default: return MMSYSERR_INVALFLAG;
        }
        *pdwOutputBytes = DWORD(std::min<size_t>(size, UINT32_MAX));
        // A zero answer, as for cbInput 0, is reported as not possible.
        return size == 0 ? ACMERR_NOTPOSSIBLE : MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwPrepare)
{
    return acmGuarded([&]() -> MMRESULT {
        const THandleTable::Reader reader(streams());
        TAcmStreamEntry* object = lookup(reader, has);
        if (!object)
            return MMSYSERR_INVALHANDLE;
        if (fdwPrepare)
            return MMSYSERR_INVALFLAG;
        if (!headerUsable(pash) || !pash->pbSrc || !pash->pbDst)
            return MMSYSERR_INVALPARAM;
        // Preparing twice does not count twice, so one unprepare balances it.
        if (pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)
            return MMSYSERR_NOERROR;  // already prepared: nothing to do
        // The lengths and the stream are recorded so that convert and unprepare can check the
        // header against them.
        pash->dwReservedDriver[kPreparedSrc] = pash->cbSrcLength;
        pash->dwReservedDriver[kPreparedDst] = pash->cbDstLength;
        pash->dwReservedDriver[kPreparedBy] = handleOf(has);
        // Plain assignment, not OR, so DONE and any other bit from earlier use are cleared.
        pash->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
        ++object->preparedHeaders;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwConvert)
{
    return acmGuarded([&]() -> MMRESULT {
        const THandleTable::Reader reader(streams());
        TAcmStreamEntry* object = lookup(reader, has);
        if (!object)
            return MMSYSERR_INVALHANDLE;
        // Only BLOCKALIGN and END are known here.
        if (fdwConvert & ~DWORD(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END))
            return MMSYSERR_INVALFLAG;
        if (!headerUsable(pash))
            return MMSYSERR_INVALPARAM;
        // The buffers may shrink after preparing, never grow past what was prepared.
        if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)
            || pash->dwReservedDriver[kPreparedBy] != handleOf(has)
            || pash->cbSrcLength > pash->dwReservedDriver[kPreparedSrc]
            || pash->cbDstLength > pash->dwReservedDriver[kPreparedDst])
            return ACMERR_UNPREPARED;

        pash->fdwStatus &= ~DWORD(ACMSTREAMHEADER_STATUSF_DONE);
        size_t srcUsed = 0;
        size_t dstUsed = 0;
        // The stream may hold back output that does not fit in pbDst and give it on later calls,
        // so dstUsed can be below what the source produced.
        const bool ok = object->stream->convert(pash->pbSrc, pash->cbSrcLength, pash->pbDst,
            pash->cbDstLength, fdwConvert & ACM_STREAMCONVERTF_BLOCKALIGN, srcUsed, dstUsed,
            fdwConvert & ACM_STREAMCONVERTF_END);
        // Both fit in a DWORD: srcUsed never exceeds cbSrcLength and dstUsed never exceeds
        // cbDstLength.
        pash->cbSrcLengthUsed = DWORD(srcUsed);
        pash->cbDstLengthUsed = DWORD(dstUsed);
        // DONE is set even when the encoder failed, so callers must check the result, not DONE.
        pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
        return ok ? MMSYSERR_NOERROR : ACMERR_CONVERT;
    });
}

extern "C" MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwUnprepare)
{
    return acmGuarded([&]() -> MMRESULT {
        const THandleTable::Reader reader(streams());
        TAcmStreamEntry* object = lookup(reader, has);
        if (!object)
            return MMSYSERR_INVALHANDLE;
        if (fdwUnprepare)
            return MMSYSERR_INVALFLAG;
        if (!headerUsable(pash))
            return MMSYSERR_INVALPARAM;
        // A header prepared on another stream, or already unprepared, is refused here.
        if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)
            || pash->dwReservedDriver[kPreparedBy] != handleOf(has))
            return ACMERR_UNPREPARED;
        // Released only with the lengths it was prepared with.
        if (pash->cbSrcLength != pash->dwReservedDriver[kPreparedSrc]
            || pash->cbDstLength != pash->dwReservedDriver[kPreparedDst])
            return MMSYSERR_INVALPARAM;
        pash->fdwStatus &= ~DWORD(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
        // 0 names no stream, so a stale header no longer matches any handle.
        pash->dwReservedDriver[kPreparedBy] = 0;
        --object->preparedHeaders;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose)
{
    return acmGuarded([&]() -> MMRESULT {
        {
            // The reader lives only in this block and is closed before remove, which waits until
            // no call holds the entry.
            const THandleTable::Reader reader(streams());
            TAcmStreamEntry* object = lookup(reader, has);
            if (!object)
                return MMSYSERR_INVALHANDLE;
            if (fdwClose)
                return MMSYSERR_INVALFLAG;
            if (object->preparedHeaders > 0)
                return ACMERR_BUSY;
        }
        // Returns once no other call still converts on it; a second close finds nothing.
        if (!streams().remove(handleOf(has)))
            return MMSYSERR_INVALHANDLE;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamHeaderUpdate(HACMSTREAM has, BYTE* pbDst, DWORD cbDst, DWORD* pdwOffset,
    DWORD* pcbUsed)
{
    return acmGuarded([&]() -> MMRESULT {
        const THandleTable::Reader reader(streams());
        TAcmStreamEntry* object = lookup(reader, has);
        if (!object)
            return MMSYSERR_INVALHANDLE;
        // pbDst may be null only when cbDst is 0.
        if (!pdwOffset || !pcbUsed || (!pbDst && cbDst))
            return MMSYSERR_INVALPARAM;
        // The update is filled only for FLAC, at the END conversion; before that, and for other
        // formats, it is empty, and the offset is still reported with *pcbUsed 0.
        const auto& update = object->stream->headerUpdate();
        *pdwOffset = DWORD(object->stream->headerUpdateOffset());
        *pcbUsed = 0;
        if (update.empty())
            return MMSYSERR_NOERROR;
        // Nothing is copied when it does not fit: with 34 STREAMINFO bytes and cbDst 32 the call
        // fails and *pcbUsed stays 0.
        if (update.size() > cbDst)
            return MMSYSERR_INVALPARAM;
        std::copy(update.begin(), update.end(), pbDst);
        *pcbUsed = DWORD(update.size());
        return MMSYSERR_NOERROR;
    });
}
