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

AcmEncoderStream::AcmEncoderStream(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
    : source_(source)
    , destination_(destination)
{
    // The encoders' notes (frames still queued at close, and the like) are not for the user.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });

    const char* name = encoderName(destination.wFormatTag, destination.wBitsPerSample);
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!codec) {
        error_ = "no encoder for this format";
        return;
    }

    // Encoder: the destination's rate and channels, block size as its record says.
    encoder_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!encoder_ || !frame_ || !packet_) {
        error_ = "out of memory";
        return;
    }
    encoderChannels_ = destination.nChannels;
    encoder_->sample_rate = int(destination.nSamplesPerSec);
    av_channel_layout_default(&encoder_->ch_layout, encoderChannels_);
    encoder_->sample_fmt = pickSampleFormat(codec, destination);
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    if (destination.wFormatTag == WAVE_FORMAT_MPEGLAYER3 || destination.wFormatTag == WAVE_FORMAT_OPUS)
        encoder_->bit_rate = int64_t(destination.nAvgBytesPerSec) * 8;
    if (destination.wFormatTag == WAVE_FORMAT_FLAC)
        encoder_->bits_per_raw_sample = destination.wBitsPerSample;
    if (destination.wFormatTag == WAVE_FORMAT_ADPCM || destination.wFormatTag == WAVE_FORMAT_IMA_ADPCM)
        av_opt_set_int(encoder_->priv_data, "block_size", destination.nBlockAlign, 0);
    if (int rc = avcodec_open2(encoder_, codec, nullptr); rc < 0) {
        error_ = "encoder refused the format: " + avError(rc);
        return;
    }

    // The encoder must produce exactly what the record promises, or the file would lie.
    frameSize_ = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0 : unsigned(encoder_->frame_size);
    const unsigned promised = AcmFormatTable::samplesPerBlock(destination);
    if (destination.wFormatTag != WAVE_FORMAT_PCM && destination.wFormatTag != WAVE_FORMAT_ALAW
        && destination.wFormatTag != WAVE_FORMAT_MULAW && !isContainerFormat(destination.wFormatTag)
        && frameSize_ != promised) {
        error_ = "encoder frame size differs from the format";
        return;
    }
    if (destination.wFormatTag == WAVE_FORMAT_ADPCM) {
        const auto* extra = reinterpret_cast<const uint8_t*>(&destination) + sizeof(WAVEFORMATEX);
        if (encoder_->extradata_size != destination.cbSize
            || std::memcmp(encoder_->extradata, extra, destination.cbSize) != 0) {
            error_ = "encoder coefficients differ from the format";
            return;
        }
    }

    // Resampler: from the source's interleaved PCM to the encoder's layout, rate and sample type.
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, source.nChannels);
    const AVSampleFormat inFormat = source.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8
        : source.wBitsPerSample == 32                          ? AV_SAMPLE_FMT_S32
                                                               : AV_SAMPLE_FMT_S16;
    int rc = swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoder_->sample_fmt,
        encoder_->sample_rate, &inLayout, inFormat, int(source.nSamplesPerSec), 0, nullptr);
    if (rc < 0 || !resampler_) {
        error_ = "resampler refused the conversion";
        return;
    }
    // Stereo to mono is the mean of the two channels, mono to stereo the same sample twice,
    // whatever the library's default mix levels are.
    if (source.nChannels == 2 && encoderChannels_ == 1) {
        const double matrix[2] = {0.5, 0.5};
        swr_set_matrix(resampler_, matrix, 2);
    } else if (source.nChannels == 1 && encoderChannels_ == 2) {
        const double matrix[2] = {1.0, 1.0};
        swr_set_matrix(resampler_, matrix, 1);
    }
    if ((rc = swr_init(resampler_)) < 0) {
        error_ = "resampler refused the conversion: " + avError(rc);
        return;
    }
    resampling_ = source.nSamplesPerSec != destination.nSamplesPerSec;

    // Buffers for a whole 64 KiB call are made here, so converting allocates nothing of ours.
    const int sourceFrames = 65536 / std::max<int>(source.nBlockAlign, 1);
    convertedCapacity_ = swr_get_out_samples(resampler_, sourceFrames);
    if (convertedCapacity_ < 0
        || av_samples_alloc_array_and_samples(&converted_, nullptr, encoderChannels_,
               std::max(convertedCapacity_, 1), encoder_->sample_fmt, 0) < 0) {
        error_ = "out of memory";
        return;
    }
    fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoderChannels_,
        convertedCapacity_ + int(frameSize_) + kMaxVariableFrame);
    if (!fifo_) {
        error_ = "out of memory";
        return;
    }
    frame_->nb_samples = frameSize_ > 0 ? int(frameSize_) : kMaxVariableFrame;
    frame_->format = encoder_->sample_fmt;
    frame_->sample_rate = encoder_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout) < 0
        || av_frame_get_buffer(frame_, 0) < 0) {
        error_ = "out of memory";
        return;
    }
    // Output waits here when the caller's buffer is full; room for what one 64 KiB call gives.
    output_.reserve(maxOutputFor(65536));
    writeContainerHeader();
    open_ = true;
}

