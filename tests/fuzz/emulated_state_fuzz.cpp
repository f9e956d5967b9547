// A state file read from disk describes an emulated disc only when its values fit together;
// whatever loads saves and loads again.
#include "drives/emulated/DiscStateFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "state-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path input = Folder() / "in.state";
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    DrvLib::Emulated::DiscModel disc;
    std::string dataName;
    std::string error;
    if (!DrvLib::Emulated::LoadDiscState(input, disc, dataName, error)) {
        return 0;
    }
    const std::filesystem::path output = Folder() / "out.state";
    DrvLib::Emulated::DiscModel again;
    if (!DrvLib::Emulated::SaveDiscState(output, disc, dataName, error) ||
        !DrvLib::Emulated::LoadDiscState(output, again, dataName, error)) {
        __builtin_trap();
    }
    return 0;
}
