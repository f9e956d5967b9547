// The write parameters a project hands to its recording task.
#pragma once

#include "api/CallRecords.h"

#include <cstdint>

namespace Projects {

// Twenty bytes, copied as they stand by the recording tasks.
struct WriteOptions {
    bool TestWrite = false;
    bool Finalize = false;
    bool UnderrunProtection = false;
    bool PerformOPC = false;
    std::int32_t WriteSpeed = 0; // KB/s as the device reports it
    std::int32_t StartLba = -1;  // -1: the next writable address
    std::int32_t LastTask = 1;   // tested as its low byte
    std::int32_t EndLba = -1;    // -1: no limit (read as unsigned)

    WriteOptions() = default;

    // Any non-zero switch counts, so a "not set" byte of 255 asks for the feature.
    WriteOptions(const tagOptions& options, std::int32_t writeSpeed, std::int32_t startLba)
        : TestWrite(options.TestBurn != 0), Finalize(options.Finalize != 0),
          UnderrunProtection(options.UnderrunProtection != 0), PerformOPC(options.PerformOPC != 0),
          WriteSpeed(writeSpeed), StartLba(startLba) {}
};

static_assert(sizeof(WriteOptions) == 20);

} // namespace Projects
