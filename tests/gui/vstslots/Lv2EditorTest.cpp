// LV2 plug-ins' own UIs in the slot window: an X11 UI (x42's balance, drawn with OpenGL) is
// embedded in the editor panel like a VST 2 editor, its window a child of the panel at the size
// it asked for; a plug-in whose only UI is a GTK 2 one shows the general view, and the UI
// button says why.
#include "SlotFixture.h"

#include "../vsthost/XWindowProbe.h"

namespace vt::test {
namespace {

const bool kLv2PathSet = [] {
    setenv("LV2_PATH", (std::string(VT_TEST_LV2_DIR) + ":/usr/lib/lv2").c_str(), 1);
    return true;
}();

using Lv2EditorTest = SlotTest;

TEST_F(Lv2EditorTest, AnX11UiIsEmbeddedInThePanelAtTheSizeItAsks)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, "http://gareus.org/oss/lv2/balance");
    ASSERT_TRUE(SlotRunning(0)) << (shown.empty() ? "" : shown.back().text.toStdString());
    const BASS_VST_INFO& info = SlotChain().refreshInfo(0);
    ASSERT_NE(info.hasEditor, 0u);
    EXPECT_TRUE(w->btnUi->isEnabled());
    EXPECT_FALSE(w->GroupBox1->isVisible()) << "the editor, not the general view";
    ASSERT_GT(info.editorWidth, 0u);
    ASSERT_GT(info.editorHeight, 0u);

    XWindowProbe x;
    ASSERT_TRUE(x.ok());
    std::vector<Window> children;
    runUntil([&] { return !(children = x.children(w->Panel2->winId())).empty(); }, 5000);
    ASSERT_EQ(children.size(), 1u) << "the UI's window is a child of the slot's panel";
    XWindowAttributes attributes{};
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Status read = XGetWindowAttributes(display, children[0], &attributes);
    XCloseDisplay(display);
    ASSERT_TRUE(read);
    EXPECT_EQ(attributes.width, int(info.editorWidth));
    EXPECT_EQ(attributes.height, int(info.editorHeight));
    EXPECT_EQ(w->Panel2->width(), int(info.editorWidth)) << "the panel fits the UI";
    EXPECT_EQ(w->Panel2->height(), int(info.editorHeight));

    // The general view and back: the UI opens again in the panel.
    QTest::mouseClick(w->btnUi, Qt::LeftButton);
    EXPECT_TRUE(w->GroupBox1->isVisible());
    QTest::mouseClick(w->btnUi, Qt::LeftButton);
    EXPECT_FALSE(w->GroupBox1->isVisible());

    // Stop closes the UI with the plug-in.
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    pump();
    EXPECT_FALSE(SlotRunning(0));
    EXPECT_TRUE(x.children(w->Panel2->winId()).empty());
}

TEST_F(Lv2EditorTest, AGtkOnlyUiFallsBackToTheGeneralViewAndTheButtonSaysWhy)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, "urn:veltrane:test:gain");
    ASSERT_TRUE(SlotRunning(0)) << (shown.empty() ? "" : shown.back().text.toStdString());
    EXPECT_EQ(SlotChain().info(0).hasEditor, 0u);
    EXPECT_TRUE(w->GroupBox1->isVisible());
    EXPECT_FALSE(w->btnUi->isEnabled());
    EXPECT_EQ(w->btnUi->toolTip(), "Its own UI cannot be embedded (a GTK 2 UI): the general view is shown");

    // A plug-in without a UI of its own keeps the button's usual hint.
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    pump();
    w->PluginEdit->setText("http://gareus.org/oss/lv2/stereoroute");
    QTest::mouseClick(w->btnPlay, Qt::LeftButton);
    pump();
    ASSERT_TRUE(SlotRunning(0));
    EXPECT_EQ(w->btnUi->toolTip(), "Switch between Plugin Editor and General UI");
}

}  // namespace
}  // namespace vt::test
