// The setting blocks a project may offer besides its options: ISO 9660 volume, UDF, boot entry,
// compression and encryption, DVD-Video.
#pragma once

#include "api/CallRecords.h"
#include "foundation/EErrorCode.h"
#include "foundation/ISOInfoEx.h"
#include "foundation/KString.h"

#include <cstdint>
#include <string>

namespace Projects {

// Set values of call records: other than 255 in switch bytes, other than -1 in 32-bit fields.
inline bool IsSetValue(std::uint8_t value) {
    return value != kNotSetSwitch;
}
inline bool IsSetValue(std::int32_t value) {
    return value != kNotSetInt32;
}

// The engine finds a block by a checked cast of the project to one of these. Get answers what
// Set stored (the reserved bytes of an out record are left as they are).

class ISupportISOInfoEx {
public:
    virtual ~ISupportISOInfoEx() = default;
    virtual EErrorCode SetISOInfoEx(const tagISOInfoEx& info) = 0;
    virtual EErrorCode GetISOInfoEx(tagISOInfoEx& info) const = 0;
};

class ISupportUDFOptions {
public:
    virtual ~ISupportUDFOptions() = default;
    virtual EErrorCode SetUDFOptions(const tagUDFOptions& options) = 0;
    virtual EErrorCode GetUDFOptions(tagUDFOptions& options) const = 0;
};

class ISupportBootInfoEx {
public:
    virtual ~ISupportBootInfoEx() = default;
    virtual EErrorCode SetBootInfoEx(const tagBootInfoEx& info) = 0;
    virtual EErrorCode GetBootInfoEx(tagBootInfoEx& info) const = 0;
};

class ISupportCompressEncrypt {
public:
    virtual ~ISupportCompressEncrypt() = default;
    virtual EErrorCode SetCompressEncrypt(const tagCompressEncryptInfo& info) = 0;
    virtual EErrorCode GetCompressEncrypt(tagCompressEncryptInfo& info) const = 0;
};

class ISupportDVDVideoOptions {
public:
    virtual ~ISupportDVDVideoOptions() = default;
    virtual EErrorCode SetDVDVideoOptions(const tagDVDVideoOptions& options) = 0;
    virtual EErrorCode GetDVDVideoOptions(tagDVDVideoOptions& options) const = 0;
};

// The stored blocks. Set takes the set fields (texts other than "BS_NDEF", switch bytes other
// than 255, 32-bit fields other than -1) unless the holder was made read-only, in which case it
// answers 20 and stores nothing.

// Defaults of ISOInfoEx; the record's rules are ISOInfoEx::ApplyApiRecord's.
class ISOInfoExSetting : public ISupportISOInfoEx {
public:
    EErrorCode SetISOInfoEx(const tagISOInfoEx& info) override;
    EErrorCode GetISOInfoEx(tagISOInfoEx& info) const override;
    const FileSys::ISOLib::ISOInfoEx& ISOSettings() const { return iso_; }

private:
    FileSys::ISOLib::ISOInfoEx iso_;
};

// Starts at the given block. The combination after the set fields are taken must pass
// CheckUDFRevision; its code (162, 163) is answered otherwise and nothing is stored.
class UDFOptionsSetting : public ISupportUDFOptions {
public:
    explicit UDFOptionsSetting(const tagUDFOptions& initial, bool settable = true);
    EErrorCode SetUDFOptions(const tagUDFOptions& options) override;
    EErrorCode GetUDFOptions(tagUDFOptions& options) const override;
    const tagUDFOptions& UDFSettings() const { return udf_; }

private:
    tagUDFOptions udf_{};
    bool settable_;
};

// Starts at the boot defaults of the call records.
class BootInfoSetting : public ISupportBootInfoEx {
public:
    explicit BootInfoSetting(bool settable = true);
    EErrorCode SetBootInfoEx(const tagBootInfoEx& info) override;
    EErrorCode GetBootInfoEx(tagBootInfoEx& info) const override;

private:
    tagBootInfoEx boot_{};
    bool settable_;
};

// Compression and encryption start off (level 0, no password). The password is copied; Get
// hands out a pointer to the project's copy, valid until the next Set or the project's end.
class CompressEncryptSetting : public ISupportCompressEncrypt {
public:
    EErrorCode SetCompressEncrypt(const tagCompressEncryptInfo& info) override;
    EErrorCode GetCompressEncrypt(tagCompressEncryptInfo& info) const override;
    bool IsCompressed() const { return compression_; }
    bool IsEncrypted() const { return encryption_; }

private:
    bool compression_ = false;
    std::int32_t level_ = 0;
    bool encryption_ = false;
    std::u16string password_;
};

// Padding and upper-case names start off.
class DVDVideoOptionsSetting : public ISupportDVDVideoOptions {
public:
    EErrorCode SetDVDVideoOptions(const tagDVDVideoOptions& options) override;
    EErrorCode GetDVDVideoOptions(tagDVDVideoOptions& options) const override;

private:
    std::uint8_t padding_ = 0;
    std::uint8_t forceUppercase_ = 0;
};

} // namespace Projects