void AcmEncoderStream::writeContainerHeader()
{
    if (destination_.wFormatTag == WAVE_FORMAT_FLAC && encoder_->extradata_size >= 34) {
        // "fLaC", then STREAMINFO as the last metadata block (its length unknown until the end).
        container_ = Container::Flac;
        const uint8_t start[8] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
        output_.insert(output_.end(), start, start + 8);
        output_.insert(output_.end(), encoder_->extradata, encoder_->extradata + 34);
    } else if (destination_.wFormatTag == WAVE_FORMAT_OPUS && encoder_->extradata_size >= 19) {
        // The identification header (the encoder's OpusHead) and a comment header, each on a
        // page of its own.
        container_ = Container::Ogg;
        preSkip_ = encoder_->initial_padding;
        pageData_.assign(encoder_->extradata, encoder_->extradata + encoder_->extradata_size);
        pageLacing_.clear();
        for (size_t n = pageData_.size(); ; n -= 255) {
            pageLacing_.push_back(uint8_t(std::min<size_t>(n, 255)));
            if (n < 255)
                break;
        }
        writeOggPage(0x02, 0);
        static const char vendor[] = "Veltrane";
        const uint8_t magic[8] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
        pageData_.assign(magic, magic + 8);
        putLe(pageData_, sizeof vendor - 1, 4);
        pageData_.insert(pageData_.end(), vendor, vendor + sizeof vendor - 1);
        putLe(pageData_, 0, 4);
        pageLacing_.assign(1, uint8_t(pageData_.size()));
        writeOggPage(0x00, 0);
        granule_ = 0;
        // A page's worth, so that filling it on the converting thread allocates nothing.
        pageData_.reserve(size_t(kPacketsPerPage + 1) * 1275 * 2);
        pageLacing_.reserve(255);
    }
}

void AcmEncoderStream::addOggPacket(const uint8_t* data, size_t size, int64_t duration)
{
    if (pageLacing_.size() + size / 255 + 1 > 255)
        writeOggPage(0x00, granule_);
    pageData_.insert(pageData_.end(), data, data + size);
    for (size_t n = size; ; n -= 255) {
        pageLacing_.push_back(uint8_t(std::min<size_t>(n, 255)));
        if (n < 255)
            break;
    }
    // Every packet decodes to one whole frame at 48 kHz (the encoder pads the last one); the
    // last page's granule trims what the stream did not give.
    granule_ += duration > 0 ? std::max<int64_t>(duration, frameSize_) : frameSize_;
    if (++pagePackets_ >= kPacketsPerPage)
        writeOggPage(0x00, granule_);
}

