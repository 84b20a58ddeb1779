// Shared pieces of the plug-in host tests: where the plug-ins are, a private HOME seeded for
// LSP, test signals, and whether a file is still mapped into the process.
#pragma once

#include "support/TestFiles.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

inline const std::string kVstDir = "/usr/lib/vst/";
inline const std::string k3BandEq = kVstDir + "3BandEQ-vst.so";
inline const std::string kZamEq2 = kVstDir + "ZamEQ2-vst.so";
inline const std::string kZamComp = kVstDir + "ZamComp-vst.so";
inline const std::string kKars = kVstDir + "Kars-vst.so";
inline const std::string kLspCompressor = kVstDir + "lsp-plugins/compressor-stereo.so";
inline const std::string kLspCore = kVstDir + "lsp-plugins/lsp-plugins-vst2-1.2.5.so";

// The program folder of this build (VELTRANE_BIN_DIR, set by CTest).
inline std::string binDir()
{
    const char* dir = std::getenv("VELTRANE_BIN_DIR");
    return dir ? std::string(dir) : std::string(".");
}
inline std::string gainPluginPath() { return binDir() + "/VST/VeltraneGain.so"; }
// One of the tests' misbehaving plug-ins ("crash", "hang", ...).
inline std::string badPlugin(const std::string& kind) { return binDir() + "/../tests/plugins/vt_bad_" + kind + ".so"; }

// The tests' own LV2 plug-ins (`testDir`) beside the installed ones, for this process and the
// helpers it starts.
inline bool addTestLv2Plugins(const std::string& testDir)
{
    return setenv("LV2_PATH", (testDir + ":/usr/lib/lv2").c_str(), 1) == 0;
}

// A temporary HOME holding LSP's settings, so its editors open without the first-run greeting.
class TempHome {
public:
    TempHome()
    {
        std::filesystem::create_directories(dir_.path() / ".config/lsp-plugins");
        std::ofstream(dir_.path() / ".config/lsp-plugins/lsp-plugins.cfg")
            << "lsp_plugins_version = \"1.2.5\"\n";
        if (const char* old = std::getenv("HOME"))
            oldHome_ = old;
        setenv("HOME", dir_.path().c_str(), 1);
    }
    ~TempHome()
    {
        if (oldHome_)
            setenv("HOME", oldHome_->c_str(), 1);
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TTempFolder dir_{"vt-vsthome"};  // removed after HOME is given back
    std::optional<std::string> oldHome_;
};

// True while a file with this path is mapped into the process.
inline bool fileMapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

// Interleaved stereo float block: a sine of the given amplitude on each channel (0 for none).
inline std::vector<float> stereoSine(int frames, int rate, double freq, float left, float right,
                                     long startFrame = 0)
{
    std::vector<float> out(size_t(frames) * 2);
    for (int f = 0; f < frames; ++f) {
        const float s = float(std::sin(2.0 * M_PI * freq * double(startFrame + f) / rate));
        out[size_t(f) * 2] = left * s;
        out[size_t(f) * 2 + 1] = right * s;
    }
    return out;
}

// One channel of an interleaved block, from a frame on.
template <typename T>
std::vector<float> channelOf(const std::vector<T>& interleaved, int channels, int channel,
                             int fromFrame = 0, float scale = 1.0f)
{
    std::vector<float> out;
    for (size_t i = size_t(fromFrame) * channels + channel; i < interleaved.size(); i += channels)
        out.push_back(float(interleaved[i]) * scale);
    return out;
}

}  // namespace vt::test
