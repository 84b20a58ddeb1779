/*
 * In-memory INI store. TCustomIniFile layers integer, flag and key-existence access over four text
 * operations; TMemIniFile implements them over a list of sections, each a name and its raw lines.
 * Reload reads the file and hands the text to ParseLines; edits change only memory until Flush
 * renders the store with ComposeLines and replaces the file through ReplaceFile. Section and key
 * names match ASCII case-insensitively, and the first match wins. Comment and blank lines are
 * dropped on load, so Flush does not write them back.
 */
#include "MemIniFile.h"

#include "FileReplace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Owns one open file descriptor.
class TFileHandle {
public:
    explicit TFileHandle(int fd) : FFd(fd) {}
    // A handle from a failed open (-1) closes nothing.
    ~TFileHandle() { if (FFd >= 0) ::close(FFd); }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int get() const { return FFd; }

private:
    int FFd;
};

[[noreturn]] void throwFileError(const char* what, const std::string& path, int err)
{
    // E.g. Cannot open file "a.ini". followed by strerror's text for err.
    throw EIniFileError(std::string(what) + " \"" + path + "\". " + std::strerror(err));
}

char foldAscii(char c)
{
    // Only a to z fold; other bytes, non-ASCII included, compare exactly.
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The key of a key line: the text before its first "=". Lines without "=" have no key.
bool keyOfLine(const std::string& line, std::string_view& key)
{
    // The key is not trimmed: "Gain =3" has the key "Gain ".
    const auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = std::string_view(line).substr(0, eq);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TCustomIniFile

TCustomIniFile::TCustomIniFile(std::string path) : IniPath(std::move(path)) {}

bool TCustomIniFile::SameName(std::string_view a, std::string_view b)
{
    // E.g. "Slot" matches "SLOT" but not "Slot ".
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

bool TCustomIniFile::TextToInt(std::string_view text, int32_t& value)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    text.remove_prefix(i);
    if (text.empty()) return false;

    // Hexadecimal: "$", "0x", "0X", "x" or "X", then 1 to 8 digits as a 32-bit pattern.
    size_t prefix = 0;
    // E.g. "$FF" gives 255, and "xFFFFFFFF" gives -1 as a 32-bit pattern.
    if (text[0] == '$' || text[0] == 'x' || text[0] == 'X')
        prefix = 1;
    else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        prefix = 2;
    if (prefix > 0) {
        const std::string_view digits = text.substr(prefix);
        // More than eight digits are rejected rather than wrapped.
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t bits = 0;
        for (char c : digits) {
            const int d = hexDigit(c);
            if (d < 0) return false;
            bits = (bits << 4) | uint32_t(d);
        }
        value = int32_t(bits);
        return true;
    }

    // Decimal: optional sign, digits, within the signed 32-bit range.
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    // The negative limit is one larger, so "-2147483648" converts but "2147483648" does not.
    const int64_t limit = negative ? int64_t(2147483648) : int64_t(2147483647);
    int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit keeps long inputs from overflowing magnitude.
        if (magnitude > limit) return false;
    }
    value = int32_t(negative ? -magnitude : magnitude);
    return true;
}

int32_t TCustomIniFile::ReadInt(std::string_view section, std::string_view key, int32_t defaultValue) const
{
    std::string text = ReadText(section, key, "");
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, "$");
    int32_t value;
    // A missing key reads as "", which does not convert, so it gives defaultValue like any
    // unconvertible text.
    return TextToInt(text, value) ? value : defaultValue;
}

void TCustomIniFile::WriteInt(std::string_view section, std::string_view key, int32_t value)
{
    WriteText(section, key, std::to_string(value));
}

