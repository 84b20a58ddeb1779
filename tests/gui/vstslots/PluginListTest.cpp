// Choosing a slot's plug-in from the list of installed ones: the list shows effects of both
// formats from real Debian packs, its search narrows it, a plug-in that crashed in its trial is
// shown as refused and cannot be chosen, and the plug-in chosen is the one the slot starts.
#include "SlotFixture.h"

#include "PluginListDialog.h"
#include "TestFiles.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// The system's VST folder for this process is one of the test's own (a real Debian plug-in and
// one that crashes when opened); LV2 plug-ins are the installed ones and the tests' own.
const bool kPathsSet = [] {
    setenv("LV2_PATH", (std::string(VT_TEST_LV2_DIR) + ":/usr/lib/lv2").c_str(), 1);
    return true;
}();

class PluginListTest : public SlotTest {
protected:
    void SetUp() override
    {
        fs::create_symlink("/usr/lib/vst/ZamComp-vst.so", vstDir_ / "ZamComp-vst.so");
        fs::create_symlink(fs::canonical(slotBinDir() + "/../tests/plugins/vt_bad_crash_open.so"),
                           vstDir_ / "crash.so");
        setenv("VST_PATH", vstDir_.c_str(), 1);
        SlotTest::SetUp();
    }
    void TearDown() override
    {
        SlotTest::TearDown();
        unsetenv("VST_PATH");
    }

    // The rows shown now, by plug-in path or URI.
    static std::vector<QTreeWidgetItem*> shownRows(const TfrmPluginList* list)
    {
        std::vector<QTreeWidgetItem*> rows;
        for (int i = 0; i < list->lvPlugins->topLevelItemCount(); ++i) {
            if (!list->lvPlugins->topLevelItem(i)->isHidden())
                rows.push_back(list->lvPlugins->topLevelItem(i));
        }
        return rows;
    }
    static QTreeWidgetItem* rowOf(const TfrmPluginList* list, const QString& plugin)
    {
        for (int i = 0; i < list->lvPlugins->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->lvPlugins->topLevelItem(i);
            if (item->data(TfrmPluginList::ColName, Qt::UserRole).toString() == plugin)
                return item;
        }
        return nullptr;
    }

    vt::test::TTempFolder vstFolder_{"vt-pluginlist"};
    fs::path vstDir_ = vstFolder_.path();
};

TEST_F(PluginListTest, ListsBothFormatsSearchesAndRefusesTheCrashingPlugin)
{
    makeRoutedForm(false);
    TfrmPluginList list(nullptr);
    ASSERT_TRUE(runUntil([&] { return list.isFilled(); }, 120000));

    // Both formats of the same pack, with their maker and folder.
    const QString crashing = QString::fromStdString(fs::canonical(vstDir_ / "crash.so").string());
    struct Case {
        QString plugin, name, maker, format, location;
        bool refused;
    };
    const Case cases[] = {
        {"/usr/lib/vst/ZamComp-vst.so", "ZamComp", "Damien Zammit", "VST 2", "/usr/lib/vst", false},
        {"urn:zamaudio:ZamComp", "ZamComp", "Damien Zammit", "LV2", "/usr/lib/lv2/ZamComp.lv2", false},
        {"http://gareus.org/oss/lv2/balance", "Stereo Balance Control", "Robin Gareus", "LV2",
         "/usr/lib/lv2/balance.lv2", false},
        {crashing, "vt_bad_crash_open", "", "VST 2", QFileInfo(crashing).absolutePath(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin.toStdString());
        QTreeWidgetItem* row = rowOf(&list, c.plugin);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text(TfrmPluginList::ColName), c.name);
        EXPECT_EQ(row->text(TfrmPluginList::ColMaker), c.maker);
        EXPECT_EQ(row->text(TfrmPluginList::ColFormat), c.format);
        EXPECT_EQ(row->text(TfrmPluginList::ColLocation), c.location);
        EXPECT_EQ(row->text(TfrmPluginList::ColState).startsWith("Refused"), c.refused);
        EXPECT_EQ(bool(row->flags() & Qt::ItemIsEnabled), !c.refused);
    }

    // The search: every word somewhere in the row, in any case.
    struct Search {
        QString text;
        QStringList rows;  // exactly these are shown, in this order (by name, then format)
    };
    const Search searches[] = {
        {"zamcomp", {"urn:zamaudio:ZamComp", "/usr/lib/vst/ZamComp-vst.so", "urn:zamaudio:ZamCompX2"}},
        {"ZamComp.lv2", {"urn:zamaudio:ZamComp"}},
        {"damien zamcomp vst", {"/usr/lib/vst/ZamComp-vst.so"}},
        {"balance.lv2", {"http://gareus.org/oss/lv2/balance"}},
        {"no such plugin anywhere", {}},
    };
    for (const Search& s : searches) {
        SCOPED_TRACE(s.text.toStdString());
        list.edSearch->setText(s.text);
        QStringList shown;
        for (QTreeWidgetItem* row : shownRows(&list))
            shown << row->data(TfrmPluginList::ColName, Qt::UserRole).toString();
        EXPECT_EQ(shown.join(' ').toStdString(), s.rows.join(' ').toStdString());
    }

    // A refused row cannot be chosen.
    list.edSearch->clear();
    list.lvPlugins->setCurrentItem(rowOf(&list, crashing));
    EXPECT_TRUE(list.chosenPlugin().isEmpty());
    EXPECT_FALSE(list.btnChoose->isEnabled());
}

TEST_F(PluginListTest, ThePluginChosenInTheListIsTheOneTheSlotStarts)
{
    makeRoutedForm();
    TfrmVST* w = openSlot(0);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->btnList->isEnabled());

    // The list is modal: it is worked from a timer while the slot window waits for it.
    bool chosen = false;
    QTimer::singleShot(0, [&] {
        auto* list = dynamic_cast<TfrmPluginList*>(QApplication::activeModalWidget());
        if (!list || !runUntil([&] { return list->isFilled(); }, 120000))
            return;
        list->edSearch->setText("ZamComp.lv2");
        QTreeWidgetItem* row = rowOf(list, "urn:zamaudio:ZamComp");
        if (!row)
            return;
        list->lvPlugins->setCurrentItem(row);
        chosen = list->btnChoose->isEnabled();
        QTest::mouseClick(list->btnChoose, Qt::LeftButton);
    });
    QTest::mouseClick(w->btnList, Qt::LeftButton);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(w->PluginEdit->text(), "urn:zamaudio:ZamComp");

    QTest::mouseClick(w->btnPlay, Qt::LeftButton);
    pump();
    ASSERT_TRUE(SlotRunning(0)) << (shown.empty() ? "" : shown.back().text.toStdString());
    EXPECT_EQ(EffectSlot[0].SlotPluginPath, "urn:zamaudio:ZamComp");
    EXPECT_TRUE(w->windowTitle().contains("ZamComp")) << w->windowTitle().toStdString();
    EXPECT_FALSE(w->btnList->isEnabled()) << "the plug-in is not changed while it runs";
}

}  // namespace
}  // namespace vt::test
