// The platform's SCSI pass-through: find optical drives, open one, run command blocks on it.
// Real drives (SG_IO) and emulated recorders implement the same interface, so everything above
// it is one code path.
#pragma once

#include "foundation/KString.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace DrvLib {

enum class DataDirection { None, FromDrive, ToDrive };

// What one command gave back. Success means: the transport delivered the command, the drive's
// SCSI status is 0 (GOOD) and neither the host adapter nor the driver reported an error.
// Any other outcome is a failure and carries sense bytes (synthetic ones when the drive gave
// none), so callers can always map a failure to a sense triple.
struct TransportResult {
    bool transportOk = false;     // the command reached the drive and came back
    std::uint8_t scsiStatus = 0;  // 00h GOOD, 02h CHECK CONDITION, 08h BUSY, ...
    std::uint16_t hostStatus = 0; // adapter-level error, 0 when none
    // Driver-level error, 0 when none; the driver's "sense present" flag is not an error.
    std::uint16_t driverStatus = 0;
    std::uint8_t senseLength = 0; // valid bytes in sense
    std::array<std::uint8_t, 32> sense{};
    std::uint32_t residual = 0; // bytes of the buffer not transferred
    // The system's error number when the command was not delivered (transportOk false): a
    // failed pass-through call, or EACCES for a write-class command on a read-only handle.
    int systemError = 0;

    bool Succeeded() const {
        return transportOk && scsiStatus == 0 && hostStatus == 0 && driverStatus == 0;
    }
};

// The drive's place on its bus and the kind of bus ("SCSI", "ATAPI", "USB", "IEEE 1394", ...).
struct DriveAddress {
    std::uint8_t adapter = 0;
    std::uint8_t path = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    KString busType;
};

// One optical drive as discovery found it.
struct DriveInfo {
    KString name;        // the short name, unique among drives: "D:", "E:", ...
    KString path;        // where it lives: "/dev/sr0", or the emulated drive's state file
    KString description; // shown to users: name and path
};

// An open drive. Used by one thread at a time.
class IScsiDrive {
public:
    virtual ~IScsiDrive() = default;

    // Runs one command block (6 to 16 bytes) with an optional buffer. The direction says which
    // way the buffer's bytes go; an empty buffer means no data phase. The time-out is a floor
    // the transport may raise for slow commands (writes, flushes, closes, formats, blanks).
    virtual TransportResult Execute(std::span<const std::uint8_t> cdb,
                                    std::span<std::uint8_t> buffer, DataDirection direction,
                                    std::chrono::milliseconds timeout) = 0;

    // False when the address cannot be asked.
    virtual bool GetAddress(DriveAddress& address) = 0;

    // Switches the drive's media-change notification; while it is off the drive is held
    // exclusively. False when the platform refused.
    virtual bool SetMediaChangeNotification(bool enable) = 0;
};

// The platform's list of drives and the way to open one.
class IScsiTransport {
public:
    virtual ~IScsiTransport() = default;

    // The optical drives, in short-name order.
    virtual std::vector<DriveInfo> ListDrives() = 0;

    // Opens a drive of the list for commands; null when it cannot be opened.
    virtual std::unique_ptr<IScsiDrive> Open(const DriveInfo& drive) = 0;
};

} // namespace DrvLib
