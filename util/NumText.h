#pragma once
// Locale-independent number texts: "." is the decimal point on every machine.
#include <string>
#include <string_view>

// General form with 15 significant digits, as C's "%.15G": "0.1", "36526.5", "1E+20",
// where that reads back as the same double; else the shortest form that does, in upper
// case ("1.0000000000000002", "1.7976931348623157E+308"). "NAN", "INF", "-INF" otherwise.
std::string FloatText(double value);
// Appends FloatText(value) to out without a temporary string.
void AppendFloatText(std::string& out, double value);
// The general form with 15 significant digits in lower case ("1e+20"), written to
// [first, last) (32 bytes suffice) exactly as std::to_chars(general, 15) writes it;
// returns its end.
char* FormatGeneral15(char* first, char* last, double value);
// Appends value in decimal, with zeros in front up to width digits ("0042").
void AppendPaddedInt(std::string& out, int value, int width);
// Reads a decimal floating-point text ("." as decimal point, optional sign and
// exponent); the whole text must be the number. false otherwise.
bool TryTextToFloat(std::string_view text, double& result);
