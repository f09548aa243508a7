#pragma once
// UTF-8 text: writing a character, and its letter case for comparisons that ignore it.
#include <string>
#include <string_view>

// The text with every letter that has a lower-case form in Unicode written in it ("ÉCOLE
// García" gives "école garcía"); bytes that are not UTF-8 stay as they are.
std::string LowerCaseUtf8(std::string_view text);
// Appends the UTF-8 bytes of one code point.
void AppendUtf8(std::string& out, char32_t cp);
// The code point of the UTF-8 sequence at text[i] (i < size) and its length in bytes;
// 0 when the bytes there are no valid sequence (overlong, a surrogate, cut short).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp);
