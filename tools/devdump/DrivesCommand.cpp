#include "DevDump.h"

#include "drives/CommandRecords.h"
#include "drives/DeviceRecord.h"
#include "drives/SystemTransport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace devdump {
namespace {

using namespace std::chrono_literals;

// A drive's text as it can go to a terminal: control and non-ASCII bytes become '.'.
std::string Printable(const char* text) {
    std::string out(text);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c < 0x20 || c > 0x7E; }, '.');
    return out;
}

} // namespace

int Drives(Args args) {
    if (!args.empty()) {
        return Usage("drives");
    }
    const std::unique_ptr<DrvLib::IScsiTransport> transport = DrvLib::CreateSystemTransport();
    for (const DrvLib::DriveInfo& info : transport->ListDrives()) {
        const std::unique_ptr<DrvLib::IScsiDrive> drive = transport->Open(info);
        if (!drive) {
            std::fprintf(stderr, "devdump: %s cannot be opened\n", info.description.GetUtf8());
            continue;
        }
        DrvLib::InquiryBlock answer{};
        const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, static_cast<std::uint8_t>(answer.size()),
                                         0};
        const DrvLib::TransportResult result =
            drive->Execute(inquiry, answer, DrvLib::DataDirection::FromDrive, 10s);
        if (!result.Succeeded()) {
            std::fprintf(stderr, "devdump: %s does not answer INQUIRY\n",
                         info.description.GetUtf8());
            continue;
        }
        DrvLib::DeviceRecord record;
        record.SetInquiry(std::span(answer).first(
            answer.size() - std::min<std::size_t>(result.residual, answer.size())));
        std::printf("%s %-8s %-16s %-4s %s\n", info.name.GetUtf8(),
                    Printable(record.vendor).c_str(), Printable(record.product).c_str(),
                    Printable(record.revision).c_str(), info.path.GetUtf8());
    }
    return 0;
}

} // namespace devdump
