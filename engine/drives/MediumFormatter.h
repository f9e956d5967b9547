// Formatting of rewritable DVD and BD media before they are written or after they are erased.
#pragma once

#include "drives/CommandRecords.h"
#include "drives/MediumType.h"
#include "foundation/KString.h"

#include <cstdint>

class CallBacks;

namespace DrvLib {

class MMDevice;

// Each format logs "Formating <medium>" before and "Formating is done, burn resume" after the
// work (texts 506 and 507 of the hub's text service, the built-in ones without a hub), sets the
// write speed and parameters, sends FORMAT UNIT and, except for DVD+RW, polls the drive until
// it no longer reports not ready. Results: 0, or 161 when the drive does not get ready or the
// format fails (a DVD+RW's failed FORMAT UNIT gives the device's error code).
class MediumFormatter {
public:
    // The hub is not owned; it may be null.
    explicit MediumFormatter(CallBacks* hub) : hub_(hub) {}

    // FORMAT UNIT parameter lists: FOV and Immed, one format descriptor.
    static FormatParameterList FormatList(std::uint32_t blocks, std::uint8_t formatType,
                                          std::uint8_t subtype, std::uint32_t parameter);
    // "BD-R " and "SRM+POW", "SRM-POW" or "RRM" for modes 0 to 2; another mode throws
    // KException 4.
    static KString BDRFormatName(int mode);

    // DVD-RW in restricted overwrite (format type 13h) or sequential mode (15h); any other
    // medium code is not formatted and gives 161.
    std::int32_t FormatDVDRW(MMDevice& device, std::int32_t writeSpeed, MediumType medium);
    // BD-R with spare areas: mode 0 SRM+POW, 1 SRM-POW, 2 RRM.
    std::int32_t FormatBDR(MMDevice& device, std::int32_t writeSpeed, int mode);
    std::int32_t FormatBDRE(MMDevice& device, std::int32_t writeSpeed);
    // Format type 26h; the drive finishes the format in the background.
    std::int32_t FormatDVDPlusRW(MMDevice& device, std::int32_t writeSpeed);

private:
    void LogText(std::int32_t id, const KString& medium) const;
    // The speed and the write parameters a format starts from; failures are not fatal.
    static void Prepare(MMDevice& device, std::int32_t writeSpeed, MediumType medium);
    static bool BecomesReady(MMDevice& device);
    // FORMAT UNIT of a BD, then the wait.
    std::int32_t FormatBD(MMDevice& device, std::int32_t writeSpeed, const KString& name,
                          MediumType medium, std::uint8_t subtype);

    CallBacks* hub_;
};

// Polls READ DISC INFORMATION every 5 ms for as long as the drive answers not ready.
void WaitForFormatEnd(MMDevice& device);

} // namespace DrvLib
