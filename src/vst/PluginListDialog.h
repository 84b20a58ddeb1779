// The plug-in list of the slot window (unit PluginListDialog).
#pragma once

#include "InstalledPlugins.h"

#include <QDialog>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class QTreeWidget;

// Plug-in list: every installed effect of both formats (name, maker, format and where it is),
// with a search box, so a slot's plug-in is chosen without knowing its folder or URI. The list
// is gathered off the user interface thread (trying new VST 2 files takes a while the first
// time). A plug-in that crashed or hung when it was tried is shown as refused and cannot be
// chosen.
class TfrmPluginList : public QDialog
{
public:
    // Columns of lvPlugins.
    enum { ColName, ColMaker, ColFormat, ColLocation, ColState };

    // Starts gathering the list; `current` (a slot's path) is selected once it is there.
    explicit TfrmPluginList(QWidget* parent, const QString& current = {});
    // Waits for the gathering to end: it runs in the host library.
    ~TfrmPluginList() override;

    // True once the list is filled.
    bool isFilled() const { return FFilled; }
    // The chosen plug-in's path or URI; empty when none is chosen.
    QString chosenPlugin() const;

    // Runs the dialog; returns the plug-in chosen, or an empty text.
    static QString choose(QWidget* parent, const QString& current);

    // Controls.
    QLineEdit* edSearch = nullptr;
    QTreeWidget* lvPlugins = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnChoose = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void fill(const std::vector<vt::effects::TInstalledPlugin>& plugins);
    void applySearch();
    void selectionChanged();

    QThread* FGather = nullptr;
    std::vector<vt::effects::TInstalledPlugin> FFound;
    QString FCurrent;
    bool FFilled = false;
};
