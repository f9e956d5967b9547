#include "jobs/FileReaders.h"

#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/FSObject.h"
#include "foundation/KException.h"
#include "jobs/CachedAttr.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Projects {

KFileReader::KFileReader(const KString& path, std::uint64_t offset, std::uint64_t length,
                         CallBacks* hub)
    : remaining_(length) {
    bool ready = file_.Open(path, "rb");
    if (ready && offset != 0) {
        // Reading from anywhere but the offset would put the wrong bytes on the disc.
        ready = offset <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                file_.Seek(static_cast<std::int64_t>(offset), 0) == 0;
        if (!ready) {
            file_.Discard();
        }
    }
    if (!ready && hub != nullptr) {
        const KString text = hub->GetTextString(ERR_SDK_ERROR_FILEINUSE);
        if (!text.IsEmpty()) {
            hub->PostInfoText(KString::FromFormat(text, path), 0);
        }
    }
}

std::uint32_t KFileReader::Read(std::uint8_t* buffer, std::uint32_t count) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, remaining_));
    if (n == 0) {
        return 0;
    }
    remaining_ -= n;
    const std::size_t got = IsOpen() ? file_.Read(buffer, n) : 0;
    if (got < n) {
        std::memset(buffer + got, 0, n - got);
    }
    return n;
}

KMemReader::KMemReader(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                       std::uint64_t length)
    : data_(data), remaining_(length) {
    // An offset at the very end is an empty range, which an empty file has too.
    CheckOrThrow(offset <= size, "Invalid cached file offset");
    CheckOrThrow(length <= size - offset, "Invalid cached file size");
    data_ += offset;
}

std::uint32_t KMemReader::Read(std::uint8_t* buffer, std::uint32_t count) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, remaining_));
    if (n == 0) {
        return 0;
    }
    std::memcpy(buffer, data_, n);
    data_ += n;
    remaining_ -= n;
    return n;
}

AutoPtr<IReader> CreateFileReader(const FileSys::File& file, CallBacks* hub, std::uint64_t offset,
                                  std::uint64_t length) {
    if (length == kWholeFile) {
        length = file.GetSize();
    }
    const auto* cached =
        dynamic_cast<const FileSys::CachedAttr*>(file.GetAttribute(FileSys::kCachedAttrKind));
    if (cached != nullptr) {
        return MakeOrNull<IReader, KMemReader>(cached->data.data(), cached->data.size(), offset,
                                               length);
    }
    return MakeOrNull<IReader, KFileReader>(file.SourcePath(), offset, length, hub);
}

} // namespace Projects
