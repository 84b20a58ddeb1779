#include "PresetBundleDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

QString ChoosePresetBundle(QWidget* parent, const QString& folder, const QString& initial, bool save)
{
    QFileDialog dialog(parent, save ? "Save As" : "Open");
    dialog.setOption(QFileDialog::DontUseNativeDialog); // the side bar below is Qt's own
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A bundle is a folder: Load picks one, Save names one.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::Directory);
    dialog.setNameFilters({"LV2 preset bundle (*.lv2)", "All Files (*)"});
    dialog.setDirectory(folder);
    dialog.setSizeGripEnabled(true);
    if (save)
        dialog.setDefaultSuffix("lv2");
    QList<QUrl> places{QUrl::fromLocalFile(folder)};
    const QString userLv2 = QDir::homePath() + "/.lv2";
    if (QFileInfo(userLv2).isDir())
        places << QUrl::fromLocalFile(userLv2);
    dialog.setSidebarUrls(places);
    if (!initial.isEmpty()) {
        // A bundle is offered from the folder that holds it, selected there.
        const QFileInfo bundle(initial);
        dialog.setDirectory(bundle.absolutePath());
        dialog.selectFile(bundle.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}
