// What the two disc-at-once recording tasks share: the device line of the log, the write
// parameters page of a CD written at once, and WRITE(10) with the waits for a busy drive.
#pragma once

#include "jobs/WriteTaskBase.h"

#include <cstdint>

namespace Projects {

class DaoTaskBase : public WriteTaskBase {
public:
    using WriteTaskBase::WriteTaskBase;

protected:
    // The fields of page 05h that a disc-at-once task sets; the rest stays as the drive has it.
    struct PageFields {
        std::uint8_t writeType = 0;
        bool testWrite = false;
        bool underrunProtection = false; // only when the drive can protect
        bool multisession = false;       // the session stays open (not with a test write)
        std::uint8_t dataBlockType = 0;
        std::uint8_t sessionFormat = 0;
        std::uint16_t audioPause = 0;
    };

    // "Device: " with the drive's name, vendor, product and revision.
    void LogDevice() const;
    // The group "Setting write parameters:" (the logged values as given), then page 05h read,
    // set and sent; false, with the narrow log line of the step that failed, when the drive
    // refuses either.
    bool SendWriteParameters(const PageFields& fields, int loggedTestWrite, int loggedUnderrun,
                             int loggedMultisession);
    // The plain track-at-once page a drive is left with; results are not looked at.
    void ResetWriteParameters();

    // WRITE(10) of count blocks at lba, waiting out a busy or not-ready drive (10 ms apart, up
    // to 10000 tries); abort is looked at before every try. False with aborted set (result_
    // 138), or for any other failure or the tries used up.
    bool WriteBlocks(std::int32_t lba, std::uint32_t count, std::uint8_t* data, std::uint32_t bytes,
                     bool& aborted);

    // The last sense as "KK/AA/QQ".
    KString LastSense() const;
    // KException with the device's error code.
    [[noreturn]] void ThrowDeviceError() const;
};

} // namespace Projects
