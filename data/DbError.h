#pragma once
// Database errors are told from all other errors by their class.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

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
// Unsure() of the records not in Lost() may be stored too (a table that cannot undo its
// writes, whose statement was cut off by a lost connection).
class EBulkWriteError : public EDatabaseError {
public:
    EBulkWriteError(const std::string& message, std::int64_t lost, std::int64_t unsure = 0)
        : EDatabaseError(message), lost_(lost), unsure_(unsure) {}
    std::int64_t Lost() const { return lost_; }
    std::int64_t Unsure() const { return unsure_; }

private:
    std::int64_t lost_, unsure_;
};

// An insert into a table that cannot undo its writes failed after storing its first
// Stored() rows, and perhaps Unsure() rows after them (a statement cut off midway).
class EPartlyStored : public EDatabaseError {
public:
    EPartlyStored(const std::string& message, std::int64_t stored, std::int64_t unsure)
        : EDatabaseError(message), stored_(stored), unsure_(unsure) {}
    std::int64_t Stored() const { return stored_; }
    std::int64_t Unsure() const { return unsure_; }

private:
    std::int64_t stored_, unsure_;
};

// An import stopped (cancelled or failed) after storing records that the table cannot
// undo: Kept() says how many, in the user's words.
class EKeptRecords : public EDatabaseError {
public:
    EKeptRecords(const std::string& message, std::string kept)
        : EDatabaseError(message), kept_(std::move(kept)) {}
    const std::string& Kept() const { return kept_; }

private:
    std::string kept_;
};
