// Slots on a routed sine, with the settings file dialogs answered by the test, a folder for the
// files, bank files put together from the byte tables, and an independent reader in Python.
#pragma once

#include "../vstslots/SlotFixture.h"
#include "unit/vsthost/VstTestSupport.h"

#include <QApplication>
#include <QByteArray>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vt::test {

inline std::string bankPluginPath(const char* kind)
{
    return slotBinDir() + "/../tests/plugins/vt_bank_" + kind + ".so";
}

// IDs of the plug-ins used here, as their uniqueID.
inline constexpr uint32_t kGainId = 0x5674476E;     // 'VtGn', the shipped gain plug-in
inline constexpr uint32_t kProgramsId = 0x5674426B; // 'VtBk', the 2 x 3 fixture
inline constexpr uint32_t kChunksId = 0x56744368;   // 'VtCh', the bank data fixture

// File bytes from the byte tables: big-endian fields, four-character magics.
inline QByteArray be32(uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}
inline QByteArray le32(uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(b, 4);
}
inline QByteArray beFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return be32(bits);
}
inline QByteArray header(const char* chunkMagic, uint32_t byteSize, const char* format, uint32_t formatVersion,
                         uint32_t id, uint32_t version, uint32_t count)
{
    return QByteArray(chunkMagic, 4) + be32(byteSize) + QByteArray(format, 4) + be32(formatVersion) + be32(id)
           + be32(version) + be32(count);
}
// A regular bank of the given programs (K values each), names "P0", "P1", ...
inline QByteArray regularBank(uint32_t id, const std::vector<std::vector<float>>& programs)
{
    QByteArray records;
    for (size_t p = 0; p < programs.size(); ++p) {
        const uint32_t k = uint32_t(programs[p].size());
        QByteArray name = QByteArray("P") + QByteArray::number(qsizetype(p));
        name.append(QByteArray(28 - name.size(), '\0'));
        records += header("CcnK", 48 + k * 4, "FxCk", 1, id, 1, k) + name;
        for (float v : programs[p])
            records += beFloat(v);
    }
    return header("CcnK", uint32_t(148 + records.size()), "FxBk", 1, id, 1, uint32_t(programs.size()))
           + QByteArray(128, '\0') + records;
}
inline QByteArray opaqueBank(uint32_t id, const QByteArray& data)
{
    return header("CcnK", uint32_t(152 + data.size()), "FBCh", 2, id, 1, 0) + QByteArray(128, '\0')
           + be32(uint32_t(data.size())) + data;
}

// Reads a settings file with a few lines of Python that follow the byte tables, not with ours.
inline QJsonObject readWithPython(const QString& path)
{
    static const char* const script = R"(
import json, struct, sys
d = open(sys.argv[1], 'rb').read()
u32 = lambda o: struct.unpack_from('>I', d, o)[0]
text = lambda o: d[o:o + 4].decode('latin-1')
out = {'size': len(d), 'chunkMagic': text(0), 'byteSize': u32(4), 'format': text(8), 'formatVersion': u32(12),
       'id': u32(16), 'version': u32(20), 'programs': u32(24), 'reservedZero': d[28:156] == bytes(128)}
if out['format'] == 'FBCh':
    out['dataLength'] = u32(156)
    out['data'] = d[160:].hex()
else:
    at, records = 156, []
    for p in range(out['programs']):
        k = u32(at + 24)
        field = d[at + 28:at + 56]
        name = field.split(b'\0', 1)[0]
        records.append({'chunkMagic': text(at), 'byteSize': u32(at + 4), 'format': text(at + 8),
                        'formatVersion': u32(at + 12), 'id': u32(at + 16), 'version': u32(at + 20), 'params': k,
                        'name': name.decode('latin-1'), 'zeroPadded': field[len(name):] == bytes(28 - len(name)),
                        'values': list(struct.unpack_from('>%df' % k, d, at + 56))})
        at += 56 + 4 * k
    out['records'] = records
    out['end'] = at
print(json.dumps(out))
)";
    QProcess python;
    python.start("python3", {"-c", script, path});
    if (!python.waitForFinished(20000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3: " << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Every program's values as the host library reads them.
inline std::vector<std::vector<float>> allProgramValues(DWORD vst)
{
    std::vector<std::vector<float>> all;
    const int programs = std::max(1, BASS_VST_GetProgramCount(vst));
    for (int p = 0; p < programs; ++p) {
        DWORD count = 0;
        const float* values = BASS_VST_GetProgramParam(vst, p, &count);
        all.emplace_back(values, values + (values ? count : 0));
    }
    return all;
}

inline QByteArray pluginChunk(DWORD vst)
{
    DWORD length = 0;
    const char* data = BASS_VST_GetChunk(vst, 0, &length);
    return data ? QByteArray(data, qsizetype(length)) : QByteArray();
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// What the program's own settings file dialog was opened with.
struct TSeenFileDialog {
    QStringList filters;
    QString folder;
    QString suffix;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    bool confirmsOverwrite = false;
};

// Answers the next file dialog, once it is up, with `typed` (or cancels it when that is empty),
// after noting in `seen` what it was opened with. Call it before the press that opens the dialog.
inline void answerFileDialog(TSeenFileDialog& seen, const QString& typed)
{
    seen = TSeenFileDialog{};
    QTimer::singleShot(300, [&seen, typed] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no file dialog";
            if (QApplication::activeModalWidget())
                QApplication::activeModalWidget()->close();
            return;
        }
        seen.filters = dialog->nameFilters();
        seen.folder = dialog->directory().absolutePath();
        seen.suffix = dialog->defaultSuffix();
        seen.fileMode = dialog->fileMode();
        seen.acceptMode = dialog->acceptMode();
        seen.confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        if (typed.isEmpty()) {
            dialog->reject();
            return;
        }
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(typed);
        else
            ADD_FAILURE() << "no file name box";
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own, through the public slot
    });
}

class BankTest : public SlotTest {
protected:
    void SetUp() override
    {
        SlotTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        previousChooser_ = TfrmVST::ChooseSettingsFile;
        TfrmVST::ChooseSettingsFile = &answerDialog;
        chosen = QString();
    }
    void TearDown() override
    {
        TfrmVST::ChooseSettingsFile = previousChooser_;
        SlotTest::TearDown();
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    // Presses Save or Load with the dialog answering `file`.
    void save(TfrmVST* w, const QString& file)
    {
        chosen = file;
        QTest::mouseClick(w->SaveBtn, Qt::LeftButton);
    }
    void load(TfrmVST* w, const QString& file)
    {
        chosen = file;
        QTest::mouseClick(w->LoadBtn, Qt::LeftButton);
    }

    // What the last dialog was opened with.
    static inline QString chosen;
    static inline QString offered;
    static inline bool saveDialog = false;
    static QString answerDialog(QWidget*, const QString& initialFile, bool save)
    {
        offered = initialFile;
        saveDialog = save;
        return chosen;
    }

    // The program's own dialogs, for the test that uses them.
    QString (*realDialog() const)(QWidget*, const QString&, bool) { return previousChooser_; }

    TempHome home_;  // LSP's editor without its greeting
    QTemporaryDir folder;

private:
    QString (*previousChooser_)(QWidget*, const QString&, bool) = nullptr;
};

}  // namespace vt::test
