#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A file of the store that could not be read, created or written; the message reads like the
// system's own file errors ("Cannot open file "<path>". <reason>").
class EIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Abstract INI file: typed reads and writes built on four text operations.
class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string path);
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    // The four operations an implementation provides.
    virtual std::string ReadText(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const = 0;
    virtual void WriteText(std::string_view section, std::string_view key, std::string_view value) = 0;
    virtual void ListSections(std::vector<std::string>& list) const = 0;
    virtual void ListKeys(std::string_view section, std::vector<std::string>& list) const = 0;

    // Typed access on top of them.
    int32_t ReadInt(std::string_view section, std::string_view key, int32_t defaultValue) const;
    void WriteInt(std::string_view section, std::string_view key, int32_t value);
    bool ReadFlag(std::string_view section, std::string_view key, bool defaultValue) const;
    void WriteFlag(std::string_view section, std::string_view key, bool value);
    bool KeyExists(std::string_view section, std::string_view key) const;

    // The integer conversion ReadInt uses: leading spaces, then a signed decimal number in the
    // 32-bit range, or "$", "0x", "0X", "x" or "X" and 1 to 8 hexadecimal digits taken as a
    // 32-bit pattern. Anything else (trailing characters included) does not convert.
    static bool TextToInt(std::string_view text, int32_t& value);

    // Case-insensitive name comparison of the store (ASCII letters fold; other bytes must match).
    static bool SameName(std::string_view a, std::string_view b);

    const std::string IniPath;
};

// INI file held whole in memory: read at construction, written back only by Flush.
class TMemIniFile : public TCustomIniFile {
public:
    // The largest file read; settings are a few kilobytes.
    static constexpr long long kMaxFileSize = 16ll * 1024 * 1024;

    // Reads the file at path; a missing file or an empty path gives an empty store. A file that
    // exists but cannot be read, is not a regular file or is larger than kMaxFileSize throws
    // EIniFileError.
    explicit TMemIniFile(std::string path);
    ~TMemIniFile() override;

    std::string ReadText(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const override;
    void WriteText(std::string_view section, std::string_view key, std::string_view value) override;
    void ListSections(std::vector<std::string>& list) const override;
    void ListKeys(std::string_view section, std::vector<std::string>& list) const override;

    // Reads the file again, dropping every unflushed change.
    void Reload();
    // Writes the whole store to IniPath through a new file renamed over the old one (which keeps
    // its permissions), then syncs the folder; throws EIniFileError.
    void Flush();

    void ClearSections();
    std::vector<std::string>& AddSection(std::string_view name);
    // Rebuilds the store from the text of a file (split at CR, LF and CR LF; a NUL ends it).
    void ParseLines(std::string_view text);
    // The lines of the whole store as Flush writes them, without line ends.
    void ComposeLines(std::vector<std::string>& out) const;

private:
    struct TSection {
        std::string Name;
        std::vector<std::string> Lines;
    };

    const TSection* findSection(std::string_view name) const;
    TSection* findSection(std::string_view name);
    // The key line of a section whose key matches, or -1.
    static long findKeyLine(const TSection& section, std::string_view key);

    std::vector<TSection> SectionList;
};
