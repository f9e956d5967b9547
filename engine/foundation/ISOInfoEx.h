// The ISO 9660 volume settings: read from a session, or set by the client for a project.
#pragma once

#include "api/CallRecords.h"
#include "foundation/KString.h"

#include <cstdint>

namespace FileSys::ISOLib {

// A volume date and whether it is used. Only the first six bytes are a date; the rest is
// carried along unread.
struct ISODatedEntry {
    bool use = false;
    tagDateTimeField date{};
};

// The in-memory form of tagISOInfoEx.
struct ISOInfoEx {
    // Empty texts, level 1, every flag false, every date the current local time.
    ISOInfoEx();

    // The identifiers of the primary volume descriptor.
    KString abstractFile;
    KString application;
    KString bibliographic;
    KString legalNotice;
    KString dataPreparer;
    KString publisher;
    KString volumeSet;
    KString system;
    bool addSuffix = false;
    std::int32_t level = ISOLevel1; // 1 to 4
    bool allowManyDirectories = false;
    bool allowLowerCaseNames = false;
    bool allowLongISONames = false;
    bool allowLongJolietNames = false;
    ISODatedEntry creation;
    ISODatedEntry modification;
    ISODatedEntry expiration;
    ISODatedEntry effective;

    // Takes the fields the record sets: texts other than the not-set text (each read within
    // its field, which a full-length text fills without a terminator), switch bytes other than
    // 255 (any non-zero value is true), a level of 1 to 4; the four dates always.
    void ApplyApiRecord(const tagISOInfoEx& record);
    // Texts cut to their fields (one that fills its field has no terminator), switches as 0 or
    // 1. The reserved bytes are left as they are.
    void ToApiRecord(tagISOInfoEx& record) const;
};

} // namespace FileSys::ISOLib
