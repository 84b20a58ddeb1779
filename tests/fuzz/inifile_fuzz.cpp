// Feeds arbitrary bytes to the INI store's parser, then queries, writes and rewrites the store.
// Nothing may crash or hang, and a store read back from its own lines must be the same store.
#include "MemIniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    TMemIniFile ini("");
    ini.ParseLines(text);

    // Query every section and key that was read, and a few that were not.
    std::vector<std::string> sections;
    ini.ListSections(sections);
    std::vector<std::string> keys;
    for (const auto& section : sections) {
        ini.ListKeys(section, keys);
        for (const auto& key : keys) {
            const std::string value = ini.ReadText(section, key, "");
            (void)ini.ReadInt(section, key, 0);
            (void)ini.ReadFlag(section, key, false);
            if (!ini.KeyExists(section, key)) std::abort();
            (void)value;
        }
    }
    (void)ini.ReadInt("Settings", "Buffer", 75);

    // The conversion on the raw text as a value.
    int32_t value = 0;
    (void)TCustomIniFile::TextToInt(text.substr(0, 64), value);

    // Writes that the program makes, then a write must read back as written.
    ini.WriteInt("Settings", "Buffer", 75);
    ini.WriteFlag("Settings", "FlipChannel", true);
    if (!sections.empty()) ini.WriteText(sections.front(), "k", "v");
    if (ini.ReadInt("Settings", "Buffer", 0) != 75) std::abort();

    // Compose, parse the composed text again: the same store comes back.
    std::vector<std::string> lines;
    ini.ComposeLines(lines);
    std::string composed;
    for (const auto& line : lines) composed.append(line).append("\r\n");
    TMemIniFile again("");
    again.ParseLines(composed);
    std::vector<std::string> linesAgain;
    again.ComposeLines(linesAgain);
    if (linesAgain != lines) std::abort();
    return 0;
}
