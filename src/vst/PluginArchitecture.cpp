// What machine a plug-in library was built for, told from its file's header.
#include "PluginArchitecture.h"

#include <QFile>

#include <cstdint>

namespace vt::vst {

namespace {

// ELF machine numbers of the processors a desktop plug-in is built for.
QString elfMachineName(uint16_t machine, bool wide)
{
    // Only MIPS, RISC-V and unknown machines take the file's 32-bit or 64-bit prefix; each of the
    // others has one fixed width.
    const QString bits = wide ? "64-bit " : "32-bit ";
    switch (machine) {
    case 3: return "32-bit x86";
    case 62: return "64-bit x86";
    case 40: return "32-bit ARM";
    case 183: return "64-bit ARM";
    case 8: return bits + "MIPS";
    case 20: return "32-bit PowerPC";
    case 21: return "64-bit PowerPC";
    case 243: return bits + "RISC-V";
    case 22: return "IBM Z";
    default: return bits + QString("machine %1").arg(machine);
    }
}

}  // namespace

QString LibraryArchitecture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Up to 64 bytes are read. Each test below checks that the bytes it indexes are there before
    // reading them.
    const QByteArray head = file.read(64);
    const auto byte = [&head](int at) { return uint8_t(head[at]); };
    // In an ELF header, byte 4 is the class (2 means 64-bit), byte 5 is the byte order (2 means
    // big-endian), and bytes 18 and 19 hold the machine number.
    if (head.size() >= 20 && head.startsWith("\x7f" "ELF")) {
        const bool wide = byte(4) == 2;
        const bool bigEndian = byte(5) == 2;
        // For example, a little-endian file with bytes 18 and 19 equal to 0x3E and 0x00 gives
        // machine 62, which is "64-bit x86".
        const uint16_t machine = bigEndian ? uint16_t(byte(18) << 8 | byte(19)) : uint16_t(byte(19) << 8 | byte(18));
        return elfMachineName(machine, wide);
    }
    if (head.startsWith("MZ"))
        return "Windows";
    if (head.size() >= 4) {
        const uint32_t magic = uint32_t(byte(0)) << 24 | uint32_t(byte(1)) << 16 | uint32_t(byte(2)) << 8 | byte(3);
        // Mach-O headers in either byte order and either width, and the universal header, all give
        // "macOS".
        if (magic == 0xFEEDFACEu || magic == 0xFEEDFACFu || magic == 0xCEFAEDFEu || magic == 0xCFFAEDFEu ||
            magic == 0xCAFEBABEu)
            return "macOS";
    }
    return {};
}

QString ProgramArchitecture()
{
    // The program's architecture is read once, on the first call, and kept for the rest of the
    // run.
    static const QString own = LibraryArchitecture("/proc/self/exe");
    return own;
}

QString ForeignArchitecture(const QString& path)
{
    const QString architecture = LibraryArchitecture(path);
    // The result is empty both when the architecture is unknown and when it matches, so callers
    // hear of a mismatch only.
    return architecture.isEmpty() || architecture == ProgramArchitecture() ? QString() : architecture;
}

}  // namespace vt::vst
