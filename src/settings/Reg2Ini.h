#pragma once

#include "MemIniFile.h"

#include <cstdint>
#include <string>
#include <string_view>

// One section of an INI file, read and written like the values of a single registry key.
class TReg2Ini {
public:
    // Reads fileName, or the default settings file (TSettingsLocation) when it is empty; throws
    // EIniFileError when the file exists but cannot be read.
    TReg2Ini(std::string section, const std::string& fileName);
    // Frees the store without writing it.
    ~TReg2Ini();
    TReg2Ini(const TReg2Ini&) = delete;
    TReg2Ini& operator=(const TReg2Ini&) = delete;

    // Writes the whole file; throws EIniFileError.
    void Flush();

    bool ReadFlag(std::string_view key) const;
    int32_t ReadInt(std::string_view key) const;
    std::string ReadText(std::string_view key) const;
    bool KeyExists(std::string_view key) const;

    void WriteFlag(std::string_view key, bool value);
    void WriteInt(std::string_view key, int32_t value);
    void WriteText(std::string_view key, std::string_view value);

    // The file this store reads and writes.
    const std::string& iniPath() const { return IniStore.IniPath; }

private:
    const std::string SectionName;
    TMemIniFile IniStore;
};
