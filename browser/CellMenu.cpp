// The menus of a cell and of a column title: filtering by the cell's value, copying
// (with titles, as CSV, as an INSERT statement), the value to and from a file, setting
// null or the empty text; sorting, fitting, hiding and showing columns (the hidden ones
// kept per table in the settings file).
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <algorithm>
#include <map>
#include <set>

#include "AppSettings.h"
#include "CsvCodecs.h"
#include "DBGcheater.h"
#include "DbError.h"
#include "FilterBar.h"
#include "GridModel.h"
#include "IniFile.h"
#include "QtText.h"
#include "SortAndWidths.h"
#include "StrUtils.h"
#include "TdlgMain.h"
#include "ValueViewer.h"

namespace {

// One value in the table's grid section holds the titles of all its hidden columns, joined by
// commas.
constexpr char HiddenColumnsKey[] = "HiddenColumns";

// Two digits a byte, the high half first: the bytes of "A'" give 4127. The result holds nothing
// but 0-9 and A-F, so it can stand between quotes without any doubling.
std::string HexDigits(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be signed: the byte E9 would then be negative, and its shifted value
        // would index before the table of digits.
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The text as a quoted literal, each quote doubled. MariaDB reads a backslash as an
// escape unless told otherwise: a text holding one goes as its UTF-8 bytes in hex.
std::string TextLiteral(const std::string& driver, std::string_view text) {
    // On MARIADB the text C:\x becomes CONVERT(X'433A5C78' USING utf8mb4), which reads the same
    // whether or not the server takes backslashes as escapes.
    if (driver == "MARIADB" && text.find('\\') != std::string_view::npos)
        return "CONVERT(X'" + HexDigits(text) + "' USING utf8mb4)";
    // O'Brien becomes 'O''Brien'.
    return "'" + ReplaceAll(text, "'", "''") + "'";
}

// Accepts an optional minus, digits with at most one point, and an optional exponent with its own
// sign. Anything else, such as a leading plus, a space, a group separator or NaN, is refused, and
// SqlLiteral then quotes the text instead of writing it bare.
bool PlainNumber(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    bool digits = false, point = false, exponent = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point && !exponent) {
            point = true;
        } else if ((c == 'e' || c == 'E') && digits && !exponent) {
            exponent = true;
            // The exponent needs digits of its own, so the flag starts again: "1e" ends with it
            // false and is refused, while "1e+5" sets it once more at the 5.
            digits = false;
            if (i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-')) ++i;
        } else {
            return false;
        }
    }
    // Refuses what has the right characters but no number in them, such as "-" or ".".
    return digits;
}

// A field's value as a literal of the engine's SQL, needing no bound parameter.
std::string SqlLiteral(const std::string& driver, const TField& field) {
    // The order of the tests matters: a null must be caught before its text is used, or it would
    // come out as a quoted string, and binary bytes must go to hex before the text branch could
    // quote them raw.
    if (field.IsNull()) return "NULL";
    const std::string& text = field.AsString();
    const TFieldType type = field.DataType();
    if (IsBinaryType(type))
        return driver == "POSTGRESQL" ? "decode('" + HexDigits(text) + "', 'hex')"
                                      : "X'" + HexDigits(text) + "'";
    if (type == ftBoolean) {
        // A negative result means that the text is no boolean word; such a value falls through to
        // the number test and, failing that, is quoted.
        const int word = BooleanWordValue(text);
        // PostgreSQL does not take a bare 1 or 0 for a boolean column, so it gets the keywords;
        // the other engines get the digit.
        if (word >= 0 && driver == "POSTGRESQL") return word ? "TRUE" : "FALSE";
        if (word >= 0) return word ? "1" : "0";
    }
    // The type alone is not enough to leave out the quotes: the text must also pass PlainNumber. A
    // float field holding 1.5 gives 1.5, one holding NaN gives 'NaN'.
    if ((IsIntegerType(type) || type == ftFloat || type == ftCurrency || type == ftBCD ||
         type == ftBoolean) &&
        PlainNumber(text))
        return text;
    return TextLiteral(driver, text);
}

}  // namespace

void TdlgMain::AddMenuCommand(QMenu& menu, const QString& caption, const std::function<void()>& step,
                              bool enabled) {
    QAction* item = menu.addAction(caption);
    item->setEnabled(enabled);
    // What the command raises goes to the error box once the menu has closed.
    connect(item, &QAction::triggered, this, [this, step] {
        try {
            step();
        } catch (...) {
            ShowHandlerError(std::current_exception());
        }
    });
}

