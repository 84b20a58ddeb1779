// The Debian package, made once by CPack from the build: its file list, its control fields and
// lintian's verdict.
#include "PulseServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

vt::test::ProcessResult shell(const std::string& command)
{
    return vt::test::runProcess({"sh", "-c", command + " 2>&1"});
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Strips only trailing newlines and spaces, so the output "veltrane\n" of a field query compares
// equal to "veltrane".
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Whether a Depends field names a package, alone or as one of alternatives.
bool dependsOn(const std::string& depends, const std::string& package)
{
    std::istringstream entries(depends);
    std::string entry;
    // Splits on ',' for entries and on '|' for alternatives, then keeps the first word of each
    // alternative. So "libc6 (>= 2.34), libqt6widgets6 | libfoo" yields libc6, libqt6widgets6 and
    // libfoo, with the version constraint dropped.
    while (std::getline(entries, entry, ',')) {
        std::istringstream alternatives(entry);
        std::string alternative;
        while (std::getline(alternatives, alternative, '|')) {
            std::istringstream words(alternative);
            std::string name;
            words >> name;
            if (name == package) return true;
        }
    }
    return false;
}

// Builds the package once for the suite. Each test reads its path from deb_ and its build folder
// from dir_.
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The temporary folder holds the CPack output and, later, the tree that dpkg-deb -x
        // unpacks into it.
        dir_ = new vt::test::TTempFolder("vt-package");
        const char* build = std::getenv("VELTRANE_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "VELTRANE_BUILD_DIR is not set";
        const vt::test::ProcessResult made =
            shell("cpack --config " + quoted(fs::path(build) / "CPackConfig.cmake") + " -B " + quoted(dir_->path()));
        ASSERT_EQ(made.status, 0) << made.output;
        // If CPack leaves more than one .deb, the last one this iteration meets is used.
        for (const auto& entry : fs::directory_iterator(dir_->path()))
            if (entry.path().extension() == ".deb") deb_ = new fs::path(entry.path());
        // A failed assertion here only ends SetUpTestSuite early. The tests still run, and SetUp
        // then skips each of them because deb_ stays null.
        ASSERT_NE(deb_, nullptr) << "no .deb in " << dir_->path() << "\n" << made.output;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete deb_;
        dir_ = nullptr;
        deb_ = nullptr;
    }
    void SetUp() override
    {
        if (!deb_) GTEST_SKIP() << "no package was made";
    }

    // Runs "dpkg-deb -f" for one control field and trims its output. It needs deb_ to be set,
    // which SetUp ensures before any test body runs.
    static std::string field(const char* name)
    {
        return trimmed(shell("dpkg-deb -f " + quoted(*deb_) + " " + name).output);
    }

    static vt::test::TTempFolder* dir_;
    static fs::path* deb_;
};
vt::test::TTempFolder* Package::dir_ = nullptr;
fs::path* Package::deb_ = nullptr;

TEST_F(Package, HoldsTheInstalledLayoutUnderUsrAndNothingElse)
{
    const vt::test::ProcessResult listing = shell("dpkg-deb -c " + quoted(*deb_));
    ASSERT_EQ(listing.status, 0) << listing.output;
    // "perms owner size date time path[ -> target]": the path is the sixth column.
    std::set<std::string> paths;
    std::istringstream lines(listing.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream columns(line);
        std::string perms, owner, size, date, time, path;
        // Any text after the sixth column lands in rest, for example " ->
        // ../lib/veltrane/veltrane" for the bin link. So path + rest gives the exact form the
        // expected list uses.
        columns >> perms >> owner >> size >> date >> time >> path;
        std::string rest;
        std::getline(columns, rest);
        paths.insert(path + rest);
        EXPECT_EQ(owner, "root/root") << line;
        // rfind with position 0 is a prefix test: the entry must lie under ./usr/, or be one of
        // the two folder entries that lead to it.
        EXPECT_TRUE(path.rfind("./usr/", 0) == 0 || path == "./" || path == "./usr/") << line;
        // No entry may sit under a local prefix such as /usr/local.
        EXPECT_EQ(path.find("/local/"), std::string::npos) << line;
    }
    for (const char* expected :
         {"./usr/bin/veltrane -> ../lib/veltrane/veltrane", "./usr/lib/veltrane/veltrane",
          "./usr/lib/veltrane/libvtaudio.so", "./usr/lib/veltrane/bass_vst.so",
          "./usr/lib/veltrane/veltrane-vstprobe",
          "./usr/lib/veltrane/VST/VeltraneGain.so", "./usr/lib/veltrane/help/veltrane.html",
          "./usr/lib/veltrane/help/mp3.html", "./usr/lib/veltrane/installed",
          "./usr/share/applications/org.veltrane.Veltrane.desktop", "./usr/share/metainfo/org.veltrane.Veltrane.metainfo.xml",
          "./usr/share/icons/hicolor/scalable/apps/veltrane.svg",
          "./usr/share/icons/hicolor/16x16/apps/veltrane.png",
          "./usr/share/icons/hicolor/256x256/apps/veltrane.png", "./usr/share/man/man1/veltrane.1.gz",
          "./usr/share/doc/veltrane/copyright", "./usr/share/doc/veltrane/changelog.gz"})
        EXPECT_TRUE(paths.count(expected)) << expected << " is not in\n" << listing.output;
}

