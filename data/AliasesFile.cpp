/*
 * Edits an INI-style aliases file in place and converts connection strings to and from key/value
 * lists. WriteAliasChanges checks the new aliases first, then has UpdateTextFile pass it the
 * file's lines and applies the changes to them in order. Sections are found afresh for each step,
 * because the line numbers FindSections returns go stale once lines are added or removed. Lines
 * the edits don't concern, such as comments and unknown keys in a changed section, stay as they
 * are. The two connection string functions at the end share no state with the rest.
 */
#include "AliasesFile.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "DbError.h"
#include "IniFile.h"
#include "StrUtils.h"

namespace {

// The order in which keys missing from a section are written.
constexpr const char* AliasKeys[] = {"Driver", "Path", "Connection"};

// A key other than the first two gets Connection, so a new entry in AliasKeys needs its own branch
// here.
std::string KeyValue(const TAliasInfo& alias, std::string_view key) {
    if (key == "Driver") return alias.Driver;
    if (key == "Path") return alias.Path;
    return alias.Connection;
}

bool IsSectionLine(std::string_view t) { return !t.empty() && t.front() == '['; }

// The trimmed name of a "[Name]" line, as the reader of the aliases file takes it.
std::string SectionName(std::string_view t) {
    // Expects a trimmed line that starts with '['. "[ A ]x" gives "A"; without a ']' the rest of
    // the line is the name.
    const std::size_t close = t.find(']');
    return std::string(
        TrimSpace(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
}

// The key of a "Key=Value" line inside a section, or "" for other lines.
std::string EntryKey(std::string_view t) {
    // A commented-out "; Path=x" is no key, so edits neither replace it nor count it as a
    // section's last entry.
    if (t.empty() || t.front() == ';' || t.front() == '#') return {};
    const std::size_t eq = t.find('=');
    return eq == std::string_view::npos ? std::string() : std::string(TrimSpace(t.substr(0, eq)));
}

// The comment that ends a key line, with the blanks before it ("   ; moved in May"), as
// the reader of the aliases file finds it (";" after a blank in the value); or "".
std::string TrailingComment(std::string_view line) {
    const std::size_t eq = line.find('=');
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
    const auto blank = [&](std::size_t i) { return std::isspace(static_cast<unsigned char>(value[i])) != 0; };
    // Starts at 1 because a ';' directly after the '=' has no blank before it and belongs to the
    // value. "Path=a;b  ; old" gives "  ; old".
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] != ';' || !blank(i - 1)) continue;
        while (i > 0 && blank(i - 1)) --i;
        return std::string(value.substr(i));
    }
    return {};
}

// Where a section's header and its last key line are.
struct Section {
    std::string Name;
    std::size_t Header;
    // Equal to Header when the section has no keys.
    std::size_t LastEntry;
};

std::vector<Section> FindSections(const std::vector<std::string>& lines) {
    std::vector<Section> sections;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view t = TrimSpace(lines[i]);
        // Tested before the key, so "[a=b]" is a header. Key lines above the first header belong
        // to no section and are passed over.
        if (IsSectionLine(t))
            sections.push_back({SectionName(t), i, i});
        else if (!sections.empty() && !EntryKey(t).empty())
            sections.back().LastEntry = i;
    }
    return sections;
}

// Refuses what would not read back as written: a ']' would end the name early, outer blanks would
// be trimmed, and a line break would start another line.
void CheckAlias(const TAliasInfo& alias) {
    const std::string& n = alias.Name;
    if (n.empty() || TrimSpace(n) != n || n.find_first_of("]\r\n") != std::string::npos || n[0] == ';' ||
        n[0] == '#')
        throw EDatabaseError("Invalid alias name: \"" + n + "\"");
    for (const char* key : AliasKeys) {
        const std::string v = KeyValue(alias, key);
        bool bad = v.find_first_of("\r\n") != std::string::npos || TrimSpace(v) != v;
        // A ';' after a blank would be read as the start of a comment: "a;b" passes, "a ;b" is
        // refused.
        for (std::size_t i = 1; i < v.size() && !bad; ++i)
            bad = v[i] == ';' && (v[i - 1] == ' ' || v[i - 1] == '\t');
        if (bad)
            throw EDatabaseError("The " + std::string(key) + " of alias " + n + " cannot be stored: \"" + v +
                                 "\"");
    }
}

// Removes lines [begin, end) and a blank line that would be left doubled.
void EraseLines(std::vector<std::string>& lines, std::size_t begin, std::size_t end) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                lines.begin() + static_cast<std::ptrdiff_t>(end));
    const auto blank = [&](std::size_t i) { return i < lines.size() && TrimSpace(lines[i]).empty(); };
    // After the erase, begin is the line that followed the range. It goes too if it is blank and
    // now stands at the top or below another blank line.
    if (blank(begin) && (begin == 0 || blank(begin - 1)))
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(begin));
}

