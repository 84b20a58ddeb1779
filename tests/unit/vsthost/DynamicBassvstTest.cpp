// The run-time binding of the plug-in host library: binding the real bass_vst.so, and the
// refusals (no file, a name missing) that must leave nothing bound or loaded.
#include "Dynamic_Bassvst.h"
#include "unit/vsthost/VstTestSupport.h"

#include <gtest/gtest.h>

using namespace vt::test;

namespace {

// The folder of the tests' binding libraries, reached from the binary folder through its parent;
// the partial and the full library used below are both taken from there.
std::string stubDir() { return binDir() + "/../tests/plugins/"; }

// Every pointer the binding fills, for checking all of them at once.
std::vector<const void*> allPointers()
{
    // The order fixes the index printed when a check fails. BASS_VST_ErrorGetCode is kept out of
    // the list, because the full test library binds without it and it must then stay null.
    return {reinterpret_cast<const void*>(BASS_VST_ChannelCreate),
            reinterpret_cast<const void*>(BASS_VST_ChannelFree),
            reinterpret_cast<const void*>(BASS_VST_ChannelSetDSP),
            reinterpret_cast<const void*>(BASS_VST_ChannelRemoveDSP),
            reinterpret_cast<const void*>(BASS_VST_EmbedEditor),
            reinterpret_cast<const void*>(BASS_VST_GetInfo),
            reinterpret_cast<const void*>(BASS_VST_SetBypass),
            reinterpret_cast<const void*>(BASS_VST_GetBypass),
            reinterpret_cast<const void*>(BASS_VST_Resume),
            reinterpret_cast<const void*>(BASS_VST_GetChunk),
            reinterpret_cast<const void*>(BASS_VST_SetChunk),
            reinterpret_cast<const void*>(BASS_VST_ProcessEvent),
            reinterpret_cast<const void*>(BASS_VST_ProcessEventRaw),
            reinterpret_cast<const void*>(BASS_VST_GetProgramCount),
            reinterpret_cast<const void*>(BASS_VST_GetProgram),
            reinterpret_cast<const void*>(BASS_VST_SetProgram),
            reinterpret_cast<const void*>(BASS_VST_GetProgramName),
            reinterpret_cast<const void*>(BASS_VST_GetParamCount),
            reinterpret_cast<const void*>(BASS_VST_GetParam),
            reinterpret_cast<const void*>(BASS_VST_SetParam),
            reinterpret_cast<const void*>(BASS_VST_GetParamInfo),
            reinterpret_cast<const void*>(BASS_VST_GetProgramParam),
            reinterpret_cast<const void*>(BASS_VST_SetProgramParam),
            reinterpret_cast<const void*>(BASS_VST_SetEditKnobMode)};
}

// The state any refusal or unload must leave: the loaded flag down and all 24 pointers null, each
// failing pointer reported by its position.
void expectNothingBound()
{
    EXPECT_FALSE(BassVstLibraryLoaded());
    const auto pointers = allPointers();
    for (size_t i = 0; i < pointers.size(); ++i)
        EXPECT_EQ(pointers[i], nullptr) << "pointer " << i;
}

class DynamicBassvst : public ::testing::Test {
protected:
    // Unbinding after each test stops one test's library from making the next test's load succeed
    // at once.
    void TearDown() override { UnloadBassVstLibrary(); }
};

}  // namespace

TEST_F(DynamicBassvst, BindsTheRealLibraryAndReleasesIt)
{
    const std::string path = binDir() + "/bass_vst.so";
    ASSERT_TRUE(LoadBassVstLibrary(path));
    EXPECT_TRUE(BassVstLibraryLoaded());
    const auto pointers = allPointers();
    // 24 is the length of the list above, so a name added to the list without this count, or the
    // reverse, fails here first.
    ASSERT_EQ(pointers.size(), 24u);
    for (size_t i = 0; i < pointers.size(); ++i)
        EXPECT_NE(pointers[i], nullptr) << "pointer " << i;
    // fileMapped looks at what the process has mapped, which is how the release after unloading is
    // seen below.
    EXPECT_TRUE(fileMapped(path));

    // Bound already: true at once, the same functions.
    EXPECT_TRUE(LoadBassVstLibrary("/nonexistent/bass_vst.so"));
    EXPECT_EQ(allPointers(), pointers);

    // The bound functions are the library's: an unknown handle is refused with its code.
    EXPECT_EQ(BASS_VST_GetParamCount(12345), 0);
    ASSERT_NE(BASS_VST_ErrorGetCode, nullptr);
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_HANDLE);
    // A plug-in file that cannot be opened gives a zero handle; the code that follows must then be
    // NOTAVAIL.
    EXPECT_EQ(BASS_VST_ChannelCreate(44100, 2, "x.so", 0), 0u);
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_NOTAVAIL);

    UnloadBassVstLibrary();
    expectNothingBound();
    EXPECT_FALSE(fileMapped(path));
    UnloadBassVstLibrary();  // twice is harmless

    // And it binds again.
    EXPECT_TRUE(LoadBassVstLibrary(path));
    EXPECT_TRUE(BassVstLibraryLoaded());
}

TEST_F(DynamicBassvst, RefusalsLeaveNothingLoaded)
{
    struct Case {
        const char* what;
        std::string path;
    };
    // Each case fails at a different step: no file at the path, a file that does not load, a
    // library missing one of the names, and a library missing all of them.
    const Case cases[] = {
        {"a folder without the library", "/tmp/bass_vst.so"},
        {"a file that is not a library", binDir() + "/../CMakeCache.txt"},
        {"a library that lacks one name", stubDir() + "vt_stub_bassvst_partial.so"},
        {"another library", "/usr/lib/x86_64-linux-gnu/libm.so.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(LoadBassVstLibrary(c.path));
        expectNothingBound();
        // Only the tests' own libraries are checked for release; a system library such as libm may
        // be mapped by the process for reasons of its own.
        if (c.path.find("/tests/plugins/") != std::string::npos) {
            EXPECT_FALSE(fileMapped(c.path)) << "released after a missing name";
        }
    }
}

TEST_F(DynamicBassvst, ALibraryWithEveryNameBinds)
{
    const std::string path = stubDir() + "vt_stub_bassvst_full.so";
    ASSERT_TRUE(LoadBassVstLibrary(path));
    // 1007 comes back only if the bound pointer reaches the full test library's own function.
    EXPECT_EQ(BASS_VST_ChannelSetDSP(1, "x", 0, 7), 1007u) << "the pointer is the stub's function";
    // The error-code name is optional: unlike any of the 24 others, its absence does not refuse
    // the load.
    EXPECT_EQ(BASS_VST_ErrorGetCode, nullptr) << "the optional name is absent from the stub";
    UnloadBassVstLibrary();
    EXPECT_FALSE(fileMapped(path));
}
