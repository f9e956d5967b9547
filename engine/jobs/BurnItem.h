// The sources of a burn: items in disc order, each opening a reader that delivers its sectors.
#pragma once

#include "foundation/AutoPtr.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace Projects {

// Delivers one item's sectors as plain bytes, front to back, once. Readers live on the read-ahead
// cache's thread only.
class IReader : public PolymorphicMix, NonCopyableMix {
public:
    // Copies at most count bytes into buffer and answers how many; 0 when the reader is
    // exhausted. Answers are whole sectors, except at the end of a file's range, where the
    // caller completes the last sector with zeros.
    virtual std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) = 0;
    // Bytes per sector of what Read delivers.
    virtual std::uint32_t GetBlockSize() const = 0;
};

// One part of what goes onto the disc. Items are built on the thread that calls the engine and
// are not changed while a job runs.
class IBurnItem : public PolymorphicMix, NonCopyableMix {
public:
    // A new reader for the item placed at startLba, or null when the item has nothing to
    // deliver. Throws KException when the reader cannot be made from the item's values.
    virtual AutoPtr<IReader> OpenReader(std::int32_t startLba) = 0;
    // -1 when the item cannot tell before it is read.
    virtual std::int64_t GetSectorCount() const = 0;
    // A copy; this version throws KException 4, for the items that cannot be copied.
    virtual AutoPtr<IBurnItem> Clone() const;
    // What the burn-file event shows.
    virtual KString GetName() const = 0;
};

// std::make_unique for the factories of items and readers, which answer null when memory runs
// out.
template <class Base, class T, class... Args>
AutoPtr<Base> MakeOrNull(Args&&... args) {
    try {
        return std::make_unique<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Projects
