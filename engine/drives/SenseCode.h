// The {sense key, ASC, ASCQ} triple of a failed device command and its engine result code.
#pragma once

#include "drives/CommandRecords.h"
#include "foundation/KString.h"

#include <cstdint>

namespace DrvLib {

class MMDevice;

#pragma pack(push, 1)

struct SenseCode {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;

    constexpr SenseCode() = default;
    constexpr SenseCode(std::uint8_t senseKey, std::uint8_t additionalCode, std::uint8_t qualifier)
        : key(senseKey), asc(additionalCode), ascq(qualifier) {}

    // The key is byte 2 taken whole (its filemark, end-of-medium and length bits are part of
    // it), ASC byte 12, ASCQ byte 13. Sense in descriptor format is read from its own places,
    // and ASC and ASCQ that a fixed-format record's additional length leaves out count as 0.
    static SenseCode FromSenseData(const SenseData& sense);

    constexpr bool Equals(const SenseCode& other) const {
        return key == other.key && asc == other.asc && ascq == other.ascq;
    }
    friend constexpr bool operator==(const SenseCode& a, const SenseCode& b) { return a.Equals(b); }

    // "%02X/%02X/%02X" of key, ASC and ASCQ, as the command layer's log lines show it.
    KString Format() const;
};
static_assert(sizeof(SenseCode) == 3);

#pragma pack(pop)

// The triples that callers react to. The last two are the engine's own.
struct SenseCodeConstants {
    static constexpr SenseCode MediumNotFormatted{0x05, 0x30, 0x10};
    static constexpr SenseCode MediumFormatCorrupted{0x05, 0x31, 0x00};
    static constexpr SenseCode NoSense{0x00, 0x00, 0x00};
    static constexpr SenseCode InvalidCommandOperationCode{0x05, 0x20, 0x00};
    static constexpr SenseCode UnrecoveredReadError{0x03, 0x11, 0x00};
    static constexpr SenseCode InvalidFieldInCdb{0x05, 0x24, 0x00};
    static constexpr SenseCode LogicalBlockAddressOutOfRange{0x05, 0x21, 0x00};
    static constexpr SenseCode NotReadyBecomingReady{0x02, 0x04, 0x01};
    static constexpr SenseCode NotReadyFormatInProgress{0x02, 0x04, 0x04};
    static constexpr SenseCode NotReadyOperationInProgress{0x02, 0x04, 0x07};
    static constexpr SenseCode NotReadyLongWriteInProgress{0x02, 0x04, 0x08};
    static constexpr SenseCode IncompatibleMediumInstalled{0x02, 0x30, 0x00};
    static constexpr SenseCode MediumNotPresent{0x02, 0x3A, 0x00};
    static constexpr SenseCode MediumNotPresentTrayClosed{0x02, 0x3A, 0x01};
    static constexpr SenseCode MediumNotPresentTrayOpen{0x02, 0x3A, 0x02};
    static constexpr SenseCode CdControlError{0x03, 0x73, 0x00};
    static constexpr SenseCode PowerCalibrationAreaAlmostFull{0x01, 0x73, 0x01};
    static constexpr SenseCode PowerCalibrationAreaFull{0x03, 0x73, 0x02};
    static constexpr SenseCode PowerCalibrationAreaError{0x03, 0x73, 0x03};
    static constexpr SenseCode ProgramMemoryAreaUpdateFailure{0x03, 0x73, 0x04};
    static constexpr SenseCode ProgramMemoryAreaFull{0x03, 0x73, 0x05};
    static constexpr SenseCode RmaPmaAlmostFull{0x01, 0x73, 0x06};
    static constexpr SenseCode NoMoreTrackReservationsAllowed{0x05, 0x72, 0x05};
    static constexpr SenseCode DriveRegionMustBePermanent{0x05, 0x6F, 0x05};
    static constexpr SenseCode DiscsNotIdentical{0x00, 0xFF, 0x01};
    static constexpr SenseCode InvalidWriteSpeed{0x00, 0xFF, 0x02};
};

// The result code (a message identifier) of a sense triple, looked up by ASC and ASCQ alone;
// a pair the table does not hold gives 4.
std::int32_t SenseToErrorCode(const SenseCode& sense);

// SenseToErrorCode of the device's last sense; asked after a failed command.
std::int32_t GetDeviceErrorCode(const MMDevice& device);

} // namespace DrvLib
