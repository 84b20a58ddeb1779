// The formats the codec manager offers: their records as a WAVE file carries them, and their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Acm.h"

namespace vt::codecs {

class TAcmFormatTable {
public:
    // A format record: WAVEFORMATEX followed by its cbSize extra bytes.
    using Record = std::vector<uint8_t>;

    // Format tags in the order the chooser lists them.
    static const std::vector<WORD>& tags();
    // "PCM", "MPEG Layer-3", ...; empty for a tag we do not offer.
    static std::string tagName(WORD tag);
    // Every format of a tag, in the chooser's order.
    static std::vector<Record> formatsOfTag(WORD tag);
    // The attribute text: "44,100 Hz, 16 Bit, Stereo", "128 kBit/s, 44,100 Hz, Stereo".
    static std::string describe(const WAVEFORMATEX& format);

    // 18 + cbSize.
    static size_t recordSize(const WAVEFORMATEX& format);
    // PCM of 8, 16 or 32 bits, mono or stereo, 8000 to 96000 Hz, with consistent block and byte rates.
    static bool isConvertibleSource(const WAVEFORMATEX& format);
    // The record equals, byte for byte, one that this table offers.
    static bool isOffered(const WAVEFORMATEX& format);
    static bool canConvert(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);

    // Samples per channel that one encoded block holds (0: any number, as for PCM).
    static unsigned samplesPerBlock(const WAVEFORMATEX& format);

    // Building blocks, public so tests can name a format directly.
    static Record pcm(unsigned rate, unsigned channels, unsigned bits);
    static Record g711(WORD tag, unsigned rate, unsigned channels);
    static Record msAdpcm(unsigned rate, unsigned channels);
    static Record imaAdpcm(unsigned rate, unsigned channels);
    static Record gsm610();
    static Record mpegLayer3(unsigned rate, unsigned channels, unsigned kbps);
    static Record flac(unsigned rate, unsigned channels, unsigned bits);
    static Record opus(unsigned channels, unsigned kbps);
    // Bit rates in kbit/s offered for Opus.
    static std::vector<unsigned> opusBitRates();
    // Bit rates in kbit/s that MPEG Layer-3 allows at a rate (empty: rate not allowed).
    static std::vector<unsigned> mp3BitRates(unsigned rate);
};

}  // namespace vt::codecs
