#pragma once
// Error classes shared by every layer. Each carries only its message.
#include <stdexcept>
#include <string>

// A text that does not convert to the number or date asked for.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A number outside the range of the type it is stored in ("Range check error").
class ERangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened, read or written; the message names the file.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Mixed into an error that only says the user cancelled what was asked (a login): the
// command ends, and the window shows no error box for it.
class ECancelledByUser {
public:
    virtual ~ECancelledByUser() = default;
};