// The field is that of the current record and only decides which items are offered and enabled.
// The commands capture the column number, not the field pointer, and look the field up again when
// they run.
void TdlgMain::ShowCellMenu(int dataColumn, const QPoint& at) {
    const TField* field = DataGrid->ColumnField(dataColumn);
    if (!field) return;
    const bool editing = Editable && !tblData.ReadOnly();
    const TFieldType type = field->DataType();
    const bool large = IsMemoType(type) || IsBinaryType(type);
    QMenu menu(this);
    menu.setObjectName("mnuCell");
    auto add = [&](const QString& caption, const std::function<void()>& step, bool enabled = true) {
        AddMenuCommand(menu, caption, step, enabled);
    };
    // Large values have no filter box.
    add(
        "Filter by This Value", [this, dataColumn] { FilterByCell(dataColumn, TFilterOperator::EQ); },
        !large);
    add(
        "Filter Excluding This Value", [this, dataColumn] { FilterByCell(dataColumn, TFilterOperator::NE); },
        !large);
    menu.addSeparator();
    add("Copy", [this] { DataGrid->CopySelection(); });
    add("Copy with Titles", [this] { CopyCells(true, false); });
    add("Copy as CSV", [this] { CopyCells(true, true); });
    add("Copy as SQL INSERT", [this] { CopyAsInsert(); });
    menu.addSeparator();
    add("View Value", [this, dataColumn] { Do_ViewValue(dataColumn); });
    add("Save Value As\u2026", [this, dataColumn] { SaveCellValue(dataColumn); });
    if (editing) {
        menu.addSeparator();
        add(
            "Set NULL", [this, dataColumn] { DataGrid->SetCurrentValue(dataColumn, nullptr); },
            !field->IsNull());
        // SetCurrentValue tells the two cases apart by its pointer: nullptr sets null, the address
        // of an empty string sets the empty text. Being static, the string needs no capture and
        // its address stays valid.
        static const std::string empty;
        add(
            "Set Empty Text", [this, dataColumn] { DataGrid->SetCurrentValue(dataColumn, &empty); },
            IsTextType(type));
        add("Load Value From File\u2026", [this, dataColumn] { LoadCellValue(dataColumn); });
    }
    // Blocks until the menu closes, which is what lets the menu live on the stack.
    menu.exec(at);
}

void TdlgMain::ShowTitleMenu(int dataColumn, const QPoint& at) {
    if (!tblData.Active() || dataColumn < 0 || dataColumn >= DataGrid->ColumnCount()) return;
    QMenu menu(this);
    menu.setObjectName("mnuTitle");
    auto add = [&](const QString& caption, const std::function<void()>& step, bool enabled = true) {
        AddMenuCommand(menu, caption, step, enabled);
    };
    // The sort of a title click, in the direction asked for.
    auto sort = [this, dataColumn](bool descending) {
        // Captures the column by value, as the two items below each hold a copy of this lambda
        // beyond its own scope.
        RunRecordCommand([this, dataColumn, descending] { SortByColumn(dataColumn, descending); });
    };
    add("Sort Ascending", [sort] { sort(false); });
    add("Sort Descending", [sort] { sort(true); });
    menu.addSeparator();
    add("Fit Width", [this, dataColumn] { DataGrid->resizeColumnToContents(dataColumn); });
    int hidden = 0;
    for (int c = 0; c < DataGrid->ColumnCount(); ++c) hidden += DataGrid->ColumnHidden(c) ? 1 : 0;
    // The last visible column cannot be hidden: with 3 columns of which 2 are hidden, 3 - 2 = 1
    // and the item is disabled.
    add(
        "Hide Column", [this, dataColumn] { SetColumnHidden(dataColumn, true); },
        DataGrid->ColumnCount() - hidden > 1);
    add(
        "Show All Columns",
        [this] {
            // Goes over every column, but SetColumnHidden returns at once for those already
            // showing. The saved list shrinks with each column shown, and its key is deleted with
            // the last.
            for (int c = 0; c < DataGrid->ColumnCount(); ++c) SetColumnHidden(c, false);
        },
        hidden > 0);
    menu.exec(at);
}

void TdlgMain::FilterByCell(int dataColumn, TFilterOperator op) {
    const TField* field = DataGrid->ColumnField(dataColumn);
    if (!field) return;
    // A null is matched by the box's null tests, which take no value.
    const bool null = field->IsNull();
    // Name and value are copied out of the field first, because applying the condition can move
    // the table to another record and change what the field holds.
    const std::string name = field->FieldName(), value = null ? "" : field->AsString();
    if (null) op = op == TFilterOperator::EQ ? TFilterOperator::IsNull : TFilterOperator::NotNull;
    RunRecordCommand([this, name, op, value] { FilterBar->SetCondition(name, op, value); });
}

