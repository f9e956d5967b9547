#include "foundation/FileAttributes.h"

#include <utility>

namespace FileSys {

namespace {

template <class T>
T& GetOrCreate(FSObject& node, std::string_view kind) {
    if (T* found = FindAttributeAs<T>(node, kind)) {
        return *found;
    }
    node.RemoveAttribute(kind);
    auto created = std::make_unique<T>();
    T& result = *created;
    node.AddAttribute(kind, std::move(created));
    return result;
}

bool IsKnownUDFRevision(std::int32_t revision) {
    switch (revision) {
        case UDFVERSION_102:
        case UDFVERSION_150:
        case UDFVERSION_200:
        case UDFVERSION_201:
        case UDFVERSION_250:
        case UDFVERSION_260:
            return true;
        default:
            return false;
    }
}

} // namespace

namespace UDFLib {

UDFSessionInfo::UDFSessionInfo(const UDFSessionInfo& other)
    : IAttribute(other), revision(other.revision), fileCount(other.fileCount),
      directoryCount(other.directoryCount), preparer(other.preparer),
      volumeLabel(other.volumeLabel), mainSequence(other.mainSequence),
      reserveSequence(other.reserveSequence), partitionType(other.partitionType),
      rootDirectory(other.rootDirectory), rootFileEntry(other.rootFileEntry),
      partitionStart(other.partitionStart), partitionLength(other.partitionLength),
      logicalVolumeDescriptor(other.logicalVolumeDescriptor),
      primaryVolumeDescriptor(other.primaryVolumeDescriptor),
      fileSetDescriptor(other.fileSetDescriptor), vat(other.vat), metadataFile(other.metadataFile),
      sparingTable(other.sparingTable), recognitionSequence(other.recognitionSequence),
      anchor(other.anchor), anchors(other.anchors), integritySequence(other.integritySequence),
      sparingTables(other.sparingTables), minimumReadRevision(other.minimumReadRevision),
      minimumWriteRevision(other.minimumWriteRevision),
      maximumWriteRevision(other.maximumWriteRevision),
      reserveSequenceUsed(other.reserveSequenceUsed), metadataMirrorUsed(other.metadataMirrorUsed),
      volumeIdentifier(other.volumeIdentifier), fileSetIdentifier(other.fileSetIdentifier) {
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        if (other.partitions[i]) {
            partitions[i] = other.partitions[i]->Clone();
        }
    }
}

UDFSessionInfo& UDFSessionInfo::operator=(const UDFSessionInfo& other) {
    if (this != &other) {
        UDFSessionInfo copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::unique_ptr<IAttribute> UDFSessionInfo::Clone() const {
    return std::make_unique<UDFSessionInfo>(*this);
}

} // namespace UDFLib

bool SetDirectoryAllocAttr(FSObject& node, std::unique_ptr<DirectoryAllocAttr>&& attribute) {
    return node.AddAttribute(kDirectoryAllocAttrKind, std::move(attribute));
}

bool SetUDFAllocAttributes(FSObject& node, std::unique_ptr<UDFLib::AllocAttributes>&& attribute) {
    return node.AddAttribute(kUDFAllocAttributesKind, std::move(attribute));
}

bool SetUDFSessionInfo(FSObject& node, std::unique_ptr<UDFLib::UDFSessionInfo>&& attribute) {
    return node.AddAttribute(kUDFSessionInfoKind, std::move(attribute));
}

ISOLib::ISOSessionInfoAttr& GetOrCreateISOSessionInfoAttr(FSObject& node) {
    return GetOrCreate<ISOLib::ISOSessionInfoAttr>(node, kISOSessionInfoAttrKind);
}

ISOLib::BootSessionInfoAttr& GetOrCreateBootSessionInfoAttr(FSObject& node) {
    return GetOrCreate<ISOLib::BootSessionInfoAttr>(node, kBootSessionInfoAttrKind);
}

EErrorCode CheckUDFRevision(std::int32_t revision, std::int32_t partitionType,
                            bool writeFileStreams) {
    if (partitionType < UDFPARTITION_PHYSICAL || partitionType > UDFPARTITION_SPARABLE) {
        return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_UDF_VERSION;
    }
    if (!IsKnownUDFRevision(revision)) {
        return ERR_SDK_ERROR_INVALID_UDF_VERSION;
    }
    const bool refused = (revision == UDFVERSION_102 &&
                          (partitionType != UDFPARTITION_PHYSICAL || writeFileStreams)) ||
                         (revision == UDFVERSION_150 && writeFileStreams);
    return refused ? ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_UDF_VERSION : ERR_SDK_ERROR_NO;
}

KString UDFRevisionText(std::int32_t revision) {
    if (!IsKnownUDFRevision(revision)) {
        return KString(u"'unknown revision'");
    }
    return KString::FromFormat(u"%x.%02x", revision >> 8, revision & 0xFF);
}

} // namespace FileSys
