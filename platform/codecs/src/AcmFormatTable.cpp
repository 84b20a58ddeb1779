/*
 * Builds the catalogue of formats offered per tag, each a byte record that starts with a
 * WAVEFORMATEX followed by cbSize extra bytes, and answers questions about formats against it.
 * formatsOfTag generates each tag's records through one builder per codec, and those builders fill
 * the header through the local helper. isOffered, and canConvert on top of it, compare a format
 * byte for byte with the generated records. describe and tagName give the text the chooser shows,
 * and samplesPerBlock reads the block length back out of a record.
 */
#include "AcmFormatTable.h"

#include <algorithm>
#include <cstring>

namespace vt::codecs {

namespace {

// Rates offered for PCM, G.711 and the ADPCM formats; they include every rate the recorder uses.
const unsigned kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

// Predictor coefficient pairs of Microsoft ADPCM, as every decoder of it expects them.
const ADPCMCOEFSET kMsAdpcmCoefficients[7] = {
    {256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

WAVEFORMATEX header(WORD tag, unsigned rate, unsigned channels, unsigned blockAlign,
    unsigned avgBytes, unsigned bits, unsigned extra)
{
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = WORD(channels);
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = avgBytes;
    f.nBlockAlign = WORD(blockAlign);
    f.wBitsPerSample = WORD(bits);
    f.cbSize = WORD(extra);
    return f;
}

template <typename T>
TAcmFormatTable::Record toRecord(const T& value)
{
    // Copies the raw bytes of the struct, so the record is sizeof(T) long and includes any extra
    // fields, such as the coefficient table.
    TAcmFormatTable::Record r(sizeof(T));
    std::memcpy(r.data(), &value, sizeof(T));
    return r;
}

// ADPCM block sizes by rate, as WAVE files of these codecs commonly have them.
unsigned adpcmBlockAlign(unsigned rate, unsigned channels)
{
    // For example, 22050 Hz stereo gives 512 × 2 = 1024 bytes.
    const unsigned perChannel = rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024;
    return perChannel * channels;
}

std::string withThousands(unsigned value)
{
    std::string digits = std::to_string(value);
    // Inserts commas from the right end first, so the positions still to be used stay valid. For
    // example, 1234567 becomes "1234,567" and then "1,234,567", while 100 gets none.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(size_t(i), ",");
    return digits;
}

const char* channelText(unsigned channels)
{
    // Any count other than 1 is shown as "Stereo".
    return channels == 1 ? "Mono" : "Stereo";
}

}  // namespace

const std::vector<WORD>& TAcmFormatTable::tags()
{
    // This order is the order of the chooser's format list.
    static const std::vector<WORD> list = {WAVE_FORMAT_PCM, WAVE_FORMAT_ADPCM, WAVE_FORMAT_IMA_ADPCM,
        WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW, WAVE_FORMAT_GSM610, WAVE_FORMAT_MPEGLAYER3,
        WAVE_FORMAT_FLAC, WAVE_FORMAT_OPUS};
    return list;
}

std::string TAcmFormatTable::tagName(WORD tag)
{
    switch (tag) {
    case WAVE_FORMAT_PCM: return "PCM";
    case WAVE_FORMAT_ADPCM: return "Microsoft ADPCM";
    case WAVE_FORMAT_IMA_ADPCM: return "IMA ADPCM";
    case WAVE_FORMAT_ALAW: return "CCITT A-Law";
    case WAVE_FORMAT_MULAW: return "CCITT u-Law";
    case WAVE_FORMAT_GSM610: return "GSM 6.10";
    case WAVE_FORMAT_MPEGLAYER3: return "MPEG Layer-3";
    case WAVE_FORMAT_FLAC: return "FLAC";
    case WAVE_FORMAT_OPUS: return "Opus";
    // Tags not in the list get an empty name.
    default: return {};
    }
}

TAcmFormatTable::Record TAcmFormatTable::pcm(unsigned rate, unsigned channels, unsigned bits)
{
    // For example, 16-bit stereo gives 4 bytes per sample frame, so 44100 Hz gives 176400 bytes/s.
    const unsigned align = channels * bits / 8;
    return toRecord(header(WAVE_FORMAT_PCM, rate, channels, align, rate * align, bits, 0));
}

TAcmFormatTable::Record TAcmFormatTable::g711(WORD tag, unsigned rate, unsigned channels)
{
    return toRecord(header(tag, rate, channels, channels, rate * channels, 8, 0));
}

TAcmFormatTable::Record TAcmFormatTable::msAdpcm(unsigned rate, unsigned channels)
{
    // A block: per channel a 7-byte preamble holding two samples, then 4-bit samples.
    const unsigned align = adpcmBlockAlign(rate, channels);
    // For example, 22050 Hz mono gives 512 bytes: (512 − 7) × 8 / 4 = 1010 nibbles, plus 2
    // preamble samples, is 1012 samples. The byte rate is 22050 × 512 / 1012 = 11155, computed in
    // 64 bits and truncated. cbSize 32 covers two WORDs plus seven 4-byte coefficient pairs.
    const unsigned samples = (align - 7 * channels) * 8 / (4 * channels) + 2;
    ADPCMWAVEFORMAT f{};
    f.wfx = header(WAVE_FORMAT_ADPCM, rate, channels, align,
        unsigned(uint64_t(rate) * align / samples), 4, 32);
    f.wSamplesPerBlock = WORD(samples);
    f.wNumCoef = 7;
    std::memcpy(f.aCoef, kMsAdpcmCoefficients, sizeof f.aCoef);
    return toRecord(f);
}

TAcmFormatTable::Record TAcmFormatTable::imaAdpcm(unsigned rate, unsigned channels)
{
    // A block: per channel a 4-byte preamble holding one sample, then 4-bit samples.
    const unsigned align = adpcmBlockAlign(rate, channels);
    // For example, 22050 Hz mono gives 512 bytes: (512 − 4) × 8 / 4 = 1016 samples, plus 1 in the
    // preamble, is 1017 samples, at 22050 × 512 / 1017 = 11100 bytes/s. cbSize 2 covers
    // wSamplesPerBlock.
    const unsigned samples = (align - 4 * channels) * 8 / (4 * channels) + 1;
    IMAADPCMWAVEFORMAT f{};
    f.wfx = header(WAVE_FORMAT_IMA_ADPCM, rate, channels, align,
        unsigned(uint64_t(rate) * align / samples), 4, 2);
    f.wSamplesPerBlock = WORD(samples);
    return toRecord(f);
}

TAcmFormatTable::Record TAcmFormatTable::gsm610()
{
    // Two 20 ms GSM frames of 160 samples packed into 65 bytes.
    GSM610WAVEFORMAT f{};
    // 8000 / 320 = 25 blocks per second, and 25 × 65 = 1625 bytes/s. Bits per sample are 0, as the
    // coded data has no fixed sample width.
    f.wfx = header(WAVE_FORMAT_GSM610, 8000, 1, 65, 1625, 0, 2);
    f.wSamplesPerBlock = 320;
    return toRecord(f);
}

std::vector<unsigned> TAcmFormatTable::mp3BitRates(unsigned rate)
{
    // Bit rates in kbit/s for each family of MPEG rates. Any other rate gets none, and so gets no
    // MP3 formats.
    switch (rate) {
    case 32000: case 44100: case 48000:
        return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    case 16000: case 22050: case 24000:
        return {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    case 8000: case 11025: case 12000:
        return {8, 16, 24, 32, 40, 48, 56, 64};
    default:
        return {};
    }
}

TAcmFormatTable::Record TAcmFormatTable::mpegLayer3(unsigned rate, unsigned channels, unsigned kbps)
{
    const unsigned samplesPerFrame = rate >= 32000 ? 1152 : 576;
    MPEGLAYER3WAVEFORMAT f{};
    f.wfx = header(WAVE_FORMAT_MPEGLAYER3, rate, channels, 1, kbps * 1000 / 8, 0,
        MPEGLAYER3_WFX_EXTRA_BYTES);
    f.wID = MPEGLAYER3_ID_MPEG;
    f.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    // This is the bytes of one frame, rounded down. For example, 44100 Hz at 128 kbit/s gives 144
    // × 128000 / 44100 = 417, and 22050 Hz at 64 kbit/s gives 72 × 64000 / 22050 = 208.
    f.nBlockSize = WORD(samplesPerFrame / 8 * kbps * 1000 / rate);
    f.nFramesPerBlock = 1;
    f.nCodecDelay = 1105;  // what the encoder reports as its initial padding
    return toRecord(f);
}

TAcmFormatTable::Record TAcmFormatTable::flac(unsigned rate, unsigned channels, unsigned bits)
{
    // The block and byte rates are those of the uncompressed samples: FLAC's upper bound.
    const unsigned align = channels * bits / 8;
    return toRecord(header(WAVE_FORMAT_FLAC, rate, channels, align, rate * align, bits, 0));
}

std::vector<unsigned> TAcmFormatTable::opusBitRates()
{
    // Bit rates in kbit/s.
    return {64, 96, 128, 160, 192, 256};
}

TAcmFormatTable::Record TAcmFormatTable::opus(unsigned channels, unsigned kbps)
{
    // Opus codes at 48000 Hz whatever the input's rate.
    return toRecord(header(WAVE_FORMAT_OPUS, 48000, channels, 1, kbps * 1000 / 8, 0, 0));
}

std::vector<TAcmFormatTable::Record> TAcmFormatTable::formatsOfTag(WORD tag)
{
    std::vector<Record> list;
    // Rate is the outermost loop, so records are grouped by rate, the order the chooser's rate
    // list follows. The counts are 32 PCM, 16 for each ADPCM and G.711 tag, 1 GSM, 216 MP3, 32
    // FLAC and 12 Opus records. An unknown tag yields an empty list.
    switch (tag) {
    case WAVE_FORMAT_PCM:
        for (unsigned rate : kRates)
            for (unsigned bits : {8u, 16u})
                for (unsigned channels : {1u, 2u})
                    list.push_back(pcm(rate, channels, bits));
        break;
    case WAVE_FORMAT_ADPCM:
    case WAVE_FORMAT_IMA_ADPCM:
        for (unsigned rate : kRates)
            for (unsigned channels : {1u, 2u})
                list.push_back(tag == WAVE_FORMAT_ADPCM ? msAdpcm(rate, channels) : imaAdpcm(rate, channels));
        break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        for (unsigned rate : kRates)
            for (unsigned channels : {1u, 2u})
                list.push_back(g711(tag, rate, channels));
        break;
    case WAVE_FORMAT_GSM610:
        list.push_back(gsm610());
        break;
    case WAVE_FORMAT_MPEGLAYER3:
        for (unsigned rate : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
            for (unsigned kbps : mp3BitRates(rate))
                for (unsigned channels : {1u, 2u})
                    list.push_back(mpegLayer3(rate, channels, kbps));
        break;
    case WAVE_FORMAT_FLAC:
        for (unsigned rate : kRates)
            for (unsigned bits : {16u, 24u})
                for (unsigned channels : {1u, 2u})
                    list.push_back(flac(rate, channels, bits));
        break;
    case WAVE_FORMAT_OPUS:
        for (unsigned kbps : opusBitRates())
            for (unsigned channels : {1u, 2u})
                list.push_back(opus(channels, kbps));
        break;
    default:
        break;
    }
    return list;
}

std::string TAcmFormatTable::describe(const WAVEFORMATEX& f)
{
    const std::string rate = withThousands(f.nSamplesPerSec) + " Hz";
    switch (f.wFormatTag) {
    case WAVE_FORMAT_MPEGLAYER3:
    case WAVE_FORMAT_OPUS:
        // The bit rate is recovered from the byte rate: 24000 bytes/s × 8 / 1000 = 192 kBit/s.
        return std::to_string(f.nAvgBytesPerSec * 8 / 1000) + " kBit/s, " + rate + ", " + channelText(f.nChannels);
    case WAVE_FORMAT_GSM610:
        // GSM records carry 0 bits per sample, so no bit depth is shown.
        return rate + ", " + channelText(f.nChannels);
    default:
        return rate + ", " + std::to_string(f.wBitsPerSample) + " Bit, " + channelText(f.nChannels);
    }
}

size_t TAcmFormatTable::recordSize(const WAVEFORMATEX& format)
{
    // This trusts the format's own cbSize. Callers that hold a smaller block must clamp it first,
    // as acmFormatChooseA does.
    return sizeof(WAVEFORMATEX) + format.cbSize;
}

bool TAcmFormatTable::isConvertibleSource(const WAVEFORMATEX& f)
{
    // Accepts PCM only, with 1 or 2 channels at 8, 16 or 32 bits, between 8000 and 96000 Hz. Its
    // block align and byte rate must agree with these, for example 4 and 176400 for 44100 Hz
    // 16-bit stereo.
    if (f.wFormatTag != WAVE_FORMAT_PCM || (f.nChannels != 1 && f.nChannels != 2)
        || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 32))
        return false;
    if (f.nSamplesPerSec < 8000 || f.nSamplesPerSec > 96000)
        return false;
    const unsigned align = f.nChannels * f.wBitsPerSample / 8u;
    return f.nBlockAlign == align && f.nAvgBytesPerSec == f.nSamplesPerSec * align;
}

bool TAcmFormatTable::isOffered(const WAVEFORMATEX& format)
{
    const size_t size = recordSize(format);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&format);
    for (const Record& r : formatsOfTag(format.wFormatTag)) {
        const auto& f = *reinterpret_cast<const WAVEFORMATEX*>(r.data());
        // Rate and channels are compared first, so most records are set aside before the byte
        // comparison. Then every extra byte must match too, such as ADPCM coefficients and block
        // sizes.
        if (f.nSamplesPerSec == format.nSamplesPerSec && f.nChannels == format.nChannels
            && r.size() == size && std::memcmp(r.data(), bytes, size) == 0)
            return true;
    }
    return false;
}

bool TAcmFormatTable::canConvert(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
{
    // Source and destination are checked each on their own: 8000 Hz mono PCM to 48000 Hz stereo
    // Opus passes.
    return isConvertibleSource(source) && isOffered(destination);
}

unsigned TAcmFormatTable::samplesPerBlock(const WAVEFORMATEX& f)
{
    switch (f.wFormatTag) {
    case WAVE_FORMAT_ADPCM:
    case WAVE_FORMAT_IMA_ADPCM:
    case WAVE_FORMAT_GSM610: {
        WORD samples;
        // For these three tags, the WORD right after the header is wSamplesPerBlock. f must be the
        // start of a whole record that holds it.
        std::memcpy(&samples, reinterpret_cast<const uint8_t*>(&f) + sizeof(WAVEFORMATEX), sizeof samples);
        return samples;
    }
    case WAVE_FORMAT_MPEGLAYER3:
        // Matches the frame length used by mpegLayer3: 1152 samples from 32000 Hz up, 576 below.
        return f.nSamplesPerSec >= 32000 ? 1152 : 576;
    default:
        return 0;
    }
}

}  // namespace vt::codecs
