// A map of narrow keys to narrow values with typed accessors, a flat binary form, and the
// reader of INI-style language files into it.
#pragma once

#include "foundation/Mixins.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Keys compare byte-wise and case-sensitively; a later store replaces the earlier value. Narrow
// texts are UTF-8. Not for concurrent use.
//
// Flat form (little-endian): two 32-bit words 0xFFFFFFFF; per entry in key order the key length
// + 1 and the value length + 1 (32-bit each), the key's bytes and a 0, the value's bytes and a 0;
// then two 32-bit zeros.
class KConfigContainer : public PolymorphicMix {
public:
    KConfigContainer() = default;
    KConfigContainer(const KConfigContainer&) = default;
    KConfigContainer& operator=(const KConfigContainer&) = default;

    // size 0: size = the needed size, false. size >= needed: writes the flat form, size = its
    // size, true. A smaller size: size = 0, false.
    virtual bool Serialize(void* buffer, std::uint32_t& size) const;
    // False, and the map unchanged, unless the buffer starts with the two marker words and holds
    // whole records up to the terminator within size bytes. Otherwise the map is replaced.
    virtual bool Deserialize(const void* buffer, std::size_t size);
    virtual void Clear() { entries_.clear(); }

    bool SetString(std::string_view key, std::string_view value);
    bool SetInt(std::string_view key, int value);
    bool SetUnsigned(std::string_view key, unsigned value);
    bool SetDouble(std::string_view key, double value);

    // False when the key is absent.
    bool GetString(std::string_view key, std::string& value) const;
    // A buffer shorter than the value length + 1: length = value length + 1, false. Otherwise the
    // value and a 0 are copied, true.
    bool GetString(std::string_view key, char* buffer, std::uint32_t& length) const;
    // The value's leading decimal number (0 when there is none), as atoi and atof read it but
    // independent of the process locale.
    bool GetInt(std::string_view key, int& value) const;
    bool GetUnsigned(std::string_view key, unsigned& value) const;
    bool GetDouble(std::string_view key, double& value) const;
    // The value as groups of 4 characters, one byte each, each a C number ("0x1F", " 255").
    // False when absent, when the length is not a multiple of 4, or when count is too small.
    bool GetBytes(std::string_view key, std::uint8_t* buffer, std::size_t count) const;

    // The value, or null when the key is absent; valid until the map changes.
    const std::string* Find(std::string_view key) const;
    std::size_t Size() const { return entries_.size(); }

private:
    std::map<std::string, std::string, std::less<>> entries_;
};

// Language files: one line at a time (a line is at most 1023 bytes; a longer one is read as
// several), CR LF or LF line ends.
// - everything from the first '#' on is a comment, also inside quotes;
// - TABs are removed and runs of blanks become one blank, also inside quotes;
// - "[name]" starts the section name;
// - any other line stores section + "." + key = value: the key is the text before the first
//   '=', the value the text after it, or, when the line holds a single quote, the text between
//   the first quote and the next (or the end of the line).

// Removes everything from the first '#' on.
void StripIniComment(std::string& line);
// Removes every TAB.
void RemoveTabs(std::string& line);
// One blank for each run of blanks; no blank directly around the first '='; no leading blank.
void NormalizeIniLine(std::string& line);
// One line without its line end, read into container under the current section, which a
// section line changes.
void ReadIniLine(std::string_view line, std::string& section, KConfigContainer& container);

// False when the file cannot be opened; otherwise every entry is added to container.
bool ReadIniFile(const char* path, KConfigContainer& container);
