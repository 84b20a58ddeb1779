#include "AcmEncoderStream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "AcmFormatTable.h"

namespace vt::codecs {

namespace {

const char* encoderName(WORD tag, unsigned bits)
{
    switch (tag) {
    case WAVE_FORMAT_PCM: return bits == 8 ? "pcm_u8" : "pcm_s16le";
    case WAVE_FORMAT_ADPCM: return "adpcm_ms";
    case WAVE_FORMAT_IMA_ADPCM: return "adpcm_ima_wav";
    case WAVE_FORMAT_ALAW: return "pcm_alaw";
    case WAVE_FORMAT_MULAW: return "pcm_mulaw";
    case WAVE_FORMAT_GSM610: return "libgsm_ms";
    case WAVE_FORMAT_MPEGLAYER3: return "libmp3lame";
    case WAVE_FORMAT_FLAC: return "flac";
    case WAVE_FORMAT_OPUS: return "libopus";
    default: return nullptr;
    }
}

// 16-bit input is kept at 16 bits where the encoder takes it; 24-bit FLAC takes 32-bit samples.
AVSampleFormat pickSampleFormat(const AVCodec* codec, const WAVEFORMATEX& destination)
{
    if (destination.wFormatTag == WAVE_FORMAT_FLAC && destination.wBitsPerSample == 24)
        return AV_SAMPLE_FMT_S32;
    const AVSampleFormat* formats = codec->sample_fmts;
    if (!formats)
        return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P)
            return *f;
    return formats[0];
}

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Largest number of samples per channel handed to a variable-size encoder at once.
constexpr int kMaxVariableFrame = 4096;

// Formats in a container of their own, whose last frame may be short (their length is exact).
bool isContainerFormat(WORD tag)
{
    return tag == WAVE_FORMAT_FLAC || tag == WAVE_FORMAT_OPUS;
}

// Ogg's page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, starting at 0.
uint32_t oggCrc(const uint8_t* data, size_t size)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

void putLe(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Packets of Opus gathered in one Ogg page: about a second of sound.
constexpr int kPacketsPerPage = 50;

}  // namespace

TAcmEncoderStream::TAcmEncoderStream(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
    : FSource(source)
    , FDestination(destination)
{
    // The encoders' notes (frames still queued at close, and the like) are not for the user.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });

    const char* name = encoderName(destination.wFormatTag, destination.wBitsPerSample);
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!codec) {
        FError = "no encoder for this format";
        return;
    }

    // Encoder: the destination's rate and channels, block size as its record says.
    FEncoder = avcodec_alloc_context3(codec);
    FFrame = av_frame_alloc();
    FPacket = av_packet_alloc();
    if (!FEncoder || !FFrame || !FPacket) {
        FError = "out of memory";
        return;
    }
    FEncoderChannels = destination.nChannels;
    FEncoder->sample_rate = int(destination.nSamplesPerSec);
    av_channel_layout_default(&FEncoder->ch_layout, FEncoderChannels);
    FEncoder->sample_fmt = pickSampleFormat(codec, destination);
    FEncoder->time_base = AVRational{1, FEncoder->sample_rate};
    if (destination.wFormatTag == WAVE_FORMAT_MPEGLAYER3 || destination.wFormatTag == WAVE_FORMAT_OPUS)
        FEncoder->bit_rate = int64_t(destination.nAvgBytesPerSec) * 8;
    if (destination.wFormatTag == WAVE_FORMAT_FLAC)
        FEncoder->bits_per_raw_sample = destination.wBitsPerSample;
    if (destination.wFormatTag == WAVE_FORMAT_ADPCM || destination.wFormatTag == WAVE_FORMAT_IMA_ADPCM)
        av_opt_set_int(FEncoder->priv_data, "block_size", destination.nBlockAlign, 0);
    if (int rc = avcodec_open2(FEncoder, codec, nullptr); rc < 0) {
        FError = "encoder refused the format: " + avError(rc);
        return;
    }

    // The encoder must produce exactly what the record promises, or the file would lie.
    FFrameSize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0 : unsigned(FEncoder->frame_size);
    const unsigned promised = TAcmFormatTable::samplesPerBlock(destination);
    if (destination.wFormatTag != WAVE_FORMAT_PCM && destination.wFormatTag != WAVE_FORMAT_ALAW
        && destination.wFormatTag != WAVE_FORMAT_MULAW && !isContainerFormat(destination.wFormatTag)
        && FFrameSize != promised) {
        FError = "encoder frame size differs from the format";
        return;
    }
    if (destination.wFormatTag == WAVE_FORMAT_ADPCM) {
        const auto* extra = reinterpret_cast<const uint8_t*>(&destination) + sizeof(WAVEFORMATEX);
        if (FEncoder->extradata_size != destination.cbSize
            || std::memcmp(FEncoder->extradata, extra, destination.cbSize) != 0) {
            FError = "encoder coefficients differ from the format";
            return;
        }
    }

    // Resampler: from the source's interleaved PCM to the encoder's layout, rate and sample type.
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, source.nChannels);
    const AVSampleFormat inFormat = source.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8
        : source.wBitsPerSample == 32                          ? AV_SAMPLE_FMT_S32
                                                               : AV_SAMPLE_FMT_S16;
    int rc = swr_alloc_set_opts2(&FResampler, &FEncoder->ch_layout, FEncoder->sample_fmt,
        FEncoder->sample_rate, &inLayout, inFormat, int(source.nSamplesPerSec), 0, nullptr);
    if (rc < 0 || !FResampler) {
        FError = "resampler refused the conversion";
        return;
    }
    // Stereo to mono is the mean of the two channels, mono to stereo the same sample twice,
    // whatever the library's default mix levels are.
    if (source.nChannels == 2 && FEncoderChannels == 1) {
        const double matrix[2] = {0.5, 0.5};
        swr_set_matrix(FResampler, matrix, 2);
    } else if (source.nChannels == 1 && FEncoderChannels == 2) {
        const double matrix[2] = {1.0, 1.0};
        swr_set_matrix(FResampler, matrix, 1);
    }
    if ((rc = swr_init(FResampler)) < 0) {
        FError = "resampler refused the conversion: " + avError(rc);
        return;
    }
    FResampling = source.nSamplesPerSec != destination.nSamplesPerSec;