void AcmEncoderStream::writeOggPage(uint8_t flags, int64_t granule)
{
    const size_t start = output_.size();
    const uint8_t capture[4] = {'O', 'g', 'g', 'S'};
    output_.insert(output_.end(), capture, capture + 4);
    output_.push_back(0);      // version
    output_.push_back(flags);  // 0x02 first page, 0x04 last page
    putLe(output_, uint64_t(granule), 8);
    putLe(output_, serial_, 4);
    putLe(output_, pageSequence_++, 4);
    putLe(output_, 0, 4);      // checksum, filled in below
    output_.push_back(uint8_t(pageLacing_.size()));
    output_.insert(output_.end(), pageLacing_.begin(), pageLacing_.end());
    output_.insert(output_.end(), pageData_.begin(), pageData_.end());
    const uint32_t crc = oggCrc(output_.data() + start, output_.size() - start);
    for (int i = 0; i < 4; ++i)
        output_[start + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
    pageData_.clear();
    pageLacing_.clear();
    pagePackets_ = 0;
}

AcmEncoderStream::~AcmEncoderStream()
{
    if (converted_)
        av_freep(&converted_[0]);
    av_freep(&converted_);
    av_audio_fifo_free(fifo_);
    swr_free(&resampler_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&encoder_);
}

size_t AcmEncoderStream::maxOutputFor(size_t sourceBytes) const
{
    const uint64_t frames = sourceBytes / std::max<unsigned>(source_.nBlockAlign, 1);
    // Samples at the destination rate, with what the resampler and the frame queue may hold.
    const uint64_t samples = frames * destination_.nSamplesPerSec / source_.nSamplesPerSec + 64 + frameSize_;
    switch (destination_.wFormatTag) {
    case WAVE_FORMAT_MPEGLAYER3: {
        // The encoder's own worst case is 1.25 bytes a sample plus 7200, and it may hold a few
        // frames from earlier calls.
        const uint64_t held = samples + 4 * 1152;
        return size_t(held * destination_.nChannels * 5 / 4 + 7200);
    }
    case WAVE_FORMAT_ADPCM:
    case WAVE_FORMAT_IMA_ADPCM:
    case WAVE_FORMAT_GSM610:
        return size_t((samples / std::max(frameSize_, 1u) + 1) * destination_.nBlockAlign);
    case WAVE_FORMAT_FLAC:
        // A verbatim frame is the raw samples and a frame header; the held frame and the
        // stream's header come on top.
        return size_t((samples + frameSize_) * destination_.nChannels * 4 + 8192);
    case WAVE_FORMAT_OPUS:
        // At most 1275 bytes a 20 ms packet per channel, and the pages around them.
        return size_t((samples / 960 + 4) * (1275 * destination_.nChannels + 300) + 8192);
    default:
        return size_t(samples * destination_.nBlockAlign);
    }
}

size_t AcmEncoderStream::sourceFor(size_t outputBytes) const
{
    // The average byte rate of the output gives the time that outputBytes cover.
    // Copied out first: a byte-packed field cannot be bound to a reference.
    const uint32_t byteRate = destination_.nAvgBytesPerSec;
    const uint64_t frames = uint64_t(outputBytes) * source_.nSamplesPerSec / std::max(byteRate, 1u);
    return size_t(frames * source_.nBlockAlign);
}

bool AcmEncoderStream::convert(const uint8_t* src, size_t srcLength, uint8_t* dst,
    size_t dstLength, bool blockAlign, size_t& srcUsed, size_t& dstUsed, bool end)
{
    srcUsed = 0;
    dstUsed = 0;
    if (finished_ && srcLength >= source_.nBlockAlign)
        return false;  // the stream has ended

    // Decide how much source to take: whole samples, and whole encoder frames when the
    //    encoder sees the source's samples one for one (the last call takes them all).
    size_t frames = srcLength / source_.nBlockAlign;
    if (blockAlign && !end && !resampling_ && frameSize_ > 0)
        frames -= frames % frameSize_;
    frames = std::min<size_t>(frames, size_t(INT32_MAX / 2));

    // Resample and remix into the frame queue.
    if (frames > 0) {
        const int outMax = swr_get_out_samples(resampler_, int(frames));
        if (outMax > convertedCapacity_) {
            if (converted_)
                av_freep(&converted_[0]);
            av_freep(&converted_);
            if (av_samples_alloc_array_and_samples(&converted_, nullptr, encoderChannels_, outMax,
                    encoder_->sample_fmt, 0) < 0)
                return false;
            convertedCapacity_ = outMax;
        }
        const uint8_t* in[1] = {src};
        const int got = swr_convert(resampler_, converted_, convertedCapacity_, in, int(frames));
        if (got < 0)
            return false;
        if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted_), got) < got)
            return false;
        srcUsed = frames * source_.nBlockAlign;
    }

    // Encode every whole frame in the queue; at the end, also what the resampler, the queue
    //    and the encoder still hold.
    if (!encodeWholeFrames())
        return false;
    if (end && !finished_ && !finish())
        return false;

    // Hand out what fits; the rest waits for the next call.
    const size_t waiting = output_.size() - outputStart_;
    dstUsed = std::min(waiting, dstLength);
    if (dstUsed > 0)
        std::memcpy(dst, output_.data() + outputStart_, dstUsed);
    outputStart_ += dstUsed;
    if (outputStart_ == output_.size()) {
        output_.clear();
        outputStart_ = 0;
    }
    return true;
}