void TdlgMain::CopyCells(bool titles, bool csv) {
    // The selected cells, row by row, in the order the columns show; the current one
    // where none is selected.
    std::map<int, std::map<int, QModelIndex>> cells;
    // The union of the columns selected in any row, by visual position, so that all lines have the
    // same fields. With column A selected in one row and C in the next, both lines have two
    // fields, one of them blank.
    std::set<int> columns;
    const QHeaderView* header = DataGrid->horizontalHeader();
    QModelIndexList selected = DataGrid->selectionModel()->selectedIndexes();
    // Covers a grid with a current cell but no highlight; with neither, only the titles, if asked
    // for, reach the clipboard.
    if (selected.isEmpty() && DataGrid->currentIndex().isValid()) selected << DataGrid->currentIndex();
    for (const QModelIndex& i : selected) {
        // Keyed by the visual position, so that the sorted maps follow columns the user has
        // dragged elsewhere, not the table's field order.
        cells[i.row()][header->visualIndex(i.column())] = i;
        columns.insert(header->visualIndex(i.column()));
    }
    // The cast holds because the grid's constructor installs a TGridModel as its model.
    const auto* model = static_cast<const TGridModel*>(DataGrid->model());
    std::string out;
    // absent[k]: no value (a null, a cell not selected), which CSV writes as an empty field.
    auto line = [&](const std::vector<std::string>& values, const std::vector<bool>& absent) {
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (k) out += csv ? ',' : '\t';
            if (!csv)
                out += values[k];
            else if (!(k < absent.size() && absent[k]))
                AppendCsvField(out, values[k]);
        }
        out += csv ? "\r\n" : "\n";
    };
    if (titles) {
        std::vector<std::string> names;
        for (int v : columns) names.push_back(FromQString(DataGrid->TitleCaption(header->logicalIndex(v))));
        // With no absent flags every title counts as present and is written as a CSV field, even
        // an empty one.
        line(names, {});
    }
    for (const auto& [row, byColumn] : cells) {
        std::vector<std::string> values;
        std::vector<bool> absent;
        for (int v : columns) {
            const auto found = byColumn.find(v);
            // A null is no text: in CSV an empty field apart from the empty text's "".
            const bool null = found != byColumn.end() && model->CellNull(row, found->second.column());
            values.push_back(found == byColumn.end() || null
                                 ? std::string()
                                 : FromQString(found->second.data(Qt::EditRole).toString()));
            absent.push_back(null || found == byColumn.end());
        }
        line(values, absent);
    }
    QApplication::clipboard()->setText(ToQString(out));
}

// Writes the table's current record with all its fields in field order, hidden columns included,
// whatever cells are selected.
void TdlgMain::CopyAsInsert() {
    if (!tblData.Active() || tblData.IsEmpty()) return;
    engines::Connection& conn = dbData.Connection();
    const std::string driver = conn.Driver();
    std::string names, values;
    for (int i = 0; i < tblData.FieldCount(); ++i) {
        const TField& field = tblData.Fields(i);
        names += (i ? ", " : "") + conn.QuoteIdent(field.FieldName());
        values += (i ? ", " : "") + SqlLiteral(driver, field);
    }
    QApplication::clipboard()->setText(
        ToQString("INSERT INTO " + tblData.SqlName() + " (" + names + ") VALUES (" + values + ");"));
}

void TdlgMain::SaveCellValue(int dataColumn) {
    const TField* field = DataGrid->ColumnField(dataColumn);
    if (field) SaveValueToFile(this, ToQString(field->FieldName()), field->AsString());
}

void TdlgMain::LoadCellValue(int dataColumn) {
    if (!DataGrid->ColumnField(dataColumn)) return;
    const std::optional<std::string> bytes = LoadValueFromFile(this);
    // No value ends the command with the cell unchanged; an empty string is still a value and goes
    // on to be stored as the empty text.
    if (!bytes) return;
    CheckLoadedValue(dataColumn, *bytes);
    DataGrid->SetCurrentValue(dataColumn, &*bytes);
}

void TdlgMain::SetColumnHidden(int dataColumn, bool hidden) {
    // Without a change the settings file is left alone.
    if (DataGrid->ColumnHidden(dataColumn) == hidden) return;
    DataGrid->SetColumnHidden(dataColumn, hidden);
    // The list is rebuilt from the grid after the change, not edited in place, so titles saved
    // earlier that match no column now drop out of it.
    std::string names;
    for (int c = 0; c < DataGrid->ColumnCount(); ++c) {
        if (DataGrid->ColumnHidden(c))
            names += (names.empty() ? "" : ",") + FromQString(DataGrid->TitleCaption(c));
    }
    const std::string section = tblData.TableName() + GridSectionSuffix;
    // With nothing hidden the key is removed, which LoadHiddenColumns reads as an empty list.
    if (names.empty())
        TIniFile(IniFileName).DeleteKey(section, HiddenColumnsKey);
    else
        TIniFile(IniFileName).WriteString(section, HiddenColumnsKey, names);
}

void TdlgMain::LoadHiddenColumns() {
    std::string rest =
        TIniFile(IniFileName).ReadString(tblData.TableName() + GridSectionSuffix, HiddenColumnsKey, "");
    // Columns are found again by title, not by position, so a changed column order does no harm
    // and a title no longer there is ignored.
    std::set<std::string> names;
    while (!rest.empty()) names.insert(SplitOff(rest, ","));
    std::vector<int> hide;
    for (int c = 0; c < DataGrid->ColumnCount(); ++c)
        if (names.count(FromQString(DataGrid->TitleCaption(c)))) hide.push_back(c);
    // A file that hides every column still shows them all.
    if (static_cast<int>(hide.size()) == DataGrid->ColumnCount()) return;
    // Hides in the grid directly: the form's own SetColumnHidden would rewrite the saved list
    // after each column, while only part of it is applied.
    for (int c : hide) DataGrid->SetColumnHidden(c, true);
}