    // Buffers for a whole 64 KiB call are made here, so converting allocates nothing of ours.
    const int sourceFrames = 65536 / std::max<int>(source.nBlockAlign, 1);
    FConvertedCapacity = swr_get_out_samples(FResampler, sourceFrames);
    if (FConvertedCapacity < 0
        || av_samples_alloc_array_and_samples(&FConverted, nullptr, FEncoderChannels,
               std::max(FConvertedCapacity, 1), FEncoder->sample_fmt, 0) < 0) {
        FError = "out of memory";
        return;
    }
    FFifo = av_audio_fifo_alloc(FEncoder->sample_fmt, FEncoderChannels,
        FConvertedCapacity + int(FFrameSize) + kMaxVariableFrame);
    if (!FFifo) {
        FError = "out of memory";
        return;
    }
    FFrame->nb_samples = FFrameSize > 0 ? int(FFrameSize) : kMaxVariableFrame;
    FFrame->format = FEncoder->sample_fmt;
    FFrame->sample_rate = FEncoder->sample_rate;
    if (av_channel_layout_copy(&FFrame->ch_layout, &FEncoder->ch_layout) < 0
        || av_frame_get_buffer(FFrame, 0) < 0) {
        FError = "out of memory";
        return;
    }
    // Output waits here when the caller's buffer is full; room for what one 64 KiB call gives.
    FOutput.reserve(maxOutputFor(65536));
    writeContainerHeader();
    FOpen = true;
}

