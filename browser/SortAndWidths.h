#pragma once
// Where the column widths of a table live in the settings file: the section is the
// table's name and this suffix, the key of grid column c is "Col" and c in decimal
// (column 0 is the record indicator).
inline constexpr char GridSectionSuffix[] = ".Grid";
inline constexpr char ColumnWidthKeyPrefix[] = "Col";
