#include "jobs/IProject.h"

#include "foundation/KFile.h"
#include "jobs/ProjectSettings.h"

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace Projects {

namespace {

// An options file: these eight bytes, then the 1886 bytes of the record.
constexpr std::array<char, 8> kOptionsFileMagic = {'T', 'S', 'Y', 'O', 'P', 'T', '0', '1'};

// A set text, cut so that the field keeps its terminator.
template <std::size_t N>
void TakeText(char16_t (&to)[N], const char16_t (&from)[N]) {
    if (IsNotSetText(from)) {
        return;
    }
    std::u16string_view text = RecordText(from);
    if (text.size() > N - 1) {
        text = text.substr(0, N - 1);
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
            text.remove_suffix(1);
        }
    }
    SetRecordText(to, text);
}

void TakeSwitch(std::uint8_t& to, std::uint8_t from) {
    if (IsSetValue(from)) {
        to = from;
    }
}

std::int32_t ClampCacheSize(std::int32_t bytes) {
    if (bytes <= kMinCacheSize) {
        return kMinCacheSize;
    }
    return bytes - bytes % 2048;
}

} // namespace

void SetDataProjectDefaults(tagOptions& options) {
    SetRecordText(options.VolumeLabel, u"New");
    options.WriteMethod = WRITEMETHOD_TAO;
    options.JolietFileSystem = 1;
    options.Bootable = 0;
    SetRecordText(options.BootImage, u"");
    options.Finalize = 1;
    options.TestBurn = 0;
    options.PerformOPC = 0;
    options.VerifyAfterBurn = 0;
    options.CacheSize = 8388608;
    options.UnderrunProtection = 1;
    options.EjectAfterBurn = 1;
    options.AutoErase = 0;
    options.RockRidgeFileSystem = 0;
    options.Copies = 1;
    options.PadDataTracks = 0;
}

IProject::IProject(CallBacks* hub) : FileTree(hub) {
    std::memset(options_.Reserved, 0, sizeof options_.Reserved);
}

DrvLib::MediumType IProject::GetImageDeviceMediumType() const {
    return DrvLib::MediumCode::CdRw;
}

EErrorCode IProject::SetOptions(const tagOptions& in) {
    const std::uint32_t mask = GetSupportedOptions();
    tagOptions& o = options_;
    if ((mask & kOptionWriteMethod) != 0) {
        const std::int32_t method = in.WriteMethod;
        if (method >= 0 && method <= 2) {
            o.WriteMethod = method;
        }
    }
    if ((mask & kOptionBoot) != 0) {
        TakeSwitch(o.Bootable, in.Bootable);
        TakeText(o.BootImage, in.BootImage);
    }
    if ((mask & kOptionEject) != 0) {
        TakeSwitch(o.EjectAfterBurn, in.EjectAfterBurn);
    }
    if ((mask & kOptionFinalize) != 0) {
        TakeSwitch(o.Finalize, in.Finalize);
    }
    if ((mask & kOptionJoliet) != 0) {
        TakeSwitch(o.JolietFileSystem, in.JolietFileSystem);
    }
    if ((mask & kOptionVerify) != 0) {
        TakeSwitch(o.VerifyAfterBurn, in.VerifyAfterBurn);
    }
    if ((mask & kOptionVolumeLabel) != 0) {
        TakeText(o.VolumeLabel, in.VolumeLabel);
    }
    if ((mask & kOptionRockRidge) != 0) {
        TakeSwitch(o.RockRidgeFileSystem, in.RockRidgeFileSystem);
    }
    if ((mask & kOptionPadDataTracks) != 0) {
        TakeSwitch(o.PadDataTracks, in.PadDataTracks);
    }
    TakeSwitch(o.PerformOPC, in.PerformOPC);
    TakeSwitch(o.TestBurn, in.TestBurn);
    TakeSwitch(o.UnderrunProtection, in.UnderrunProtection);
    if (IsSetValue(static_cast<std::int32_t>(in.Copies))) {
        o.Copies = in.Copies;
    }
    if (IsSetValue(static_cast<std::int32_t>(in.CacheSize))) {
        o.CacheSize = ClampCacheSize(in.CacheSize);
    }
    if (IsContinuingSession()) {
        o.AutoErase = 0;
    } else {
        TakeSwitch(o.AutoErase, in.AutoErase);
    }
    return ERR_SDK_ERROR_NO;
}

