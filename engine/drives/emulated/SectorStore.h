// The sparse backing file of an emulated disc: one fixed-size slot per block, holes read as
// zeros. The file is held under an exclusive lock so that two recorders never share a disc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace DrvLib::Emulated {

class SectorStore {
public:
    SectorStore() = default;
    ~SectorStore();
    SectorStore(const SectorStore&) = delete;
    SectorStore& operator=(const SectorStore&) = delete;

    // Opens or creates the file; slots are slotSize bytes and the first one holds firstLba.
    // False, with a reason, when it cannot be opened or another recorder holds it. Read-only
    // opens share the file with other readers and never create it.
    bool Open(const std::filesystem::path& path, std::size_t slotSize, std::int32_t firstLba,
              std::string& error, bool readOnly = false);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    std::size_t SlotSize() const { return slotSize_; }
    std::int32_t FirstLba() const { return firstLba_; }

    // Whole slots from the LBA on; false for an LBA before the first slot or a failed call.
    bool Read(std::int32_t lba, std::span<std::uint8_t> slots) const;
    bool Write(std::int32_t lba, std::span<const std::uint8_t> slots);
    // As Write; slots of zeros become holes again, so that a disc erased by writing zeros over
    // it keeps a small file.
    bool WriteKeepingSparse(std::int32_t lba, std::span<const std::uint8_t> slots);
    // Forgets every block (the file becomes empty).
    bool Clear();

private:
    bool Offset(std::int32_t lba, std::size_t bytes, off_t& offset) const;

    int fd_ = -1;
    std::size_t slotSize_ = 0;
    std::int32_t firstLba_ = 0;
};

} // namespace DrvLib::Emulated