void TAcmEncoderStream::writeContainerHeader()
{
    if (FDestination.wFormatTag == WAVE_FORMAT_FLAC && FEncoder->extradata_size >= 34) {
        // "fLaC", then STREAMINFO as the last metadata block (its length unknown until the end).
        FContainer = Container::Flac;
        const uint8_t start[8] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
        FOutput.insert(FOutput.end(), start, start + 8);
        FOutput.insert(FOutput.end(), FEncoder->extradata, FEncoder->extradata + 34);
    } else if (FDestination.wFormatTag == WAVE_FORMAT_OPUS && FEncoder->extradata_size >= 19) {
        // The identification header (the encoder's OpusHead) and a comment header, each on a
        // page of its own.
        FContainer = Container::Ogg;
        FPreSkip = FEncoder->initial_padding;
        FPageData.assign(FEncoder->extradata, FEncoder->extradata + FEncoder->extradata_size);
        FPageLacing.clear();
        for (size_t n = FPageData.size(); ; n -= 255) {
            FPageLacing.push_back(uint8_t(std::min<size_t>(n, 255)));
            if (n < 255)
                break;
        }
        writeOggPage(0x02, 0);
        static const char vendor[] = "Veltrane";
        const uint8_t magic[8] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
        FPageData.assign(magic, magic + 8);
        putLe(FPageData, sizeof vendor - 1, 4);
        FPageData.insert(FPageData.end(), vendor, vendor + sizeof vendor - 1);
        putLe(FPageData, 0, 4);
        FPageLacing.assign(1, uint8_t(FPageData.size()));
        writeOggPage(0x00, 0);
        FGranule = 0;
        // A page's worth, so that filling it on the converting thread allocates nothing.
        FPageData.reserve(size_t(kPacketsPerPage + 1) * 1275 * 2);
        FPageLacing.reserve(255);
    }
}

void TAcmEncoderStream::addOggPacket(const uint8_t* data, size_t size, int64_t duration)
{
    if (FPageLacing.size() + size / 255 + 1 > 255)
        writeOggPage(0x00, FGranule);
    FPageData.insert(FPageData.end(), data, data + size);
    for (size_t n = size; ; n -= 255) {
        FPageLacing.push_back(uint8_t(std::min<size_t>(n, 255)));
        if (n < 255)
            break;
    }
    // Every packet decodes to one whole frame at 48 kHz (the encoder pads the last one); the
    // last page's granule trims what the stream did not give.
    FGranule += duration > 0 ? std::max<int64_t>(duration, FFrameSize) : FFrameSize;
    if (++FPagePackets >= kPacketsPerPage)
        writeOggPage(0x00, FGranule);
}

