#pragma once
// Date-times as floating-point day counts since 1899-12-30 (the fraction is the
// time of day), and their ISO text forms. Independent of any locale setting.
#include <string>
#include <string_view>

#include "FieldTypes.h"

using TDateTime = double;

struct TDateParts {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

// true and the day count when y-m-d is a valid Gregorian date of the years 1 to 9999.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// The same; raises EConvertError "Invalid argument to date encode" for an invalid date.
TDateTime EncodeDate(int year, int month, int day);
// Time of day as a fraction; false when out of range.
bool TryEncodeTime(int hour, int minute, int second, int milliSecond, TDateTime& result);

// The calendar date and time of a value rounded to the nearest millisecond. Whole days
// are truncated toward zero; for a negative value the fraction is still the time of day.
TDateParts DecodeDateTime(TDateTime value);

enum class IsoKind { Date, Time, DateTime };

// The ISO form of a field type: ftDate and ftTime theirs, every other type the date-time.
inline IsoKind IsoKindOf(TFieldType type) {
    return type == ftDate ? IsoKind::Date : type == ftTime ? IsoKind::Time : IsoKind::DateTime;
}

// "YYYY-MM-DD", "HH:MM:SS[.zzz]" or "YYYY-MM-DD HH:MM:SS[.zzz]": a day count holds
// milliseconds only.
std::string DateTimeToIso(TDateTime value, IsoKind kind);
void AppendIso(std::string& out, TDateTime value, IsoKind kind);
// Whether text is laid out exactly as the canonical form of the kind (digits in place,
// ".zzz" only when not ".000", ".zzzuuu" only when its microseconds are no whole
// milliseconds): such a text that parses is already in that form, and one that does not
// parse is not, so it needs no parse to tell.
bool HasIsoLayout(std::string_view text, IsoKind kind);
// Parses the forms above (a "T" is accepted between date and time, the time part of a
// date-time and the seconds may be missing, the fraction may have any number of
// digits); false when the text is not such a form. The fraction is cut to the
// millisecond, never rounded: no value moves into the next second, day or year.
bool TryIsoToDateTime(std::string_view text, IsoKind kind, TDateTime& result);
// The canonical text of the value of such a form, to the microsecond (further digits are
// cut): "YYYY-MM-DD", "HH:MM:SS[.zzz[uuu]]", "YYYY-MM-DD HH:MM:SS[.zzz[uuu]]". The time
// 24:00:00 stays. False, out unchanged, for a text that is no such form.
bool TryIsoToCanonical(std::string_view text, IsoKind kind, std::string& out);
// Whether the fraction of a time text has a digit other than 0 below the millisecond.
bool HasSubMillisecond(std::string_view text);
