// Editors through bass_vst.so as the plug-in window uses them: a plug-in on a stream of the
// no-sound device, its editor embedded into a Qt widget by window id, the size in the info
// record, drawing, closing with 0, and the refusal without a display.
#include "AudioLibrary.h"
#include "Dynamic_Bassvst.h"
#include "unit/vsthost/VstTestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

#include "gui/vsthost/XWindowProbe.h"  // last: Xlib's macros clash with Qt's headers

using namespace vt::test;

namespace {

// The panel's background colour; the probe counts an editor as drawn once pixel (3,3) of the
// panel's first child differs from it.
constexpr unsigned long kPanelColour = 0x00FFFF;

// Each test gets the bass_vst library loaded, BASS started on the no-sound device with one push
// stream for the plug-ins, and a shown Qt panel whose native window hosts the editors.
class BassVstEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display (set DISPLAY to an Xvfb server)";
        ASSERT_TRUE(probe_.ok());
        ASSERT_TRUE(LoadBassVstLibrary(binDir() + "/bass_vst.so"));
        // BASS_Init fails while BASS is already initialised, so any earlier initialisation is
        // freed first.
        BASS_Free();
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        stream_ = BASS_StreamCreate(44100, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
        ASSERT_NE(stream_, 0u);
        // The panel is filled with kPanelColour so that a pixel of another colour can only come
        // from the editor.
        panel_ = std::make_unique<QWidget>();
        panel_->resize(1000, 700);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor::fromRgb(QRgb(kPanelColour)));
        panel_->setPalette(palette);
        panel_->setAutoFillBackground(true);
        panel_->show();
        // Gives the panel time to be mapped and painted before an editor is embedded into it.
        XWindowProbe::pump(200);
    }

    void TearDown() override
    {
        // Torn down in the reverse order of SetUp: the panel, then the stream, then BASS, and the
        // library last.
        panel_.reset();
        if (stream_)
            BASS_StreamFree(stream_);
        BASS_Free();
        UnloadBassVstLibrary();
    }

    Window panelWindow() const { return Window(panel_->winId()); }

    TempHome home_;
    XWindowProbe probe_;
    HSTREAM stream_ = 0;
    std::unique_ptr<QWidget> panel_;
};

}  // namespace

TEST_F(BassVstEditor, EditorsEmbedReportTheirSizeDrawAndClose)
{
    struct Case {
        std::string file;
        unsigned width, height;  // 0: any size the plug-in asks for
    };
    // The 3-band EQ must report exactly 392 x 372; the LSP compressor only needs a plausible size
    // above 100 in each direction.
    const Case cases[] = {{k3BandEq, 392, 372}, {kLspCompressor, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const DWORD vst = BASS_VST_ChannelSetDSP(stream_, c.file.c_str(), 0, 2);
        ASSERT_NE(vst, 0u);
        BASS_VST_INFO info{};
        ASSERT_TRUE(BASS_VST_GetInfo(vst, &info));
        EXPECT_EQ(info.hasEditor, 1u);

        ASSERT_TRUE(BASS_VST_EmbedEditor(vst, uintptr_t(panelWindow())));
        // The info is read again after embedding, because the editor's size is checked only once
        // the editor is open.
        ASSERT_TRUE(BASS_VST_GetInfo(vst, &info));
        if (c.width) {
            EXPECT_EQ(info.editorWidth, c.width);
            EXPECT_EQ(info.editorHeight, c.height);
        } else {
            EXPECT_GT(info.editorWidth, 100u);
            EXPECT_GT(info.editorHeight, 100u);
        }
        unsigned long pixel = 0;
        EXPECT_TRUE(probe_.childDraws(panelWindow(), kPanelColour, pixel))
            << "pixel (3,3) of the editor stayed the panel's colour";

        // A window id of 0 closes the editor; its child window must then leave the panel, and
        // removing the DSP must unmap the plug-in's file.
        ASSERT_TRUE(BASS_VST_EmbedEditor(vst, 0));
        EXPECT_TRUE(probe_.childrenGone(panelWindow()));
        ASSERT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, vst));
        EXPECT_FALSE(fileMapped(c.file));
    }
}

TEST_F(BassVstEditor, RemovingWithTheEditorOpenClosesIt)
{
    const DWORD vst = BASS_VST_ChannelSetDSP(stream_, k3BandEq.c_str(), 0, 2);
    ASSERT_NE(vst, 0u);
    ASSERT_TRUE(BASS_VST_EmbedEditor(vst, uintptr_t(panelWindow())));
    unsigned long pixel = 0;
    EXPECT_TRUE(probe_.childDraws(panelWindow(), kPanelColour, pixel));
    ASSERT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, vst));
    EXPECT_TRUE(probe_.childrenGone(panelWindow()));
    XWindowProbe::pump(200);  // no idle call reaches the unloaded plug-in
    EXPECT_FALSE(fileMapped(k3BandEq));
}

TEST_F(BassVstEditor, NoEditorWithoutADisplayOrWithoutOne)
{
    const DWORD eq = BASS_VST_ChannelSetDSP(stream_, k3BandEq.c_str(), 0, 2);
    const DWORD gain = BASS_VST_ChannelSetDSP(stream_, gainPluginPath().c_str(), 0, 2);
    ASSERT_NE(eq, 0u);
    ASSERT_NE(gain, 0u);
    // The gain plug-in has no editor, so embedding it is refused with BASS_VST_ERROR_NOTAVAIL.
    EXPECT_FALSE(BASS_VST_EmbedEditor(gain, uintptr_t(panelWindow())));
    // The error getter is a dynamically loaded symbol, so it is checked before being called.
    ASSERT_NE(BASS_VST_ErrorGetCode, nullptr);
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_NOTAVAIL);

    // SetUp skips the test when DISPLAY is unset, so the value is never null here; it is kept so
    // it can be restored after the refusal.
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_FALSE(BASS_VST_EmbedEditor(eq, uintptr_t(panelWindow())));
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_NODISPLAY);
    setenv("DISPLAY", display.c_str(), 1);
    // Neither refused embed may leave a child window in the panel.
    EXPECT_TRUE(probe_.children(panelWindow()).empty());

    EXPECT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, eq));
    EXPECT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, gain));
}
