#include "DevDump.h"

#include "drives/CompanionFiles.h"
#include "drives/ImageDeviceFactory.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"

#include <charconv>
#include <cstdio>

namespace devdump {

int OpenImage(std::string_view path, AutoPtr<DrvLib::VDImageDevice>& device) {
    const KString imagePath = DrvLib::ImageFilePathFor(KString(path));
    try {
        AutoPtr<DrvLib::MMDevice> made = DrvLib::CreateImageDeviceForFile(
            imagePath, true, DrvLib::MediumCode::CdRw,
            [](const KString& line) { std::fprintf(stderr, "devdump: %s\n", line.GetUtf8()); });
        auto* image = dynamic_cast<DrvLib::VDImageDevice*>(made.Get());
        if (image == nullptr) {
            return ERR_SDK_ERROR_FILE_OPEN;
        }
        (void)made.Release();
        device.Reset(image);
        return 0;
    } catch (const KException& error) {
        return error.GetCode();
    }
}

bool ParseNumber(std::string_view text, std::int64_t& value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty() && text[0] != '-';
}

} // namespace devdump
