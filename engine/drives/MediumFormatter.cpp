#include "drives/MediumFormatter.h"

#include "drives/MMDevice.h"
#include "drives/MediumOperations.h"
#include "drives/SenseCode.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileFunctions.h"
#include "foundation/KException.h"
#include "foundation/MessageTable.h"

#include <array>

namespace DrvLib {
namespace {

constexpr std::int32_t kFormattingText = 506;
constexpr std::int32_t kFormatDoneText = 507;
constexpr std::uint32_t kReadyTimeoutMs = 5000;
constexpr std::uint8_t kDataMode1 = 8;
constexpr std::uint8_t kAscNotReady = 0x04;

} // namespace

FormatParameterList MediumFormatter::FormatList(std::uint32_t blocks, std::uint8_t formatType,
                                                std::uint8_t subtype, std::uint32_t parameter) {
    FormatParameterList list{};
    list[1] = 0x82; // FOV, Immed
    list[3] = 8;    // one descriptor
    list[4] = HighByte(HighWord(blocks));
    list[5] = LowByte(HighWord(blocks));
    list[6] = HighByte(blocks);
    list[7] = LowByte(blocks);
    list[8] = static_cast<std::uint8_t>(formatType << 2 | (subtype & 0x03u));
    list[9] = LowByte(HighWord(parameter));
    list[10] = HighByte(parameter);
    list[11] = LowByte(parameter);
    return list;
}

KString MediumFormatter::BDRFormatName(int mode) {
    static constexpr std::array<const char*, 3> kModes = {"SRM+POW", "SRM-POW", "RRM"};
    CheckOrThrow(mode >= 0 && mode < static_cast<int>(kModes.size()), "no such BD-R format");
    return KString("BD-R ") + KString(kModes[static_cast<std::size_t>(mode)]);
}

void MediumFormatter::LogText(std::int32_t id, const KString& medium) const {
    const KString format =
        hub_ != nullptr ? hub_->GetTextString(id) : KString(BuiltinMessageText(id));
    DebugMsg(KString::FromFormat(format, medium), 1, hub_);
}

void MediumFormatter::Prepare(MMDevice& device, std::int32_t writeSpeed, MediumType medium) {
    device.SetDeviceWriteSpeed(writeSpeed);
    ApplyWriteParameters(device, false, false, false, medium, kDataMode1, KString(), KString());
}

bool MediumFormatter::BecomesReady(MMDevice& device) {
    return device.TestUnitReady(kReadyTimeoutMs) || device.WaitForReady(30000, 5000);
}

std::int32_t MediumFormatter::FormatDVDRW(MMDevice& device, std::int32_t writeSpeed,
                                          MediumType medium) {
    LogText(kFormattingText, KString("DVD-RW"));
    device.TestUnitReady(kReadyTimeoutMs);
    device.LoadMedium(false);
    const bool restricted = medium.Is(MediumCode::DvdRwRestrictedOverwrite);
    const bool sequential = medium.Is(MediumCode::DvdRwSequential);
    if (!restricted && !sequential && medium.IsNot(MediumCode::DvdRam)) {
        Prepare(device, writeSpeed, medium);
    }
    std::int32_t current = 0;
    device.GetDeviceWriteSpeed(current);
    if (!BecomesReady(device)) {
        return ERR_SDK_INT_ERROR_FORMAT;
    }
    bool formatted = false;
    if (restricted || sequential) {
        formatted = device.FormatUnit(FormatList(0, restricted ? 0x13 : 0x15, 0, 16));
        WaitForFormatEnd(device);
    }
    LogText(kFormatDoneText, KString());
    return formatted ? ERR_SDK_ERROR_NO : ERR_SDK_INT_ERROR_FORMAT;
}

std::int32_t MediumFormatter::FormatBD(MMDevice& device, std::int32_t writeSpeed,
                                       const KString& name, MediumType medium,
                                       std::uint8_t subtype) {
    LogText(kFormattingText, name);
    device.TestUnitReady(kReadyTimeoutMs);
    Prepare(device, writeSpeed, medium);
    if (!BecomesReady(device)) {
        return ERR_SDK_INT_ERROR_FORMAT;
    }
    const bool formatted = device.FormatUnit(FormatList(0, 0x00, subtype, 0));
    WaitForFormatEnd(device);
    LogText(kFormatDoneText, KString());
    return formatted ? ERR_SDK_ERROR_NO : ERR_SDK_INT_ERROR_FORMAT;
}

std::int32_t MediumFormatter::FormatBDR(MMDevice& device, std::int32_t writeSpeed, int mode) {
    const KString name = BDRFormatName(mode);
    return FormatBD(device, writeSpeed, name, MediumCode::BdR, static_cast<std::uint8_t>(mode));
}

std::int32_t MediumFormatter::FormatBDRE(MMDevice& device, std::int32_t writeSpeed) {
    return FormatBD(device, writeSpeed, KString("BD-RE"), MediumCode::BdRe, 0);
}

std::int32_t MediumFormatter::FormatDVDPlusRW(MMDevice& device, std::int32_t writeSpeed) {
    LogText(kFormattingText, KString("DVD+RW"));
    device.TestUnitReady(kReadyTimeoutMs);
    const MediumType medium = device.GetMediumType();
    if (!device.TestUnitReady(kReadyTimeoutMs)) {
        return ERR_SDK_INT_ERROR_FORMAT;
    }
    if (medium.IsNot(MediumCode::DvdRam)) {
        Prepare(device, writeSpeed, medium);
    }
    std::int32_t current = 0;
    device.GetDeviceWriteSpeed(current);
    if (!BecomesReady(device)) {
        return ERR_SDK_INT_ERROR_FORMAT;
    }
    if (!device.FormatUnit(FormatList(0xFFFFFFFFu, 0x26, 0, 0))) {
        const std::int32_t error = GetDeviceErrorCode(device);
        LogText(kFormatDoneText, KString());
        return error;
    }
    LogText(kFormatDoneText, KString());
    return ERR_SDK_ERROR_NO;
}

void WaitForFormatEnd(MMDevice& device) {
    constexpr std::uint64_t kPollMicroseconds = 5000;
    do {
        MicroSleep(kPollMicroseconds);
        DiscInformationBlock info;
        device.ReadDiscInformation(info);
    } while (SenseCode::FromSenseData(device.GetLastSense()).asc == kAscNotReady);
}

} // namespace DrvLib
