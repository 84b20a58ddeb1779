// Library files: the version in a library's real file name, and whether a library is mapped.
#include "SystemServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// A fixed multiarch path; the tests that read real libraries depend on this layout.
const QString systemLibraries = QStringLiteral("/usr/lib/x86_64-linux-gnu");

// Writes the four-byte ELF magic and nothing more, so the file only looks like a library; it
// returns false if either the open or the write fails.
bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("\x7f" "ELF", 4) == 4;
}

struct VersionCase {
    const char* fileName;
    const char* expected;
};

}  // namespace

// The version is read from the digits after ".so.": "libx.so.1.2.0" gives "1.2", "libx.so.4" gives
// "4.0", and four parts keep the first three; 65535 is the largest part value accepted, and any
// empty, non-numeric or trailing part gives no version at all.
TEST(FileVersionTextTest, VersionFromTheFileName)
{
    const VersionCase cases[] = {
        {"libx.so.1.2", "1.2"},
        {"libx.so.1.2.3", "1.2.3"},
        {"libx.so.1.2.0", "1.2"},      // a zero release is not shown
        {"libx.so.4", "4.0"},          // major alone: minor 0
        {"libx.so.1.2.3.4", "1.2.3"},  // a build number is not shown
        {"libx.so.0.24.2", "0.24.2"},
        {"libx.so.0.0.5", ""},         // major and minor both 0: no version
        {"libx.so.0", ""},
        {"libx.so.65535.1", "65535.1"},
        {"libx.so.65536.1", ""},       // beyond what a version part holds
        {"libx.so.1.x", ""},
        {"libx.so.1..2", ""},
        {"libx.so.1.2.", ""},
        {"libx.so", ""},
        {"plugin.so", ""},
        {"libx-1.2.so", ""},
        {"libx.so.1.2.bak", ""},
        {"notes.txt", ""},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each name is created on disk first, because a missing file has no version whatever its name.
    for (const VersionCase& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.fileName));
        ASSERT_TRUE(touch(path)) << c.fileName;
        EXPECT_EQ(Platform::FileVersionText(path), QString::fromLatin1(c.expected))
            << c.fileName;
    }
}

