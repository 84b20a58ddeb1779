/*
 * Lets one INI section be read and written like a registry key. Each call passes the fixed section
 * name to the in-memory TMemIniFile, and nothing reaches the disk until Flush.
 */
#include "Reg2Ini.h"

#include "SettingsLocation.h"

#include <utility>

// An empty file name takes the default settings file, which is the --config file when one was
// given.
TReg2Ini::TReg2Ini(std::string section, const std::string& fileName)
    : SectionName(std::move(section)),
      IniStore(fileName.empty() ? TSettingsLocation::defaultSettingsFile() : fileName)
{
}

TReg2Ini::~TReg2Ini() = default;

void TReg2Ini::Flush()
{
    IniStore.Flush();
}

bool TReg2Ini::ReadFlag(std::string_view key) const
{
    // A missing key reads as false, 0 or empty text; KeyExists tells a missing key from a stored
    // default.
    return IniStore.ReadFlag(SectionName, key, false);
}

int32_t TReg2Ini::ReadInt(std::string_view key) const
{
    return IniStore.ReadInt(SectionName, key, 0);
}

std::string TReg2Ini::ReadText(std::string_view key) const
{
    return IniStore.ReadText(SectionName, key, "");
}

bool TReg2Ini::KeyExists(std::string_view key) const
{
    return IniStore.KeyExists(SectionName, key);
}

void TReg2Ini::WriteFlag(std::string_view key, bool value)
{
    IniStore.WriteFlag(SectionName, key, value);
}

void TReg2Ini::WriteInt(std::string_view key, int32_t value)
{
    IniStore.WriteInt(SectionName, key, value);
}

void TReg2Ini::WriteText(std::string_view key, std::string_view value)
{
    IniStore.WriteText(SectionName, key, value);
}