void TAcmEncoderStream::writeOggPage(uint8_t flags, int64_t granule)
{
    const size_t start = FOutput.size();
    const uint8_t capture[4] = {'O', 'g', 'g', 'S'};
    FOutput.insert(FOutput.end(), capture, capture + 4);
    FOutput.push_back(0);      // version
    FOutput.push_back(flags);  // 0x02 first page, 0x04 last page
    putLe(FOutput, uint64_t(granule), 8);
    putLe(FOutput, FSerial, 4);
    putLe(FOutput, FPageSequence++, 4);
    putLe(FOutput, 0, 4);      // checksum, filled in below
    FOutput.push_back(uint8_t(FPageLacing.size()));
    FOutput.insert(FOutput.end(), FPageLacing.begin(), FPageLacing.end());
    FOutput.insert(FOutput.end(), FPageData.begin(), FPageData.end());
    const uint32_t crc = oggCrc(FOutput.data() + start, FOutput.size() - start);
    for (int i = 0; i < 4; ++i)
        FOutput[start + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
    FPageData.clear();
    FPageLacing.clear();
    FPagePackets = 0;
}

TAcmEncoderStream::~TAcmEncoderStream()
{
    if (FConverted)
        av_freep(&FConverted[0]);
    av_freep(&FConverted);
    av_audio_fifo_free(FFifo);
    swr_free(&FResampler);
    av_packet_free(&FPacket);
    av_frame_free(&FFrame);
    avcodec_free_context(&FEncoder);
}

size_t TAcmEncoderStream::maxOutputFor(size_t sourceBytes) const
{
    const uint64_t frames = sourceBytes / std::max<unsigned>(FSource.nBlockAlign, 1);
    // Samples at the destination rate, with what the resampler and the frame queue may hold.
    const uint64_t samples = frames * FDestination.nSamplesPerSec / FSource.nSamplesPerSec + 64 + FFrameSize;
    switch (FDestination.wFormatTag) {
    case WAVE_FORMAT_MPEGLAYER3: {
        // The encoder's own worst case is 1.25 bytes a sample plus 7200, and it may hold a few
        // frames from earlier calls.
        const uint64_t held = samples + 4 * 1152;
        return size_t(held * FDestination.nChannels * 5 / 4 + 7200);
    }
    case WAVE_FORMAT_ADPCM:
    case WAVE_FORMAT_IMA_ADPCM:
    case WAVE_FORMAT_GSM610:
        return size_t((samples / std::max(FFrameSize, 1u) + 1) * FDestination.nBlockAlign);
    case WAVE_FORMAT_FLAC:
        // A verbatim frame is the raw samples and a frame header; the held frame and the
        // stream's header come on top.
        return size_t((samples + FFrameSize) * FDestination.nChannels * 4 + 8192);
    case WAVE_FORMAT_OPUS:
        // At most 1275 bytes a 20 ms packet per channel, and the pages around them.
        return size_t((samples / 960 + 4) * (1275 * FDestination.nChannels + 300) + 8192);
    default:
        return size_t(samples * FDestination.nBlockAlign);
    }
}

size_t TAcmEncoderStream::sourceFor(size_t outputBytes) const
{
    // The average byte rate of the output gives the time that outputBytes cover.
    // Copied out first: a byte-packed field cannot be bound to a reference.
    const uint32_t byteRate = FDestination.nAvgBytesPerSec;
    const uint64_t frames = uint64_t(outputBytes) * FSource.nSamplesPerSec / std::max(byteRate, 1u);
    return size_t(frames * FSource.nBlockAlign);
}

bool TAcmEncoderStream::convert(const uint8_t* src, size_t srcLength, uint8_t* dst,
    size_t dstLength, bool blockAlign, size_t& srcUsed, size_t& dstUsed, bool end)
{
    srcUsed = 0;
    dstUsed = 0;
    if (FFinished && srcLength >= FSource.nBlockAlign)
        return false;  // the stream has ended

    // Decide how much source to take: whole samples, and whole encoder frames when the
    //    encoder sees the source's samples one for one (the last call takes them all).
    size_t frames = srcLength / FSource.nBlockAlign;
    if (blockAlign && !end && !FResampling && FFrameSize > 0)
        frames -= frames % FFrameSize;
    frames = std::min<size_t>(frames, size_t(INT32_MAX / 2));

    // Resample and remix into the frame queue.
    if (frames > 0) {
        const int outMax = swr_get_out_samples(FResampler, int(frames));
        if (outMax > FConvertedCapacity) {
            if (FConverted)
                av_freep(&FConverted[0]);
            av_freep(&FConverted);
            if (av_samples_alloc_array_and_samples(&FConverted, nullptr, FEncoderChannels, outMax,
                    FEncoder->sample_fmt, 0) < 0)
                return false;
            FConvertedCapacity = outMax;
        }
        const uint8_t* in[1] = {src};
        const int got = swr_convert(FResampler, FConverted, FConvertedCapacity, in, int(frames));
        if (got < 0)
            return false;
        if (got > 0 && av_audio_fifo_write(FFifo, reinterpret_cast<void**>(FConverted), got) < got)
            return false;
        srcUsed = frames * FSource.nBlockAlign;
    }

    // Encode every whole frame in the queue; at the end, also what the resampler, the queue
    //    and the encoder still hold.
    if (!encodeWholeFrames())
        return false;
    if (end && !FFinished && !finish())
        return false;

    // Hand out what fits; the rest waits for the next call.
    const size_t waiting = FOutput.size() - FOutputStart;
    dstUsed = std::min(waiting, dstLength);
    if (dstUsed > 0)
        std::memcpy(dst, FOutput.data() + FOutputStart, dstUsed);
    FOutputStart += dstUsed;
    if (FOutputStart == FOutput.size()) {
        FOutput.clear();
        FOutputStart = 0;
    }
    return true;
}

bool TAcmEncoderStream::encodeWholeFrames()
{
    for (;;) {
        const int queued = av_audio_fifo_size(FFifo);
        const int take = FFrameSize > 0 ? int(FFrameSize) : std::min(queued, kMaxVariableFrame);
        if (take == 0 || queued < take)
            return true;

        // The frame made at open is used again unless the encoder still holds a reference.
        FFrame->nb_samples = FFrameSize > 0 ? int(FFrameSize) : kMaxVariableFrame;
        if (av_frame_make_writable(FFrame) < 0)
            return false;
        FFrame->nb_samples = take;
        if (av_audio_fifo_read(FFifo, reinterpret_cast<void**>(FFrame->data), take) < take)
            return false;
        FFrame->pts = FPts;
        FPts += take;
        if (avcodec_send_frame(FEncoder, FFrame) < 0)
            return false;
        if (!drainPackets())
            return false;
    }
}

bool TAcmEncoderStream::finish()
{
    FFinished = true;
    // The resampler's tail: the samples it holds back for its filter.
    if (FResampling) {
        for (;;) {
            const int got = swr_convert(FResampler, FConverted, FConvertedCapacity, nullptr, 0);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (av_audio_fifo_write(FFifo, reinterpret_cast<void**>(FConverted), got) < got)
                return false;
        }
        if (!encodeWholeFrames())
            return false;
    }
    // The part short of a frame: a last frame padded with silence, since a block format holds
    // whole blocks only.
    const int rest = av_audio_fifo_size(FFifo);
    if (rest > 0) {
        // A container format ends on a short frame, so its length stays exact.
        const int take = FFrameSize > 0 && !isContainerFormat(FDestination.wFormatTag) ? int(FFrameSize) : rest;
        FFrame->nb_samples = FFrameSize > 0 ? int(FFrameSize) : kMaxVariableFrame;
        if (av_frame_make_writable(FFrame) < 0)
            return false;
        av_samples_set_silence(FFrame->data, 0, take, FEncoderChannels, FEncoder->sample_fmt);
        if (av_audio_fifo_read(FFifo, reinterpret_cast<void**>(FFrame->data), rest) < rest)
            return false;
        FFrame->nb_samples = take;
        FFrame->pts = FPts;
        FPts += take;
        if (avcodec_send_frame(FEncoder, FFrame) < 0 || !drainPackets())
            return false;
    }
    // What the encoder holds (its look-ahead and the frames it has not written yet).
    if (avcodec_send_frame(FEncoder, nullptr) < 0)
        return false;
    if (!drainPackets())
        return false;
    // FLAC's STREAMINFO as the encoder completed it, should no packet have brought it.
    if (FContainer == Container::Flac && FHeaderUpdate.empty() && FEncoder->extradata_size >= 34)
        FHeaderUpdate.assign(FEncoder->extradata, FEncoder->extradata + 34);
    // Ogg's last page: its granule is the pre-skip and every sample given, no more.
    if (FContainer == Container::Ogg)
        writeOggPage(0x04, std::min(FGranule, FPreSkip + FPts));
    return true;
}

bool TAcmEncoderStream::drainPackets()
{
    for (;;) {
        const int rc = avcodec_receive_packet(FEncoder, FPacket);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        if (FContainer == Container::Ogg)
            addOggPacket(FPacket->data, size_t(FPacket->size), FPacket->duration);
        else
            FOutput.insert(FOutput.end(), FPacket->data, FPacket->data + FPacket->size);
        // FLAC's final STREAMINFO (length and checksum) comes with its last packet.
        size_t extraSize = 0;
        const uint8_t* extra = av_packet_get_side_data(FPacket, AV_PKT_DATA_NEW_EXTRADATA, &extraSize);
        if (FContainer == Container::Flac && extra && extraSize >= 34)
            FHeaderUpdate.assign(extra, extra + 34);
        av_packet_unref(FPacket);
    }
}

}  // namespace vt::codecs
