#pragma once
// JSON files of records, in UTF-8 with LF line ends: JSON Lines (one object per record, a
// field's name its key) written and read, and one JSON array of such objects written.
// A number goes as a JSON number where a reader takes it exactly (integers up to 2^53,
// floats, decimals of at most 15 digits), else as a string of its digits; a boolean as
// true or false, a null as null, a date or time as its ISO text, a binary value as its
// base64 text. A JSON Lines file begins with a line that readers may skip, naming the
// table's fields and their types: {"@rowferry":"fields","id":"ftInteger","photo":"ftBlob"}.
// TJsonFile writes a table out and appends the records of a JSON Lines file to a table,
// with the streaming, progress, cancel and rejected lines of the other formats.
#include <string>
#include <string_view>
#include <vector>

#include "TdfFile.h"

// The escaped JSON string of text (in quotes); false, out as it was, for text that is no
// UTF-8.
bool AppendJsonString(std::string& out, std::string_view text);
// Whether text is a JSON number.
bool IsJsonNumber(std::string_view text);
void AppendBase64(std::string& out, std::string_view bytes);
// False for text that is no base64.
bool DecodeBase64(std::string_view text, std::string& out);

// One flat JSON object: its members in order, each value a string's text (unescaped), a
// number's text, "True"/"False", or null.
struct TJsonMember {
    std::string Name;
    std::string Value;
    enum Kind { Null, String, Number, Boolean, Nested } ValueKind = Null;
};
// Reads a line holding one JSON object; "" on success, else what is wrong with it.
std::string ParseJsonObject(std::string_view line, std::vector<TJsonMember>& members);

class TJsonFile {
public:
    // lines: JSON Lines (one object a line), else one JSON array.
    TJsonFile(std::string fileName, bool lines);

    const std::string& FileName() const { return fileName_; }
    void SetProgressHandler(TTdfProgressHandler handler) { progress_ = std::move(handler); }

    // Writes the records of the open table as TCsvFile::ExportTable does; a text that is no
    // UTF-8 leaves its record out.
    TTdfExportResult ExportTable(TTable& table);
    // Appends one record per object of a JSON Lines file, its keys paired with the table's
    // fields by name as a CSV file's names are (the metadata line's fields, else the
    // first object's keys); a field no object names gets its DEFAULT, or null. A line
    // that is no flat object, or names a key the first line does not, is rejected as
    // "line K: ..." and reading goes on. A binary field takes a string as base64.
    // Raises EConvertError for an array file (only JSON Lines are read) or an empty one.
    TTdfImportResult ImportTable(TTable& table);

private:
    std::string fileName_;
    bool lines_;
    TTdfProgressHandler progress_;
};