bool AcmEncoderStream::encodeWholeFrames()
{
    for (;;) {
        const int queued = av_audio_fifo_size(fifo_);
        const int take = frameSize_ > 0 ? int(frameSize_) : std::min(queued, kMaxVariableFrame);
        if (take == 0 || queued < take)
            return true;

        // The frame made at open is used again unless the encoder still holds a reference.
        frame_->nb_samples = frameSize_ > 0 ? int(frameSize_) : kMaxVariableFrame;
        if (av_frame_make_writable(frame_) < 0)
            return false;
        frame_->nb_samples = take;
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), take) < take)
            return false;
        frame_->pts = pts_;
        pts_ += take;
        if (avcodec_send_frame(encoder_, frame_) < 0)
            return false;
        if (!drainPackets())
            return false;
    }
}

bool AcmEncoderStream::finish()
{
    finished_ = true;
    // The resampler's tail: the samples it holds back for its filter.
    if (resampling_) {
        for (;;) {
            const int got = swr_convert(resampler_, converted_, convertedCapacity_, nullptr, 0);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted_), got) < got)
                return false;
        }
        if (!encodeWholeFrames())
            return false;
    }
    // The part short of a frame: a last frame padded with silence, since a block format holds
    // whole blocks only.
    const int rest = av_audio_fifo_size(fifo_);
    if (rest > 0) {
        // A container format ends on a short frame, so its length stays exact.
        const int take = frameSize_ > 0 && !isContainerFormat(destination_.wFormatTag) ? int(frameSize_) : rest;
        frame_->nb_samples = frameSize_ > 0 ? int(frameSize_) : kMaxVariableFrame;
        if (av_frame_make_writable(frame_) < 0)
            return false;
        av_samples_set_silence(frame_->data, 0, take, encoderChannels_, encoder_->sample_fmt);
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), rest) < rest)
            return false;
        frame_->nb_samples = take;
        frame_->pts = pts_;
        pts_ += take;
        if (avcodec_send_frame(encoder_, frame_) < 0 || !drainPackets())
            return false;
    }
    // What the encoder holds (its look-ahead and the frames it has not written yet).
    if (avcodec_send_frame(encoder_, nullptr) < 0)
        return false;
    if (!drainPackets())
        return false;
    // FLAC's STREAMINFO as the encoder completed it, should no packet have brought it.
    if (container_ == Container::Flac && headerUpdate_.empty() && encoder_->extradata_size >= 34)
        headerUpdate_.assign(encoder_->extradata, encoder_->extradata + 34);
    // Ogg's last page: its granule is the pre-skip and every sample given, no more.
    if (container_ == Container::Ogg)
        writeOggPage(0x04, std::min(granule_, preSkip_ + pts_));
    return true;
}

bool AcmEncoderStream::drainPackets()
{
    for (;;) {
        const int rc = avcodec_receive_packet(encoder_, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        if (container_ == Container::Ogg)
            addOggPacket(packet_->data, size_t(packet_->size), packet_->duration);
        else
            output_.insert(output_.end(), packet_->data, packet_->data + packet_->size);
        // FLAC's final STREAMINFO (length and checksum) comes with its last packet.
        size_t extraSize = 0;
        const uint8_t* extra = av_packet_get_side_data(packet_, AV_PKT_DATA_NEW_EXTRADATA, &extraSize);
        if (container_ == Container::Flac && extra && extraSize >= 34)
            headerUpdate_.assign(extra, extra + 34);
        av_packet_unref(packet_);
    }
}

}  // namespace vt::codecs