tagOptions IProject::GetOptions() const {
    tagOptions o = options_;
    const std::uint32_t mask = GetSupportedOptions();
    if ((mask & kOptionVolumeLabel) == 0) {
        SetRecordText(o.VolumeLabel, kNotSetText);
    }
    if ((mask & kOptionWriteMethod) == 0) {
        o.WriteMethod = kNotSetInt32;
    }
    if ((mask & kOptionJoliet) == 0) {
        o.JolietFileSystem = kNotSetSwitch;
    }
    if ((mask & kOptionBoot) == 0) {
        o.Bootable = kNotSetSwitch;
        SetRecordText(o.BootImage, kNotSetText);
    }
    if ((mask & kOptionFinalize) == 0) {
        o.Finalize = kNotSetSwitch;
    }
    if ((mask & kOptionVerify) == 0) {
        o.VerifyAfterBurn = kNotSetSwitch;
    }
    if ((mask & kOptionEject) == 0) {
        o.EjectAfterBurn = kNotSetSwitch;
    }
    if ((mask & kOptionRockRidge) == 0) {
        o.RockRidgeFileSystem = kNotSetSwitch;
    }
    if ((mask & kOptionPadDataTracks) == 0) {
        o.PadDataTracks = kNotSetSwitch;
    }
    if (IsContinuingSession()) {
        o.AutoErase = kNotSetSwitch;
    }
    return o;
}

bool IProject::IsContinuingSession() const {
    const auto* multisession = dynamic_cast<const ISupportMultisession*>(this);
    return multisession != nullptr && multisession->HasDiscID();
}

EErrorCode IProject::SaveOptionsToFile(const KString& path) {
    const tagOptions options = GetOptions();
    KFile file;
    if (!file.Open(path, "wb")) {
        return ERR_SDK_ERROR_CREATEFILE;
    }
    const bool written = file.Write(kOptionsFileMagic.data(), kOptionsFileMagic.size()) ==
                             kOptionsFileMagic.size() &&
                         file.Write(&options, sizeof options) == sizeof options;
    return file.Close() && written ? ERR_SDK_ERROR_NO : ERR_SDK_ERROR_CREATEFILE;
}

EErrorCode IProject::LoadOptionsFromFile(const KString& path) {
    KFile file;
    if (!file.Open(path, "rb")) {
        return ERR_SDK_ERROR_FILE_OPEN;
    }
    std::array<char, kOptionsFileMagic.size()> magic{};
    tagOptions options;
    char extra = 0;
    if (file.GetLength() != static_cast<std::int64_t>(magic.size() + sizeof options) ||
        file.Read(magic.data(), magic.size()) != magic.size() || magic != kOptionsFileMagic ||
        file.Read(&options, sizeof options) != sizeof options || file.Read(&extra, 1) != 0) {
        return ERR_SDK_ERROR_INVALID_FILE_FORMAT;
    }
    return SetOptions(options);
}

TaskList& IProject::NewTaskList(TaskListHolder& holder) const {
    holder = std::make_unique<TaskList>(GetOptions(), GetHub());
    return *holder;
}

WriteOptions IProject::MakeWriteOptions(std::int32_t writeSpeed, std::int32_t startLba) const {
    return WriteOptions(GetOptions(), writeSpeed, startLba);
}

ISupportMultisession::~ISupportMultisession() = default;

} // namespace Projects
