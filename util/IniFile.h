#pragma once
// Profile files: "[Section]" lines and "Key=Value" lines, section and key names compared
// without regard to letter case.
//
// An object is only bound to a path; it keeps nothing of the file between operations,
// so every read sees every earlier write, also one made through another object or by
// another process. Reads fail only for a file too big to be a profile file (see
// ReadProfileText); a missing file, section or key gives the caller's default. An
// object bound to no path ("") reads defaults and writes nothing. Writes replace the whole file atomically (a
// temporary file beside it, then a rename) under an advisory lock, so a crash leaves the old or the new file
// and two processes writing different keys keep each other's keys.
//
// Written lines end in CR LF and have no blanks around "=". Hand-edited files may use LF
// line ends, comment lines starting with ";" or "#", blank lines, blanks around names and
// around "=", and values in double quotes; lines the program does not change are kept.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The longest value a read returns; longer values are written in full but read cut.
inline constexpr std::size_t MaxProfileValueLength = 2047;

// The most a profile file (settings, aliases, exchange-file headers) may hold, and the
// longest line in it: anything bigger is no profile file (a device such as /dev/zero, a
// data file chosen by mistake) and is refused before it fills the memory.
inline constexpr std::size_t MaxProfileFileSize = 64u << 20;
inline constexpr std::size_t MaxProfileLineLength = 1u << 20;

// The whole text of a profile file; "" when it is missing or cannot be read. Raises
// EFileError naming the file when it is bigger than MaxProfileFileSize or has a line
// longer than MaxProfileLineLength; reading stops there.
std::string ReadProfileText(const std::string& path);

class TIniFile {
public:
    // Binds the object to fileName; does not touch the file.
    explicit TIniFile(std::string fileName);
    virtual ~TIniFile() = default;

    const std::string& FileName() const { return fileName_; }

    // The key's value, at most its first maxLength bytes (2047 unless told); defaultValue
    // when the file, the section or the key is missing. A key with an empty value gives "".
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue,
                           std::size_t maxLength = MaxProfileValueLength) const;
    // Sets the key, creating the file, section and key as needed: a new key goes at the
    // end of its section, a new section at the end of the file. Raises EFileError
    // "Unable to write to <path>" when the file cannot be written, and also (with a
    // reason after the path) for a line break in a name or value or a key that could
    // not be read back (one holding "=" or starting with ";", "#" or "[").
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // The value as an integer (see TryStrToInt: decimal in the signed 32-bit range, or
    // hexadecimal after "$", "x", "0x" as a 32-bit pattern), else defaultValue.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    // Writes the value in decimal.
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    // ReadInteger with 1 or 0 as default: 0 is false, any other number true, a value
    // that is no number gives defaultValue.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // Writes "1" or "0".
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Removes the key (every copy of it in the section). Never raises: a missing file or
    // key changes nothing, and a file that cannot be written is left as it is.
    void DeleteKey(std::string_view section, std::string_view key);

    // Several keys of one section in one atomic update: each is set to its value, or
    // removed (every copy) when the value is std::nullopt; a section left empty is
    // removed. Returns what each key held before, whole (not cut at 2047), or nullopt
    // where it was missing, so that the same call puts the section back. Raises as
    // WriteString.
    using TKeyChange = std::pair<std::string, std::optional<std::string>>;
    std::vector<std::optional<std::string>> UpdateKeys(std::string_view section,
                                                       const std::vector<TKeyChange>& changes);

    // The key names of a section in file order (each once); empty when it is missing.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // The section names in file order, each once, spelt as in the file.
    std::vector<std::string> ReadSections() const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

private:
    std::string fileName_;
};

// Edits a file of lines in one atomic update under the same lock as the writes above:
// edit gets the lines without their line ends and returns whether it changed them; the
// new file keeps the old one's line ends (LF, or CR LF when its first line has them; LF
// for a new file). A missing file is created. Raises EFileError as WriteString.
void UpdateTextFile(const std::string& path,
                    const std::function<bool(std::vector<std::string>& lines)>& edit);

// The profile-file class that exchange-file headers build on.
class TProfileFile : public TIniFile {
public:
    using TIniFile::TIniFile;
    // Same effect as TIniFile::DeleteKey, and like it never raises.
    void DeleteKey(std::string_view section, std::string_view key);
};
