#pragma once
// The part of binding a value that the engines do alike.
#include <string_view>

#include "Engine.h"

namespace engines {

// Binds the data layer's text of a value of type into out (its storage reused) where
// engines that bind numbers as numbers all bind it alike: a binary type's (IsBinaryType)
// as its bytes, an integer type's whole number as an integer, ftFloat's and ftCurrency's
// number as a double. false, out untouched, for any other type and for text that is not
// such a number: the engine binds it its own way.
bool BindBytesOrNumber(TFieldType type, std::string_view text, Param& out);

}  // namespace engines