// The chain runs plugin.so to libx.so to libx.so.3 to libx.so.3.1.4, mixing absolute and relative
// links; the relative ones resolve against the link's own folder, and every step reports the final
// file's version.
TEST(FileVersionTextTest, LinksAreResolvedToTheRealFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(touch(dir.filePath(QStringLiteral("libx.so.3.1.4"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("libx.so.3.1.4"), dir.filePath(QStringLiteral("libx.so.3"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("libx.so.3"), dir.filePath(QStringLiteral("libx.so"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("libx.so")), dir.filePath(QStringLiteral("plugin.so"))));

    EXPECT_EQ(Platform::FileVersionText(dir.filePath(QStringLiteral("libx.so"))), QStringLiteral("3.1.4"));
    EXPECT_EQ(Platform::FileVersionText(dir.filePath(QStringLiteral("libx.so.3"))), QStringLiteral("3.1.4"));
    EXPECT_EQ(Platform::FileVersionText(dir.filePath(QStringLiteral("plugin.so"))), QStringLiteral("3.1.4"));

    // A versioned name that points at an unversioned file has no version.
    ASSERT_TRUE(touch(dir.filePath(QStringLiteral("plain.so"))));
    // The reverse case: only the real target's name counts, so a versioned link name to "plain.so"
    // gives nothing.
    ASSERT_TRUE(QFile::link(QStringLiteral("plain.so"), dir.filePath(QStringLiteral("libp.so.2.5"))));
    EXPECT_EQ(Platform::FileVersionText(dir.filePath(QStringLiteral("libp.so.2.5"))), QString());
}

TEST(FileVersionTextTest, MissingFilesDanglingLinksAndFoldersHaveNoVersion)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A missing file, an empty path, a dangling link and a folder named like a versioned library
    // all give an empty string.
    EXPECT_EQ(Platform::FileVersionText(dir.filePath(QStringLiteral("libgone.so.1.2"))), QString());
    EXPECT_EQ(Platform::FileVersionText(QString()), QString());
    ASSERT_TRUE(QFile::link(QStringLiteral("libgone.so.1.2"), dir.filePath(QStringLiteral("libd.so"))));
    EXPECT_EQ(Platform::FileVersionText(dir.filePath(QStringLiteral("libd.so"))), QString());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("libdir.so.1.2")));
    EXPECT_EQ(Platform::FileVersionText(dir.filePath(QStringLiteral("libdir.so.1.2"))), QString());
}

TEST(FileVersionTextTest, RealSystemLibraryThroughItsSonameLink)
{
    const QString link = systemLibraries + QStringLiteral("/libpulse.so.0");
    const QFileInfo real(QFileInfo(link).canonicalFilePath());
    // ASSERT with a message, so a machine without the package fails here rather than skipping.
    ASSERT_TRUE(real.exists()) << "libpulse is installed with the project's packages";

    const QString version = Platform::FileVersionText(link);
    ASSERT_FALSE(version.isEmpty()) << real.fileName().toStdString();
    // The version must be two or three dot-separated numbers.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+(\\.\\d+)?$")).match(version).hasMatch())
        << version.toStdString();
    // The real name carries exactly this version (a zero release is dropped from the text).
    const QString name = real.fileName();
    // Two endings are allowed because a zero release is dropped from the text, just as
    // "libx.so.1.2.0" gives "1.2" above.
    EXPECT_TRUE(name.endsWith(QStringLiteral(".so.") + version)
                || name.endsWith(QStringLiteral(".so.") + version + QStringLiteral(".0")))
        << name.toStdString() << " -> " << version.toStdString();

    // A file whose name carries no version has none.
    EXPECT_EQ(Platform::FileVersionText(QStringLiteral("/etc/hostname")), QString());
}

namespace {

// A small system library that nothing in this test links, so it is mapped only while we hold it.
QString unusedLibrary()
{
    // The candidates are tried in order; the first that exists and is not already mapped is
    // returned, and an empty string means none qualified.
    for (const char* name : {"libXpm.so.4", "libXmuu.so.1", "libXaw7.so.7", "libXdmcp.so.6"}) {
        const QString path = systemLibraries + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo::exists(path) && !Platform::IsLibraryLoaded(path))
            return path;
    }
    return {};
}

}  // namespace

TEST(IsLibraryLoadedTest, FollowsDlopenAndDlclose)
{
    const QString link = unusedLibrary();
    if (link.isEmpty())
        GTEST_SKIP() << "no unused small X library installed";
    const QString real = QFileInfo(link).canonicalFilePath();
    // Checked through the canonical path as well, so the test starts from a library that is truly
    // unmapped.
    ASSERT_FALSE(Platform::IsLibraryLoaded(real));

    // Opened through the link name, yet both the link and the canonical path report loaded, so the
    // check matches the real file behind a name.
    void* handle = dlopen(link.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_TRUE(Platform::IsLibraryLoaded(link));
    EXPECT_TRUE(Platform::IsLibraryLoaded(real));
    // A relative name of the same file is the same library.
    const QString previous = QDir::currentPath();
    // A bare file name is resolved against the current directory; the old directory is restored
    // before dlclose.
    ASSERT_TRUE(QDir::setCurrent(systemLibraries));
    EXPECT_TRUE(Platform::IsLibraryLoaded(QFileInfo(link).fileName()));
    QDir::setCurrent(previous);

    ASSERT_EQ(dlclose(handle), 0);
    // Unloaded again after dlclose, because unusedLibrary chose a library that held no other
    // reference.
    EXPECT_FALSE(Platform::IsLibraryLoaded(link));
    EXPECT_FALSE(Platform::IsLibraryLoaded(real));
}

TEST(IsLibraryLoadedTest, LinkedLibrariesAreLoadedOtherFilesAreNot)
{
    // Linked into every test: the C library and the toolkit's core.
    EXPECT_TRUE(Platform::IsLibraryLoaded(systemLibraries + QStringLiteral("/libc.so.6")));
    // The test program's own executable counts as loaded, found through the canonical path behind
    // /proc/self/exe.
    EXPECT_TRUE(Platform::IsLibraryLoaded(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(touch(dir.filePath(QStringLiteral("libnot.so"))));
    // A file that exists but was never opened is not loaded, any more than a missing one or an
    // empty name.
    EXPECT_FALSE(Platform::IsLibraryLoaded(dir.filePath(QStringLiteral("libnot.so"))));
    EXPECT_FALSE(Platform::IsLibraryLoaded(dir.filePath(QStringLiteral("missing.so"))));
    EXPECT_FALSE(Platform::IsLibraryLoaded(QString()));
    // "[heap]" and "[stack]" are the kernel's labels for anonymous regions in its map listing, not
    // files, so neither counts as a loaded library.
    EXPECT_FALSE(Platform::IsLibraryLoaded(QStringLiteral("[heap]")));
    EXPECT_FALSE(Platform::IsLibraryLoaded(QStringLiteral("[stack]")));
    // A folder is not mapped even though mapped files lie under it.
    EXPECT_FALSE(Platform::IsLibraryLoaded(systemLibraries));
}

TEST(IsLibraryLoadedTest, LibraryDeletedWhileLoadedStaysLoadedUntilClosed)
{
    const QString source = unusedLibrary();
    if (source.isEmpty())
        GTEST_SKIP() << "no unused small X library installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A private copy under a fresh name, so no other mapping of this file can exist.
    const QString copy = dir.filePath(QStringLiteral("libcopy.so"));
    ASSERT_TRUE(QFile::copy(source, copy));

    void* handle = dlopen(copy.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_TRUE(Platform::IsLibraryLoaded(copy));
    // Deleting the file leaves its mapping in place, so it still counts as loaded until dlclose
    // releases it.
    ASSERT_TRUE(QFile::remove(copy));
    EXPECT_TRUE(Platform::IsLibraryLoaded(copy));

    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_FALSE(Platform::IsLibraryLoaded(copy));
}
