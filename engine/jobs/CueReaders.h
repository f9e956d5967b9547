// The readers of a CUE image's FILEs (sheet order, with generated gaps between the file's own
// sectors) and the burn item that hands one of them out.
#pragma once

#include "foundation/AutoPtr.h"
#include "foundation/KFile.h"
#include "foundation/KString.h"
#include "jobs/BurnItem.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CallBacks;
class PlayerLibraryBinding;

namespace Mp3Lib {
class IDecoder;
}

namespace Projects {

// One FILE's sectors as runs: sectors taken from the file in order, or generated zeros.
class CUEReaderBase : public IReader {
public:
    enum class RunKind : std::uint8_t { Data = 0, Zeros = 1 };
    struct Run {
        RunKind kind;
        std::uint32_t sectors;
        friend bool operator==(const Run&, const Run&) = default;
    };

    // Whole sectors from the runs in order, as many as fit in count. Sectors the file no longer
    // holds (it ended early, or its last sector is partial) are delivered as zeros, so every run
    // keeps its length and the gaps after it their place. 0 once every run is used up.
    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) final;
    std::uint32_t GetBlockSize() const final { return sectorSize_; }

    // Opens the source; false when it cannot be read.
    virtual bool Open() = 0;

    // Nothing for 0 sectors; a run of the kind of the last one lengthens it.
    void AddRun(RunKind kind, std::uint32_t sectors);
    // Bytes at the front of the file that come before its first index and belong to no run;
    // they are read past before the first data run.
    void SetLeadingSkip(std::uint64_t bytes) { skip_ = bytes; }
    // The sectors of all runs.
    std::uint64_t GetSectorCount() const;
    const std::vector<Run>& Runs() const { return runs_; }
    const KString& GetFilePath() const { return path_; }

protected:
    CUEReaderBase(const KString& path, std::uint32_t sectorSize);
    // Up to bytes bytes of the source from where the last call ended; answers how many.
    virtual std::size_t ReadData(std::uint8_t* buffer, std::size_t bytes) = 0;

private:
    // Reads the leading skip into the buffer, which is free to overwrite.
    void SkipLeadingBytes(std::uint8_t* buffer, std::size_t bytes);

    KString path_;
    std::uint32_t sectorSize_;
    std::vector<Run> runs_;
    std::size_t current_ = 0;
    // Sectors of the current run already delivered.
    std::uint32_t used_ = 0;
    std::uint64_t skip_ = 0;
};

// A BINARY file read straight through; gap runs take nothing from it.
class CUEBinaryReader final : public CUEReaderBase {
public:
    // sectorSize: that of the mode of the FILE's first track.
    CUEBinaryReader(const KString& path, std::uint32_t sectorSize);

    bool Open() override;

protected:
    std::size_t ReadData(std::uint8_t* buffer, std::size_t bytes) override;

private:
    KFile file_;
};

// A WAVE or MP3 file decoded by the player library to 2352-byte audio sectors.
class CUEAudioReader final : public CUEReaderBase {
public:
    // The decoder's samples arrive in chunks of this many bytes (27 audio sectors).
    static constexpr std::size_t kChunkBytes = 63504;

    // The hub (may be null) hears of a file that cannot be played.
    CUEAudioReader(const KString& path, PlayerLibraryBinding& player, CallBacks* hub);
    // Stops and frees the decoder.
    ~CUEAudioReader() override;

    // The decoder's start result.
    bool Open() override;

protected:
    std::size_t ReadData(std::uint8_t* buffer, std::size_t bytes) override;

private:
    PlayerLibraryBinding& player_;
    CallBacks* hub_;
    AutoPtr<Mp3Lib::IDecoder> decoder_;
};

// One FILE of the sheet. Its reader goes to the first caller of OpenReader, opened; later
// calls give none.
class CUEFileItem final : public IBurnItem {
public:
    explicit CUEFileItem(AutoPtr<CUEReaderBase> reader);
    ~CUEFileItem() override;

    // KException 18 for a BINARY file and 15 for a WAVE or MP3 file that cannot be opened any
    // more, so that the burn ends rather than writing a silent or empty track.
    AutoPtr<IReader> OpenReader(std::int32_t startLba) override;
    std::int64_t GetSectorCount() const override { return -1; }
    KString GetName() const override { return name_; }
    // The reader while the item still holds it.
    const CUEReaderBase* Reader() const { return reader_.Get(); }

private:
    AutoPtr<CUEReaderBase> reader_;
    KString name_;
    bool audio_;
};

} // namespace Projects
