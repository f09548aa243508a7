#pragma once
// Database errors are told from all other errors by their class.
#include <stdexcept>
#include <string>

class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server asks for a password that was not given; the caller may ask the user and retry.
class EPasswordRequired : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};
