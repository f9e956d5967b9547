// The attributes ISO 9660 and UDF sessions hang on the file tree, and the UDF revision rules.
#pragma once

#include "api/CallRecords.h"
#include "foundation/EErrorCode.h"
#include "foundation/FSObject.h"
#include "foundation/ISOInfoEx.h"
#include "foundation/KString.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace FileSys {

// The kind names; a node holds at most one attribute of each.
inline constexpr std::string_view kDirectoryAllocAttrKind = "DirectoryAllocAttr";
inline constexpr std::string_view kISOSessionInfoAttrKind = "ISOSessionInfoAttr";
inline constexpr std::string_view kBootSessionInfoAttrKind = "BootSessionInfoAttr";
inline constexpr std::string_view kUDFAllocAttributesKind = "UDFAllocAttributes";
inline constexpr std::string_view kUDFSessionInfoKind = "UDFSessionInfo";
inline constexpr std::string_view kISOAttributesKind = "ISOAttributes";
inline constexpr std::string_view kJolietAttributesKind = "JolietAttributes";

// Where a directory's extent lies.
struct DirectoryAllocAttr final : ClonableAttribute<DirectoryAllocAttr> {
    std::uint32_t startSector = 0;
    std::uint32_t size = 0; // bytes
};

namespace ISOLib {

// The ISO 9660 volume data of a session root.
struct ISOSessionInfoAttr final : ClonableAttribute<ISOSessionInfoAttr> {
    KString volumeLabel;
    std::int32_t volumeDescriptorAddress = 0;
    std::int32_t volumeSize = 0;
    std::int32_t rootAddress = 0;
    std::int32_t pathTableAddress = 0;
    std::int32_t pathTableSize = 0;
    ISOInfoEx settings;
};

// The El Torito boot record of a session root, with the boot entry in its call-record form.
struct BootSessionInfoAttr final : ClonableAttribute<BootSessionInfoAttr> {
    BootSessionInfoAttr() { SetDefaultBootInfo(bootInfo); }

    std::uint32_t volumeDescriptorAddress = 0;
    tagBootInfoEx bootInfo{};
};

// What a Rock Ridge record says of a node that the tree cannot say itself: kept on symbolic
// links and on device, pipe and socket files, which the tree holds as empty files.
struct ISOAttributes final : ClonableAttribute<ISOAttributes> {
    std::uint32_t posixMode = 0; // PX: file type and permission bits
    KString linkTarget;          // SL: a symbolic link's target, as stored
};
// A node's Joliet directory-record data; the ISO 9660 reader defines what it keeps.
struct JolietAttributes final : ClonableAttribute<JolietAttributes> {};

} // namespace ISOLib

namespace UDFLib {

// What a UDF entry says of a node that the tree cannot say itself: kept on symbolic links and
// on device, pipe and socket files, which the tree holds as empty files.
struct AllocAttributes final : ClonableAttribute<AllocAttributes> {
    std::uint8_t fileType = 0;     // the ICB tag's file type
    std::uint32_t permissions = 0; // as the entry records them
    std::uint64_t icbSector = 0;   // where the entry lies
    KString linkTarget;            // a symbolic link's target, components joined with '/'
};

// A partition as the UDF reader sees it (physical, sparable, virtual, metadata).
class PartitionInfo {
public:
    virtual ~PartitionInfo() = default;
    virtual std::unique_ptr<PartitionInfo> Clone() const = 0;

protected:
    PartitionInfo() = default;
    PartitionInfo(const PartitionInfo&) = default;
    PartitionInfo& operator=(const PartitionInfo&) = default;
};

struct ExtentAddress {
    std::uint32_t length = 0; // bytes
    std::uint32_t location = 0;
};

// The UDF volume data of a session root: what the volume-information export reports, and
// the reader's partitions (each may be absent), which a clone copies deeply.
struct UDFSessionInfo final : IAttribute {
    UDFSessionInfo() = default;
    UDFSessionInfo(const UDFSessionInfo& other);
    UDFSessionInfo(UDFSessionInfo&& other) noexcept = default;
    UDFSessionInfo& operator=(const UDFSessionInfo& other);
    UDFSessionInfo& operator=(UDFSessionInfo&& other) noexcept = default;
    ~UDFSessionInfo() override = default;
    std::unique_ptr<IAttribute> Clone() const override;

    std::uint16_t revision = 0; // 0x102, 0x150, 0x200, 0x201, 0x250 or 0x260
    std::uint32_t fileCount = 0;
    std::uint32_t directoryCount = 0;
    KString preparer;
    KString volumeLabel;
    ExtentAddress mainSequence;    // location: the MVDS address
    ExtentAddress reserveSequence; // location: the RVDS address
    std::array<std::unique_ptr<PartitionInfo>, 3> partitions;
    std::uint32_t partitionType = 0; // EUDFPartition
    std::uint32_t rootDirectory = 0;
    std::uint32_t rootFileEntry = 0;
    std::uint32_t partitionStart = 0;
    std::uint32_t partitionLength = 0;
    std::uint32_t logicalVolumeDescriptor = 0;
    std::uint32_t primaryVolumeDescriptor = 0;
    std::uint32_t fileSetDescriptor = 0;
    std::uint32_t vat = 0;
    std::uint32_t metadataFile = 0;
    std::uint32_t sparingTable = 0;

