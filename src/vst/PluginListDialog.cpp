// The plug-in list of the slot window: gathered by the effect chain's unit on a thread of its
// own, shown and searched here.
#include "PluginListDialog.h"

#include "SettingsLocation.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr const char* kRefusedText = "Refused: crashed or hung when tried";

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

}  // namespace

// The list starts empty. The gathering thread is started at the end of the constructor, and fill
// shows its result.
TfrmPluginList::TfrmPluginList(QWidget* parent, const QString& current) : QDialog(parent), FCurrent(current)
{
    setObjectName("frmPluginList");
    setWindowTitle("Plugins");
    resize(760, 440);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    edSearch = new QLineEdit(this);
    edSearch->setObjectName("edSearch");
    edSearch->setPlaceholderText("Search by name, maker, format or folder");
    edSearch->setClearButtonEnabled(true);
    layout->addWidget(edSearch);

    lvPlugins = new QTreeWidget(this);
    lvPlugins->setObjectName("lvPlugins");
    lvPlugins->setRootIsDecorated(false);
    lvPlugins->setUniformRowHeights(true);
    lvPlugins->setAlternatingRowColors(true);
    // This column order must match ColName through ColState, the constants used to index each
    // item's texts.
    lvPlugins->setHeaderLabels({"Name", "Maker", "Format", "Location", "State"});
    lvPlugins->header()->setStretchLastSection(true);
    lvPlugins->setColumnWidth(ColName, 220);
    lvPlugins->setColumnWidth(ColMaker, 150);
    lvPlugins->setColumnWidth(ColFormat, 55);
    lvPlugins->setColumnWidth(ColLocation, 220);
    layout->addWidget(lvPlugins);

    lblStatus = new QLabel("Looking for plugins... (new VST plugins are tried once, which takes a while)", this);
    lblStatus->setObjectName("lblStatus");
    layout->addWidget(lblStatus);

    auto* buttons = new QDialogButtonBox(this);
    // Choose stays disabled until selectionChanged finds a choosable plug-in.
    btnChoose = buttons->addButton("Choose", QDialogButtonBox::AcceptRole);
    btnChoose->setObjectName("btnChoose");
    btnChoose->setEnabled(false);
    btnCancel = buttons->addButton(QDialogButtonBox::Cancel);
    btnCancel->setObjectName("btnCancel");
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(edSearch, &QLineEdit::textChanged, this, [this] { applySearch(); });
    connect(lvPlugins, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    // Activation, such as a double-click or Enter, accepts only enabled rows. Refused rows are
    // disabled, so activating them never closes the dialog.
    connect(lvPlugins, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item && (item->flags() & Qt::ItemIsEnabled))
            accept();
    });

    // Gathered in the host library, off this thread; shown when it ends.
    const std::vector<std::string> folders{TSettingsLocation::pluginFolder()};
    // folders is captured by value, so the thread keeps its own copy after the constructor
    // returns. FFound is written on that thread and read by fill only after the finished signal.
    FGather = QThread::create([this, folders] { FFound = vt::effects::ListInstalledPlugins(folders); });
    // The connection's context object is the dialog, so fill runs on the dialog's thread once the
    // gathering has ended.
    connect(FGather, &QThread::finished, this, [this] { fill(FFound); });
    FGather->start();
}

TfrmPluginList::~TfrmPluginList()
{
    if (FGather) {
        // Destroying the dialog waits for the gathering to end, because the thread's function
        // writes into this object's FFound.
        FGather->wait();
        delete FGather;
    }
}

void TfrmPluginList::fill(const std::vector<vt::effects::TInstalledPlugin>& plugins)
{
    // The list is cleared first, so a second fill replaces the rows instead of adding to them.
    lvPlugins->clear();
    QTreeWidgetItem* current = nullptr;
    for (const vt::effects::TInstalledPlugin& plugin : plugins) {
        auto* item = new QTreeWidgetItem(lvPlugins);
        item->setText(ColName, text(plugin.Name));
        item->setText(ColMaker, text(plugin.Vendor));
        item->setText(ColFormat, text(plugin.Format));
        item->setText(ColLocation, text(plugin.Location));
        // The file path is stored in the Name column's user data, where applySearch and
        // chosenPlugin read it.
        item->setData(ColName, Qt::UserRole, text(plugin.File));
        item->setToolTip(ColName, text(plugin.File));
        item->setToolTip(ColLocation, text(plugin.Location));
        if (plugin.Refused) {
            // Shown, so the user knows it is there, but not to be chosen.
            item->setText(ColState, kRefusedText);
            // A refused row is neither enabled nor selectable, so chosenPlugin never returns it.
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        } else if (!current && !FCurrent.isEmpty() && text(plugin.File) == FCurrent) {
            current = item;
        }
    }
    const int refused = int(std::count_if(plugins.begin(), plugins.end(), [](const auto& p) { return p.Refused; }));
    // The total includes refused rows, for example "12 plugins, 2 refused".
    lblStatus->setText(QString("%1 plugins, %2 refused").arg(plugins.size()).arg(refused));
    FFilled = true;
    // This applies any search typed while the list was still being gathered.
    applySearch();
    // The current row is set after the search. If the search hides it, there is no choice, because
    // chosenPlugin checks isHidden.
    if (current) {
        lvPlugins->setCurrentItem(current);
        lvPlugins->scrollToItem(current);
    }
}

void TfrmPluginList::applySearch()
{
    // Every word of the search is somewhere in the row (name, maker, format, folder or path).
    const QStringList words = edSearch->text().split(' ', Qt::SkipEmptyParts);
    for (int i = 0; i < lvPlugins->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvPlugins->topLevelItem(i);
        // For example, "vst reverb" shows a row whose Format is VST and whose Name is Big Reverb.
        // An empty search has no words, so every row is shown.
        const QString row = QStringList{item->text(ColName), item->text(ColMaker), item->text(ColFormat),
                                        item->text(ColLocation), item->data(ColName, Qt::UserRole).toString()}
                                .join('\n');
        bool shown = true;
        for (const QString& word : words)
            shown = shown && row.contains(word, Qt::CaseInsensitive);
        item->setHidden(!shown);
    }
    // The selection is checked again because hiding the selected row must disable Choose.
    selectionChanged();
}

void TfrmPluginList::selectionChanged()
{
    btnChoose->setEnabled(!chosenPlugin().isEmpty());
}

QString TfrmPluginList::chosenPlugin() const
{
    const QTreeWidgetItem* item = lvPlugins->currentItem();
    // A choice needs a current row that is visible, selected and enabled; anything else returns an
    // empty path.
    if (!item || item->isHidden() || !item->isSelected() || !(item->flags() & Qt::ItemIsEnabled))
        return {};
    return item->data(ColName, Qt::UserRole).toString();
}

QString TfrmPluginList::choose(QWidget* parent, const QString& current)
{
    // The dialog is modal and lives on the stack. If the user cancels while gathering is still
    // running, its destructor waits for the thread to finish.
    TfrmPluginList dialog(parent, current);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.chosenPlugin();
}
