// Plug-in editors under X: embedded into a Qt widget's native window, sized as the plug-in
// reports, drawing, driven by idle calls while open, and gone when closed.
#include "VstEditor.h"
#include "VstInstance.h"
#include "unit/vsthost/VstTestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

#include "gui/vsthost/XWindowProbe.h"  // last: Xlib's macros clash with Qt's headers

using namespace vt::test;
using vt::vsthost::TVstInstance;
using vt::vsthost::TPluginInfo;
using Editor = vt::vsthost::TVstEditor;

namespace {

constexpr unsigned long kPanelColour = 0xFF00FF;  // a colour no editor paints at (3,3)

class TVstEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Editor::displayAvailable())
            GTEST_SKIP() << "no X display (set DISPLAY to an Xvfb server)";
        ASSERT_TRUE(probe_.ok());
        panel_ = std::make_unique<QWidget>();
        panel_->resize(800, 600);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor::fromRgb(QRgb(kPanelColour)));
        panel_->setPalette(palette);
        panel_->setAutoFillBackground(true);
        panel_->show();
        pump(200);
    }

    void TearDown() override { panel_.reset(); }

    static void pump(int ms) { XWindowProbe::pump(ms); }
    bool editorDraws(unsigned long& pixel)
    {
        return probe_.childDraws(Window(panel_->winId()), kPanelColour, pixel);
    }
    bool editorGone() { return probe_.childrenGone(Window(panel_->winId())); }

    TempHome home_;
    XWindowProbe probe_;
    std::unique_ptr<QWidget> panel_;
};

std::shared_ptr<TVstInstance> load(const std::string& path)
{
    int error = -1;
    auto instance = TVstInstance::load(path, {44100, 2, true}, error);
    EXPECT_TRUE(instance) << path << " refused with " << error;
    return instance;
}

}  // namespace

TEST_F(TVstEditor, ThreeBandEqEmbedsDrawsAndCloses)
{
    auto eq = load(k3BandEq);
    ASSERT_TRUE(eq);
    EXPECT_TRUE(eq->info().hasEditor);
    Editor editor(eq);

    ASSERT_EQ(editor.open(uintptr_t(panel_->winId())), BASS_VST_OK);
    EXPECT_TRUE(editor.isOpen());
    unsigned long pixel = 0;
    EXPECT_TRUE(editorDraws(pixel)) << "pixel (3,3) stayed the panel's colour";
    TPluginInfo info = eq->info();
    EXPECT_EQ(info.editorWidth, 392);
    EXPECT_EQ(info.editorHeight, 372);

    editor.close();
    EXPECT_FALSE(editor.isOpen());
    EXPECT_TRUE(editorGone());
}

TEST_F(TVstEditor, LspEditorTellsItsSizeWhileOpening)
{
    auto comp = load(kLspCompressor);
    ASSERT_TRUE(comp);
    EXPECT_TRUE(comp->info().hasEditor);
    Editor editor(comp);

    ASSERT_EQ(editor.open(uintptr_t(panel_->winId())), BASS_VST_OK);
    TPluginInfo info = comp->info();
    EXPECT_GT(info.editorWidth, 100);
    EXPECT_GT(info.editorHeight, 100);
    EXPECT_LT(info.editorWidth, 4000);
    unsigned long pixel = 0;
    EXPECT_TRUE(editorDraws(pixel));

    editor.close();
    EXPECT_TRUE(editorGone());
    // It can open again after closing.
    ASSERT_EQ(editor.open(uintptr_t(panel_->winId())), BASS_VST_OK);
    EXPECT_TRUE(editorDraws(pixel));
    editor.close();
    EXPECT_TRUE(editorGone());
}

// Counted by a plug-in whose parameter reads the idle calls its editor was given.
TEST_F(TVstEditor, IdleRunsEvery30To50MsWhileOpenOnly)
{
    auto counter = load(binDir() + "/../tests/plugins/vt_idle_count.so");
    ASSERT_TRUE(counter);
    ASSERT_TRUE(counter->info().hasEditor);
    auto idleCalls = [&] { return int(counter->param(0)); };
    Editor editor(counter);
    ASSERT_EQ(editor.open(uintptr_t(panel_->winId())), BASS_VST_OK);
    pump(300);
    const int start = idleCalls();
    QElapsedTimer t;
    t.start();
    pump(1500);
    const double perCall = double(t.elapsed()) / std::max(1, idleCalls() - start);
    // Mean interval over 1.5 s; generous bounds for busy cores.
    EXPECT_GE(perCall, 25.0);
    EXPECT_LE(perCall, 80.0);

    editor.close();
    const int atClose = idleCalls();
    pump(300);
    EXPECT_EQ(idleCalls(), atClose) << "idle calls after the editor closed";
}

TEST_F(TVstEditor, RemovingAPluginWithItsEditorOpenClosesIt)
{
    auto eq = load(k3BandEq);
    ASSERT_TRUE(eq);
    auto editor = std::make_unique<Editor>(eq);
    ASSERT_EQ(editor->open(uintptr_t(panel_->winId())), BASS_VST_OK);
    unsigned long pixel = 0;
    EXPECT_TRUE(editorDraws(pixel));
    // The slot lets go of the editor, then of the plug-in.
    editor.reset();
    eq.reset();
    EXPECT_TRUE(editorGone());
    EXPECT_FALSE(fileMapped(k3BandEq));
    pump(200);  // the idle timer is gone with it: nothing fires into freed memory
}
