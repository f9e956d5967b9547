// Command blocks and data from a host go through the emulated recorder's checks: whatever they
// hold, answers stay inside the host's buffer and nothing else is touched.
#include "drives/emulated/EmulatedTransport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

namespace {

constexpr std::size_t kMaxCommands = 64;
constexpr std::size_t kMaxBuffer = 64 * 1024;

// One drive per kind of disc; a command's first byte chooses it (E, the CD-RW, for bytes below
// 11, as the first seeds were written).
constexpr const char* kMedia[] = {"CD-RW", "DVD-RW", "DVD+RW", "BD-R", "DVD+R", "BD-RE", "DVD-R"};
constexpr std::size_t kDrives = sizeof(kMedia) / sizeof(kMedia[0]);

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "recorder-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        std::ofstream config(std::filesystem::path(pattern) / "drives.ini");
        for (std::size_t i = 0; i < kDrives; ++i) {
            const char letter = static_cast<char>('E' + i);
            config << "[" << letter << "]\nmedium = " << kMedia[i] << "\nstate = disc-" << letter
                   << ".state\ntime-scale = 0\nbuffer = 64\n"
                   << (i == 0 ? "" : "capacity = 4000\n");
        }
        return std::filesystem::path(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& folder = Folder();
    std::error_code ec;
    for (std::size_t i = 0; i < kDrives; ++i) {
        const std::string state = std::string("disc-") + static_cast<char>('E' + i) + ".state";
        std::filesystem::remove(folder / state, ec);
        std::filesystem::remove(folder / (state + ".data"), ec);
    }
    auto transport = DrvLib::CreateEmulatedTransport(folder / "drives.ini");
    const auto list = transport->ListDrives();
    // Each drive is opened (and its blank disc made) when a command first goes to it.
    std::unique_ptr<DrvLib::IScsiDrive> drives[kDrives];
    std::span<const std::uint8_t> input(data, size);
    for (std::size_t n = 0; n < kMaxCommands && input.size() >= 4; ++n) {
        const std::size_t cdbLength = 6 + input[0] % 11;
        std::unique_ptr<DrvLib::IScsiDrive>& chosen = drives[input[0] / 11 % kDrives];
        if (chosen == nullptr) {
            chosen = transport->Open(list.at(static_cast<std::size_t>(&chosen - drives)));
            if (chosen == nullptr) {
                std::abort();
            }
        }
        DrvLib::IScsiDrive& drive = *chosen;
        const auto direction = static_cast<DrvLib::DataDirection>(input[1] % 3);
        const std::size_t bufferSize = (std::size_t{input[2]} << 8 | input[3]) * 4 % kMaxBuffer;
        input = input.subspan(4);
        if (input.size() < cdbLength) {
            break;
        }
        const std::span<const std::uint8_t> cdb = input.first(cdbLength);
        input = input.subspan(cdbLength);
        // Exactly the size asked for, so a write past it is caught.
        auto buffer = std::make_unique<std::uint8_t[]>(bufferSize);
        if (direction == DrvLib::DataDirection::ToDrive) {
            const std::size_t given = std::min(bufferSize, input.size());
            std::copy_n(input.begin(), given, buffer.get());
            input = input.subspan(given);
        }
        const DrvLib::TransportResult result =
            drive.Execute(cdb, std::span(buffer.get(), bufferSize), direction, {});
        if (!result.transportOk || result.residual > bufferSize ||
            (result.scsiStatus != 0 && result.senseLength == 0)) {
            __builtin_trap();
        }
    }
    return 0;
}
