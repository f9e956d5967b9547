#include "jobs/ProjectSettings.h"

#include "foundation/FileAttributes.h"

namespace Projects {

namespace {

// The text up to its terminator: a password without one would be read past its end, so at
// most this many units are taken.
constexpr std::size_t kMaxPasswordUnits = 1024;

std::u16string CopyPassword(const char16_t* text) {
    std::u16string copy;
    if (text != nullptr) {
        for (std::size_t i = 0; i < kMaxPasswordUnits && text[i] != u'\0'; ++i) {
            copy.push_back(text[i]);
        }
    }
    return copy;
}

} // namespace

EErrorCode ISOInfoExSetting::SetISOInfoEx(const tagISOInfoEx& info) {
    iso_.ApplyApiRecord(info);
    return ERR_SDK_ERROR_NO;
}

EErrorCode ISOInfoExSetting::GetISOInfoEx(tagISOInfoEx& info) const {
    iso_.ToApiRecord(info);
    return ERR_SDK_ERROR_NO;
}

UDFOptionsSetting::UDFOptionsSetting(const tagUDFOptions& initial, bool settable)
    : settable_(settable) {
    udf_.Version = initial.Version;
    udf_.PartitionType = initial.PartitionType;
    udf_.WriteFileStreams = initial.WriteFileStreams;
}

EErrorCode UDFOptionsSetting::SetUDFOptions(const tagUDFOptions& options) {
    if (!settable_) {
        return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
    }
    tagUDFOptions next = udf_;
    if (IsSetValue(static_cast<std::int32_t>(options.Version))) {
        next.Version = options.Version;
    }
    if (IsSetValue(static_cast<std::int32_t>(options.PartitionType))) {
        next.PartitionType = options.PartitionType;
    }
    if (IsSetValue(options.WriteFileStreams)) {
        next.WriteFileStreams = options.WriteFileStreams != 0 ? 1 : 0;
    }
    const EErrorCode check =
        FileSys::CheckUDFRevision(next.Version, next.PartitionType, next.WriteFileStreams != 0);
    if (check != ERR_SDK_ERROR_NO) {
        return check;
    }
    udf_ = next;
    return ERR_SDK_ERROR_NO;
}

EErrorCode UDFOptionsSetting::GetUDFOptions(tagUDFOptions& options) const {
    options.Version = udf_.Version;
    options.PartitionType = udf_.PartitionType;
    options.WriteFileStreams = udf_.WriteFileStreams;
    return ERR_SDK_ERROR_NO;
}

BootInfoSetting::BootInfoSetting(bool settable) : settable_(settable) {
    SetDefaultBootInfo(boot_);
}

EErrorCode BootInfoSetting::SetBootInfoEx(const tagBootInfoEx& info) {
    if (!settable_) {
        return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
    }
    if (!IsNotSetText(info.DeveloperID)) {
        SetRecordText(boot_.DeveloperID, RecordText(info.DeveloperID));
    }
    if (IsSetValue(info.BootIndicator)) {
        boot_.BootIndicator = info.BootIndicator;
    }
    if (IsSetValue(static_cast<std::int32_t>(info.LoadSegment))) {
        boot_.LoadSegment = info.LoadSegment;
    }
    if (IsSetValue(static_cast<std::int32_t>(info.PlatformID))) {
        boot_.PlatformID = info.PlatformID;
    }
    if (IsSetValue(static_cast<std::int32_t>(info.Emulation))) {
        boot_.Emulation = info.Emulation;
    }
    if (IsSetValue(static_cast<std::int32_t>(info.SectorCount))) {
        boot_.SectorCount = info.SectorCount;
    }
    return ERR_SDK_ERROR_NO;
}

EErrorCode BootInfoSetting::GetBootInfoEx(tagBootInfoEx& info) const {
    SetRecordText(info.DeveloperID, RecordText(boot_.DeveloperID));
    info.BootIndicator = boot_.BootIndicator;
    info.LoadSegment = boot_.LoadSegment;
    info.PlatformID = boot_.PlatformID;
    info.Emulation = boot_.Emulation;
    info.SectorCount = boot_.SectorCount;
    return ERR_SDK_ERROR_NO;
}

EErrorCode CompressEncryptSetting::SetCompressEncrypt(const tagCompressEncryptInfo& info) {
    if (IsSetValue(info.Compression)) {
        compression_ = info.Compression != 0;
    }
    if (IsSetValue(static_cast<std::int32_t>(info.CompressionLevel))) {
        level_ = info.CompressionLevel;
    }
    if (IsSetValue(info.Encryption)) {
        encryption_ = info.Encryption != 0;
    }
    const char16_t* password = info.Password;
    if (password != nullptr) {
        password_ = CopyPassword(password);
    }
    return ERR_SDK_ERROR_NO;
}

EErrorCode CompressEncryptSetting::GetCompressEncrypt(tagCompressEncryptInfo& info) const {
    info.Compression = compression_ ? 1 : 0;
    info.CompressionLevel = level_;
    info.Encryption = encryption_ ? 1 : 0;
    info.Password = password_.c_str();
    return ERR_SDK_ERROR_NO;
}

EErrorCode DVDVideoOptionsSetting::SetDVDVideoOptions(const tagDVDVideoOptions& options) {
    if (IsSetValue(options.Padding)) {
        padding_ = options.Padding != 0 ? 1 : 0;
    }
    if (IsSetValue(options.ForceUppercase)) {
        forceUppercase_ = options.ForceUppercase != 0 ? 1 : 0;
    }
    return ERR_SDK_ERROR_NO;
}

EErrorCode DVDVideoOptionsSetting::GetDVDVideoOptions(tagDVDVideoOptions& options) const {
    options.Padding = padding_;
    options.ForceUppercase = forceUppercase_;
    return ERR_SDK_ERROR_NO;
}

} // namespace Projects