bool TCustomIniFile::ReadFlag(std::string_view section, std::string_view key, bool defaultValue) const
{
    // Any nonzero number is true, e.g. "2" or "$1"; unconvertible text gives the default.
    return ReadInt(section, key, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteFlag(std::string_view section, std::string_view key, bool value)
{
    WriteText(section, key, value ? "1" : "0");
}

bool TCustomIniFile::KeyExists(std::string_view section, std::string_view key) const
{
    std::vector<std::string> keys;
    // Lines without "=" list as empty names, so an empty key matches them.
    ListKeys(section, keys);
    for (const auto& k : keys)
        if (SameName(k, key)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// TMemIniFile

TMemIniFile::TMemIniFile(std::string path) : TCustomIniFile(std::move(path))
{
    // The file is read at once, so a read error throws out of the constructor.
    Reload();
}

TMemIniFile::~TMemIniFile()
{
    ClearSections();
}

void TMemIniFile::Reload()
{
    ClearSections();
    // An empty path gives an empty store without touching the filesystem.
    if (IniPath.empty()) return;

    // Non-blocking, so that a pipe at the path cannot hang the start-up. A path with nothing at
    // it (or under a regular file) is a missing file: an empty store.
    TFileHandle file(::open(IniPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        // ENOTDIR covers a path under a regular file, e.g. "settings.ini/x".
        if (errno == ENOENT || errno == ENOTDIR) return;
        throwFileError("Cannot open file", IniPath, errno);
    }
    // Only a regular file of settings size is read: a device or a pipe may never end.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throwFileError("Cannot open file", IniPath, errno);
    if (S_ISDIR(st.st_mode)) throwFileError("Cannot open file", IniPath, EISDIR);
    if (!S_ISREG(st.st_mode))
        throw EIniFileError("Cannot open file \"" + IniPath + "\". Not a regular file");
    // The size limit is checked before any byte is read.
    if (st.st_size > kMaxFileSize) throwFileError("Cannot open file", IniPath, EFBIG);

    std::string text;
    text.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError("Cannot read file", IniPath, errno);
        }
        // A NUL ends the text: nothing after it is read.
        const void* nul = std::memchr(buffer, 0, size_t(n));
        if (nul) {
            text.append(buffer, static_cast<const char*>(nul) - buffer);
            break;
        }
        // A file that grows while it is read (or reports no size) still stops at the limit.
        if (text.size() + size_t(n) > size_t(kMaxFileSize)) throwFileError("Cannot read file", IniPath, EFBIG);
        text.append(buffer, size_t(n));
    }
    ParseLines(text);
}

void TMemIniFile::Flush()
{
    std::vector<std::string> lines;
    ComposeLines(lines);
    std::string text;
    size_t size = 0;
    // Two extra bytes per line for the CR LF.
    for (const auto& line : lines) size += line.size() + 2;
    text.reserve(size);
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }

    // Written beside the file and renamed over it, so a failed write keeps the old settings.
    if (const auto failure = ReplaceFile(IniPath, text))
        throwFileError(failure->What, IniPath, failure->Errno);
}

void TMemIniFile::ClearSections()
{
    SectionList.clear();
}

std::vector<std::string>& TMemIniFile::AddSection(std::string_view name)
{
    // Always appends, even when a section of that name exists; lookups find the first. The
    // returned reference is invalidated by the next append that reallocates SectionList.
    SectionList.push_back(TSection{std::string(name), {}});
    return SectionList.back().Lines;
}

void TMemIniFile::ParseLines(std::string_view text)
{
    ClearSections();
    // Repeated here because ParseLines may be called with text that did not come through Reload.
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);

    std::vector<std::string>* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        // One line ends at CR, at LF, or at a CR LF pair.
        size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end;
        // E.g. "a\r\nb" gives "a" and "b"; "a\n\rb" gives "a", an empty line (skipped) and "b".
        if (pos < text.size()) {
            if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') pos += 2;
            else pos += 1;
        }

        if (line.empty() || line.front() == ';') continue;
        // The whole line must be bracketed: " [x]" is not a header, and "[]" makes a section with
        // an empty name.
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            current = &AddSection(line.substr(1, line.size() - 2));
            continue;
        }
        // Lines before the first header belong to no section and are dropped.
        if (current) current->emplace_back(line);
    }
}

void TMemIniFile::ComposeLines(std::vector<std::string>& out) const
{
    out.clear();
    for (const auto& section : SectionList) {
        out.push_back("[" + section.Name + "]");
        out.insert(out.end(), section.Lines.begin(), section.Lines.end());
        // Each section is followed by an empty line, so the file ends with a blank line.
        out.emplace_back();
    }
}

const TMemIniFile::TSection* TMemIniFile::findSection(std::string_view name) const
{
    for (const auto& section : SectionList)
        if (SameName(section.Name, name)) return &section;
    return nullptr;
}

TMemIniFile::TSection* TMemIniFile::findSection(std::string_view name)
{
    return const_cast<TSection*>(std::as_const(*this).findSection(name));
}

long TMemIniFile::findKeyLine(const TSection& section, std::string_view key)
{
    for (size_t i = 0; i < section.Lines.size(); ++i) {
        std::string_view lineKey;
        // Later lines with the same key are never read or replaced.
        if (keyOfLine(section.Lines[i], lineKey) && SameName(lineKey, key)) return long(i);
    }
    return -1;
}

std::string TMemIniFile::ReadText(std::string_view section, std::string_view key,
                                  std::string_view defaultValue) const
{
    const TSection* s = findSection(section);
    if (!s) return std::string(defaultValue);
    const long i = findKeyLine(*s, key);
    if (i < 0) return std::string(defaultValue);
    const std::string& line = s->Lines[size_t(i)];
    // The value is everything after the first "=", untrimmed: "Gain= 3" gives " 3".
    return line.substr(line.find('=') + 1);
}

void TMemIniFile::WriteText(std::string_view section, std::string_view key, std::string_view value)
{
    TSection* s = findSection(section);
    // A missing section is created at the end of the store.
    std::vector<std::string>& lines = s ? s->Lines : AddSection(section);
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append("=").append(value);
    // A new section has no lines to search. A replaced line keeps its place but takes the new
    // spelling of the key.
    const long i = s ? findKeyLine(*s, key) : -1;
    if (i >= 0) lines[size_t(i)] = std::move(line);
    else lines.push_back(std::move(line));
}

void TMemIniFile::ListSections(std::vector<std::string>& list) const
{
    list.clear();
    for (const auto& section : SectionList) list.push_back(section.Name);
}

void TMemIniFile::ListKeys(std::string_view section, std::vector<std::string>& list) const
{
    list.clear();
    const TSection* s = findSection(section);
    if (!s) return;
    for (const auto& line : s->Lines) {
        const auto eq = line.find('=');
        // Every line yields one entry, so the list count equals the section's line count.
        list.push_back(eq == std::string::npos ? std::string() : line.substr(0, eq));
    }
}
