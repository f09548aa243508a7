#pragma once
// Text helpers over byte strings (they may hold the byte 0). Every search compares bytes
// exactly, and an empty pattern never occurs.
#include <cstdint>
#include <string>
#include <string_view>

// The part of text after the first occurrence of separator; "" when it does not occur.
std::string TextAfter(std::string_view text, std::string_view separator);
// The part of text before the first occurrence of separator; all of text when it does not occur.
std::string TextBefore(std::string_view text, std::string_view separator);
// Returns TextBefore(text, separator) and sets text to TextAfter(text, separator), both
// taken from text as it was on entry. Once the separator is gone, returns the rest and
// leaves text empty.
std::string SplitOff(std::string& text, std::string_view separator);

// text with its first occurrence of pattern replaced; text unchanged when there is none.
std::string ReplaceFirst(std::string_view text, std::string_view pattern, std::string_view replacement);
// The result of repeating ReplaceFirst from the start until pattern no longer occurs
// ("aab", "ab", "b" gives "b"). When replacement contains pattern that repetition would
// never end, so then it is ReplaceEach.
std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);
// Every occurrence of pattern in text as passed in replaced once, left to right, the
// replacements never looked at again: what undoes an escape ("}}" to "}" turns "}}}}"
// into "}}").
std::string ReplaceEach(std::string_view text, std::string_view pattern, std::string_view replacement);

// Two upper-case hexadecimal digits: "0A" for 10, "FF" for 255.
std::string HexByte(std::uint8_t value);
// Appends text with every byte 1..31 written as "#$" + HexByte of it (TAB is "#$09"),
// the escape of the exchange format; nothing else changes.
void AppendControlEscapes(std::string& out, std::string_view text);
// text for a message: control bytes escaped as above, and at most its first maxBytes
// bytes (cut at a character boundary) followed by "..." when it is longer, so that a
// huge or binary text cannot flood a message.
std::string ShortText(std::string_view text, std::size_t maxBytes);
// A value as an error message quotes it: ShortText of at most 100 bytes in single quotes.
std::string QuotedValue(std::string_view value);
// Decimal digits with a leading "-" when negative; no leading zeros, no grouping.
std::string IntText(std::int32_t value);
// text preceded by as many fill characters as make it width long; unchanged when it is
// already that long or width <= 0.
std::string PadLeft(std::string_view text, char fill, std::int32_t width);

// The integer conversion shared by IntDefault and the profile files' ReadInteger. The
// whole text must be: blanks (character 32 only), then either an optional sign and decimal
// digits in the signed 32-bit range, or one of the prefixes "$", "x", "X", "0x", "0X" and
// hexadecimal digits whose value fits in 32 bits, taken as a signed 32-bit bit pattern
// ("$FFFFFFFF" is -1). Returns false (result untouched) for anything else.
bool TryStrToInt(std::string_view text, std::int32_t& result);
// The integer text spells (see TryStrToInt), or defaultValue.
std::int32_t IntDefault(std::string_view text, std::int32_t defaultValue);

// Printable bytes are 33..126; these drop the others at the start, the end, or both.
std::string TrimLeftNonPrintable(std::string_view text);
std::string TrimRightNonPrintable(std::string_view text);
std::string TrimNonPrintable(std::string_view text);

// text without the white space (blank, tab, line feed, vertical tab, form feed, carriage
// return) at its ends, whatever the locale.
std::string_view TrimSpace(std::string_view text);

// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// A copy with a..z raised to A..Z; every other byte (128..255 too) stays, whatever the locale.
std::string UpperText(std::string_view text);
// A copy with A..Z lowered to a..z, the counterpart of UpperText.
std::string LowerText(std::string_view text);
// The ASCII-only case-insensitive comparison that goes with UpperText.
bool SameText(std::string_view a, std::string_view b);

// A boolean's word in any case: 1 for true, t, 1 and yes; 0 for false, f, 0 and no; -1 for
// any other text.
int BooleanWordValue(std::string_view text);

// Overwrites a secret (a password) with zeros before it is emptied, so that the memory it
// gives back no longer holds it.
void WipeSecret(std::string& secret);