void RemoveSections(std::vector<std::string>& lines, const std::string& name) {
    const std::vector<Section> sections = FindSections(lines);
    // From the last section to the first, so that erasing one leaves the line numbers of those
    // still to come valid. Comments after a section's last key are outside the range and stay.
    for (auto s = sections.rbegin(); s != sections.rend(); ++s)
        if (SameText(s->Name, name)) EraseLines(lines, s->Header, s->LastEntry + 1);
}

// Sets Driver, Path and Connection in the first section named oldName and renames it.
void ChangeSection(std::vector<std::string>& lines, const std::string& oldName, const TAliasInfo& alias) {
    // The caller must have made sure the section exists: the result of the search is used
    // unchecked.
    const std::vector<Section> sections = FindSections(lines);
    auto s = std::find_if(sections.begin(), sections.end(),
                          [&](const Section& x) { return SameText(x.Name, oldName); });
    if (s->Name != alias.Name) lines[s->Header] = "[" + alias.Name + "]";
    std::size_t last = s->LastEntry;
    for (const char* key : AliasKeys) {
        const std::string value = KeyValue(alias, key);
        bool set = false;
        for (std::size_t i = last; i > s->Header; --i) {
            if (!SameText(EntryKey(TrimSpace(lines[i])), key)) continue;
            // The first copy of the key takes the value; later copies go.
            bool first = true;
            for (std::size_t j = s->Header + 1; j < i; ++j)
                first = first && !SameText(EntryKey(TrimSpace(lines[j])), key);
            // An empty value removes every copy of the key.
            if (first && !value.empty()) {
                // Keeps the key's spelling and the comment at the line's end; blanks around the
                // '=' are lost.
                lines[i] = EntryKey(TrimSpace(lines[i])) + "=" + value + TrailingComment(lines[i]);
                set = true;
            } else {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                --last;
            }
        }
        // The new line goes directly after the last key, ahead of any blank lines or comments
        // before the next section.
        if (!set && !value.empty()) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1),
                         std::string(key) + "=" + value);
            ++last;
        }
    }
}

void AppendSection(std::vector<std::string>& lines, const TAliasInfo& alias) {
    if (!lines.empty() && !TrimSpace(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + alias.Name + "]");
    for (const char* key : AliasKeys) {
        const std::string value = KeyValue(alias, key);
        if (!value.empty()) lines.push_back(std::string(key) + "=" + value);
    }
}

bool HasSection(const std::vector<std::string>& lines, const std::string& name) {
    const std::vector<Section> sections = FindSections(lines);
    return std::any_of(sections.begin(), sections.end(),
                       [&](const Section& s) { return SameText(s.Name, name); });
}

}  // namespace

void WriteAliasChanges(const std::string& file, const std::vector<TAliasChange>& changes) {
    // All aliases are checked before the folder or the file is touched.
    for (const TAliasChange& c : changes)
        if (c.Alias) CheckAlias(*c.Alias);
    // A first alias kept makes the folder of the aliases file; a failure shows at the write.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    UpdateTextFile(file, [&](std::vector<std::string>& lines) {
        for (const TAliasChange& c : changes) {
            // Each change sees the lines as the earlier ones left them: removing B and then
            // renaming A to B works, the other order throws.
            if (!c.OldName.empty() && !HasSection(lines, c.OldName))
                throw EDatabaseError("Unknown alias: " + c.OldName);
            // A new spelling that SameText takes for the same name is no rename, else the alias
            // would clash with its own section. A new alias has an empty OldName and so is checked
            // for a clash.
            const bool renamed = c.Alias && !SameText(c.OldName, c.Alias->Name);
            if (renamed && HasSection(lines, c.Alias->Name))
                throw EDatabaseError("An alias named " + c.Alias->Name + " exists already");
            if (!c.Alias)
                RemoveSections(lines, c.OldName);
            else if (c.OldName.empty())
                AppendSection(lines, *c.Alias);
            else
                ChangeSection(lines, c.OldName, *c.Alias);
        }
        return !changes.empty();
    });
}

TConnectionParams ParseConnectionString(const std::string& connection) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (!options) {
        // libpq leaves the message null when it ran out of memory. The text is copied before it is
        // freed.
        std::string reason = error ? std::string(TrimSpace(error)) : std::string("out of memory");
        PQfreemem(error);
        throw EDatabaseError("Invalid connection string: " + reason);
    }
    TConnectionParams params;
    // The array lists every option libpq knows, ended by a null keyword; those not given in the
    // string have a null val.
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val) params.emplace_back(o->keyword, o->val);
    PQconninfoFree(options);
    return params;
}

std::string ConnectionString(const TConnectionParams& params) {
    std::string result;
    for (const auto& [key, value] : params) {
        // An empty value is left out, so it does not survive a round trip through
        // ParseConnectionString.
        if (value.empty()) continue;
        if (!result.empty()) result += ' ';
        result += key + '=';
        // A backslash forces quotes as well, since libpq reads it as an escape even in an unquoted
        // value. The value a b'c is written as 'a b\'c'.
        if (value.find_first_of(" \t'\\") == std::string::npos) {
            result += value;
            continue;
        }
        result += '\'';
        for (char c : value) {
            if (c == '\'' || c == '\\') result += '\\';
            result += c;
        }
        result += '\'';
    }
    return result;
}
