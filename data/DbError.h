#pragma once
// Database errors are told from all other errors by their class.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Errors.h"

class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An edit or delete found no record that still holds what was read: someone else changed
// or deleted it meanwhile. Nothing was written.
class ERecordChanged : public EDatabaseError {
public:
    ERecordChanged()
        : EDatabaseError("The record was changed or deleted by another user since it was read") {}
};

// The user was told of an ERecordChanged and chose what to do: no error box follows.
class ERecordChangeAnswered : public ERecordChanged, public ECancelledByUser {};

// The database file was replaced or cut short by another program and has been opened
// again: what was read before is another file's. The connection now reads the new file.
class EDatabaseReopened : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// The server asks for a password that was not given; the caller may ask the user and retry.
class EPasswordRequired : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// The user cancelled the login that connecting asked for.
class ELoginCancelled : public EDatabaseError, public ECancelledByUser {
public:
    using EDatabaseError::EDatabaseError;
};

// A bulk append could not write a batch of its records, for no one record's fault (a
// lost connection, a full disk, a failed commit). Lost() is the number of records posted
// that are not stored, or -1 when none of the append's records are.
class EBulkWriteError : public EDatabaseError {
public:
    EBulkWriteError(const std::string& message, std::int64_t lost) : EDatabaseError(message), lost_(lost) {}
    std::int64_t Lost() const { return lost_; }

private:
    std::int64_t lost_;
};
