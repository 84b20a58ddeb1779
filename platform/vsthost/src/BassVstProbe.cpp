// The host library's plug-in probe: its helper beside bass_vst.so, its cache where the program
// says (BASS_VST_SetProbeCacheFolder), else in memory for the process.
#include "BassVst.h"
#include "PluginProbe.h"

#include <dlfcn.h>

#include <filesystem>

namespace vt::vsthost {

namespace {

// The folder this library was loaded from: the program folder.
std::string libraryFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&libraryFolder), &info) || !info.dli_fname)
        return {};
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

}  // namespace

TPluginProbe& libraryProbe()
{
    // Never destroyed: a plug-in may be loaded from another library's destructor at exit.
    static TPluginProbe& probe =
        *new TPluginProbe((std::filesystem::path(libraryFolder()) / TPluginProbe::kHelperName).string());
    return probe;
}

}  // namespace vt::vsthost

extern "C" BOOL BASS_VST_SetProbeCacheFolder(const char* folder)
{
    try {
        vt::vsthost::libraryProbe().setCacheFolder(folder ? folder : "");
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}
