// One conversion stream: PCM in, resampled and remixed by libswresample, encoded by libavcodec.
// convert() runs on whichever thread the caller converts on (the recorder: the playback thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Acm.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVAudioFifo;
struct SwrContext;

namespace vt::codecs {

class TAcmEncoderStream {
public:
    // Opens the resampler and the encoder; check isOpen() (error() says why not).
    TAcmEncoderStream(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);
    ~TAcmEncoderStream();
    TAcmEncoderStream(const TAcmEncoderStream&) = delete;
    TAcmEncoderStream& operator=(const TAcmEncoderStream&) = delete;

    bool isOpen() const { return FOpen; }
    const std::string& error() const { return FError; }

    // The most output that sourceBytes of input can give in one call, and the reverse.
    size_t maxOutputFor(size_t sourceBytes) const;
    size_t sourceFor(size_t outputBytes) const;

    // Converts from src into dst. With blockAlign, only source that makes whole encoder
    // frames is taken when no rate change is involved; otherwise every whole source sample
    // is taken and what does not fill a frame stays inside until the next call. Encoded bytes
    // that do not fit dst wait for the next call. With end (the last call), every whole source
    // sample is taken, the resampler's tail and a last frame padded with silence are encoded
    // and the encoder is drained; later calls only hand out what still waits, and refuse new
    // source. False on an encoder error.
    bool convert(const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength,
        bool blockAlign, size_t& srcUsed, size_t& dstUsed, bool end = false);

    // What to write over the output's start once the stream has ended (FLAC: the final
    // STREAMINFO block at offset 8); empty when nothing.
    const std::vector<uint8_t>& headerUpdate() const { return FHeaderUpdate; }
    size_t headerUpdateOffset() const { return 8; }

private:
    enum class Container { None, Flac, Ogg };

    bool encodeWholeFrames();
    bool drainPackets();
    bool finish();
    // The container's own bytes: its header at open, and for Ogg the pages around the packets.
    void writeContainerHeader();
    void addOggPacket(const uint8_t* data, size_t size, int64_t duration);
    void writeOggPage(uint8_t flags, int64_t granule);

    WAVEFORMATEX FSource{};
    WAVEFORMATEX FDestination{};
    bool FResampling = false;   // rate differs: the resampler holds history of its own
    unsigned FFrameSize = 0;    // samples per encoder frame, 0 for any
    int FEncoderChannels = 0;
    bool FOpen = false;
    std::string FError;

    AVCodecContext* FEncoder = nullptr;
    SwrContext* FResampler = nullptr;
    AVAudioFifo* FFifo = nullptr;   // resampled samples waiting for a whole encoder frame
    AVFrame* FFrame = nullptr;
    AVPacket* FPacket = nullptr;
    uint8_t** FConverted = nullptr; // the resampler's output for one call
    int FConvertedCapacity = 0;
    std::vector<uint8_t> FOutput;   // encoded bytes not yet handed out
    size_t FOutputStart = 0;
    int64_t FPts = 0;
    bool FFinished = false;         // the end-of-stream call has drained the encoder

    Container FContainer = Container::None;
    std::vector<uint8_t> FHeaderUpdate;
    // Ogg: the packets of the page being filled, their lacing values, the pages' numbering and
    // the granule position (48 kHz samples, the encoder's pre-skip included).
    std::vector<uint8_t> FPageData;
    std::vector<uint8_t> FPageLacing;
    int FPagePackets = 0;
    uint32_t FPageSequence = 0;
    uint32_t FSerial = 0x56744F67;
    int64_t FGranule = 0;
    int FPreSkip = 0;
};

}  // namespace vt::codecs