    // The reader's own: what it found beside the reported fields.
    std::uint32_t recognitionSequence = 16; // the sector the recognition sequence starts at
    std::uint32_t anchor = 0;               // the anchor the volume was read through
    std::vector<std::uint32_t> anchors;     // every sound anchor, ascending
    ExtentAddress integritySequence;
    std::vector<std::uint32_t> sparingTables;
    std::uint16_t minimumReadRevision = 0; // of the integrity descriptor, or the VAT
    std::uint16_t minimumWriteRevision = 0;
    std::uint16_t maximumWriteRevision = 0;
    bool reserveSequenceUsed = false; // the main sequence was damaged
    bool metadataMirrorUsed = false;  // the metadata file was damaged
    KString volumeIdentifier;         // the primary volume descriptor's
    KString fileSetIdentifier;
};

} // namespace UDFLib

// Store the attribute under its kind; false (the attribute stays the caller's) when the node
// already holds one of that kind.
bool SetDirectoryAllocAttr(FSObject& node, std::unique_ptr<DirectoryAllocAttr>&& attribute);
bool SetUDFAllocAttributes(FSObject& node, std::unique_ptr<UDFLib::AllocAttributes>&& attribute);
bool SetUDFSessionInfo(FSObject& node, std::unique_ptr<UDFLib::UDFSessionInfo>&& attribute);

// The node's attribute of that kind when it is of the expected class, or null.
template <class T>
T* FindAttributeAs(FSObject& node, std::string_view kind) {
    return dynamic_cast<T*>(node.GetAttribute(kind));
}
template <class T>
const T* FindAttributeAs(const FSObject& node, std::string_view kind) {
    return dynamic_cast<const T*>(node.GetAttribute(kind));
}

inline DirectoryAllocAttr* FindDirectoryAllocAttr(FSObject& node) {
    return FindAttributeAs<DirectoryAllocAttr>(node, kDirectoryAllocAttrKind);
}
inline const DirectoryAllocAttr* FindDirectoryAllocAttr(const FSObject& node) {
    return FindAttributeAs<DirectoryAllocAttr>(node, kDirectoryAllocAttrKind);
}
inline UDFLib::AllocAttributes* FindUDFAllocAttributes(FSObject& node) {
    return FindAttributeAs<UDFLib::AllocAttributes>(node, kUDFAllocAttributesKind);
}
inline const UDFLib::AllocAttributes* FindUDFAllocAttributes(const FSObject& node) {
    return FindAttributeAs<UDFLib::AllocAttributes>(node, kUDFAllocAttributesKind);
}
inline UDFLib::UDFSessionInfo* FindUDFSessionInfo(FSObject& node) {
    return FindAttributeAs<UDFLib::UDFSessionInfo>(node, kUDFSessionInfoKind);
}
inline const UDFLib::UDFSessionInfo* FindUDFSessionInfo(const FSObject& node) {
    return FindAttributeAs<UDFLib::UDFSessionInfo>(node, kUDFSessionInfoKind);
}
inline ISOLib::ISOSessionInfoAttr* FindISOSessionInfoAttr(FSObject& node) {
    return FindAttributeAs<ISOLib::ISOSessionInfoAttr>(node, kISOSessionInfoAttrKind);
}
inline const ISOLib::ISOSessionInfoAttr* FindISOSessionInfoAttr(const FSObject& node) {
    return FindAttributeAs<ISOLib::ISOSessionInfoAttr>(node, kISOSessionInfoAttrKind);
}
inline ISOLib::BootSessionInfoAttr* FindBootSessionInfoAttr(FSObject& node) {
    return FindAttributeAs<ISOLib::BootSessionInfoAttr>(node, kBootSessionInfoAttrKind);
}
inline const ISOLib::BootSessionInfoAttr* FindBootSessionInfoAttr(const FSObject& node) {
    return FindAttributeAs<ISOLib::BootSessionInfoAttr>(node, kBootSessionInfoAttrKind);
}
inline ISOLib::ISOAttributes* FindISOAttributes(FSObject& node) {
    return FindAttributeAs<ISOLib::ISOAttributes>(node, kISOAttributesKind);
}
inline const ISOLib::ISOAttributes* FindISOAttributes(const FSObject& node) {
    return FindAttributeAs<ISOLib::ISOAttributes>(node, kISOAttributesKind);
}
inline ISOLib::JolietAttributes* FindJolietAttributes(FSObject& node) {
    return FindAttributeAs<ISOLib::JolietAttributes>(node, kJolietAttributesKind);
}
inline const ISOLib::JolietAttributes* FindJolietAttributes(const FSObject& node) {
    return FindAttributeAs<ISOLib::JolietAttributes>(node, kJolietAttributesKind);
}

// The node's attribute of that kind; a new default one when it has none (or one of another
// class under that kind, which is replaced).
ISOLib::ISOSessionInfoAttr& GetOrCreateISOSessionInfoAttr(FSObject& node);
ISOLib::BootSessionInfoAttr& GetOrCreateBootSessionInfoAttr(FSObject& node);

// Whether the UDF settings allow that combination: 162 for a partition type outside 0-2, for
// revision 1.02 with another partition type than physical or with file streams, and for 1.50
// with file streams; 163 for an unknown revision; 0 otherwise.
EErrorCode CheckUDFRevision(std::int32_t revision, std::int32_t partitionType,
                            bool writeFileStreams);
// "2.50" for 0x250 and so on for the six known revisions, "'unknown revision'" otherwise.
KString UDFRevisionText(std::int32_t revision);

} // namespace FileSys