TEST_F(Package, DependsOnTheLibrariesItLinksAndRecommendsTheMixer)
{
    EXPECT_EQ(field("Package"), "veltrane");
    EXPECT_EQ(field("Version"), "2.1");
    // The package must be built for the machine that runs the test.
    EXPECT_EQ(field("Architecture"), trimmed(shell("dpkg --print-architecture").output));
    EXPECT_EQ(field("Section"), "sound");
    EXPECT_EQ(field("Recommends"), "pavucontrol");
    EXPECT_EQ(field("Suggests"), "lsp-plugins-vst");
    // From dpkg-shlibdeps: the package of every system library that a packaged file needs,
    // and never the private libraries of the program folder.
    const std::string depends = field("Depends");
    // Unpacks the package into dir_/root and runs objdump -p on the program and its shared
    // objects. It collects each NEEDED soname once, sorted.
    const vt::test::ProcessResult needed = shell(
        "cd " + quoted(dir_->path()) + " && dpkg-deb -x " + quoted(*deb_) + " root && for f in "
        "root/usr/lib/veltrane/veltrane root/usr/lib/veltrane/*.so root/usr/lib/veltrane/VST/*.so; do "
        "objdump -p \"$f\" | awk '$1 == \"NEEDED\" {print $2}'; done | sort -u");
    ASSERT_EQ(needed.status, 0) << needed.output;
    std::istringstream libraries(needed.output);
    std::string library;
    std::vector<std::string> systemLibraries;
    while (std::getline(libraries, library)) {
        // A library found in the unpacked program folder is private. Its name up to the first dot
        // must not appear in Depends, for example "libvtaudio" from "libvtaudio.so".
        if (fs::exists(dir_->path() / "root/usr/lib/veltrane" / library))
            EXPECT_EQ(depends.find(library.substr(0, library.find('.'))), std::string::npos) << depends;
        else
            systemLibraries.push_back(library);
    }
    // The packages that hold them on this machine, in one look-up: "package:arch: path" lines.
    std::string lookUp = "dpkg -S";
    // Each pattern is limited to the x86_64-linux-gnu library folder. One dpkg -S call then
    // answers for all the libraries.
    for (const auto& name : systemLibraries) lookUp += " '*/x86_64-linux-gnu/" + name + "'";
    const std::string owners = shell(lookUp).output;
    for (const auto& name : systemLibraries) {
        std::istringstream lines(owners);
        std::string line, owner;
        // Takes the first line that ends in "/" + name. The owner is the text before the first
        // ':', so "libpulse0:amd64: /usr/lib/x86_64-linux-gnu/libpulse.so.0" gives libpulse0.
        while (owner.empty() && std::getline(lines, line))
            if (line.size() > name.size() && line.compare(line.size() - name.size() - 1, name.size() + 1, "/" + name) == 0)
                owner = line.substr(0, line.find(':'));
        ASSERT_FALSE(owner.empty()) << name << " has no package:\n" << owners;
        EXPECT_TRUE(dependsOn(depends, owner)) << name << " (" << owner << ") not in: " << depends;
    }
    const size_t system = systemLibraries.size();
    // Fewer than three system libraries would mean the objdump scan found too little for the
    // checks above to mean much.
    EXPECT_GE(system, 3u) << needed.output;
    for (const char* package : {"libqt6widgets6", "libpulse0"})
        EXPECT_TRUE(dependsOn(depends, package)) << package << " not in: " << depends;
}

TEST_F(Package, LintianFindsNoError)
{
    // With --fail-on error, lintian exits non-zero only for error tags.
    const vt::test::ProcessResult lint = shell("lintian --fail-on error " + quoted(*deb_));
    EXPECT_EQ(lint.status, 0) << lint.output;
    // Warnings and notes are shown, not failed.
    std::cout << lint.output;
}

} // namespace
