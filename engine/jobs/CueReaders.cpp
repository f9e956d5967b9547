#include "jobs/CueReaders.h"

#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "jobs/Mp3Decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Projects {

CUEReaderBase::CUEReaderBase(const KString& path, std::uint32_t sectorSize)
    : path_(path), sectorSize_(sectorSize) {
    CheckOrThrow(sectorSize != 0, "Invalid sector size");
}

void CUEReaderBase::AddRun(RunKind kind, std::uint32_t sectors) {
    if (sectors == 0) {
        return;
    }
    if (!runs_.empty() && runs_.back().kind == kind) {
        runs_.back().sectors += sectors;
        return;
    }
    runs_.push_back({kind, sectors});
}

std::uint64_t CUEReaderBase::GetSectorCount() const {
    std::uint64_t total = 0;
    for (const Run& run : runs_) {
        total += run.sectors;
    }
    return total;
}

std::uint32_t CUEReaderBase::Read(std::uint8_t* buffer, std::uint32_t count) {
    std::uint32_t done = 0;
    while (current_ < runs_.size() && count - done >= sectorSize_) {
        const Run& run = runs_[current_];
        const std::uint32_t n = std::min((count - done) / sectorSize_, run.sectors - used_);
        const std::size_t bytes = std::size_t{n} * sectorSize_;
        std::uint8_t* at = buffer + done;
        std::size_t got = 0;
        if (run.kind == RunKind::Data) {
            SkipLeadingBytes(at, bytes);
            got = std::min(ReadData(at, bytes), bytes);
        }
        std::memset(at + got, 0, bytes - got);
        done += static_cast<std::uint32_t>(bytes);
        used_ += n;
        if (used_ == run.sectors) {
            ++current_;
            used_ = 0;
        }
    }
    return done;
}

void CUEReaderBase::SkipLeadingBytes(std::uint8_t* buffer, std::size_t bytes) {
    while (skip_ > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes));
        const std::size_t got = std::min(ReadData(buffer, step), step);
        if (got == 0) {
            skip_ = 0;
            return;
        }
        skip_ -= got;
    }
}

CUEBinaryReader::CUEBinaryReader(const KString& path, std::uint32_t sectorSize)
    : CUEReaderBase(path, sectorSize) {}

bool CUEBinaryReader::Open() {
    return file_.Open(GetFilePath(), "rb");
}

std::size_t CUEBinaryReader::ReadData(std::uint8_t* buffer, std::size_t bytes) {
    return file_.Read(buffer, bytes);
}

CUEAudioReader::CUEAudioReader(const KString& path, PlayerLibraryBinding& player, CallBacks* hub)
    : CUEReaderBase(path, 2352), player_(player), hub_(hub) {}

CUEAudioReader::~CUEAudioReader() {
    if (decoder_) {
        decoder_->Stop();
        decoder_->Free();
    }
}

bool CUEAudioReader::Open() {
    decoder_ = Mp3Lib::CreateDecoder(hub_, player_);
    if (!decoder_) {
        return false;
    }
    decoder_->SetFileName(GetFilePath());
    if (!decoder_->Init(kChunkBytes)) {
        return false;
    }
    return decoder_->Start();
}

std::size_t CUEAudioReader::ReadData(std::uint8_t* buffer, std::size_t bytes) {
    if (!decoder_) {
        return 0;
    }
    std::size_t done = 0;
    while (done < bytes) {
        std::size_t delivered = 0;
        if (!decoder_->Read(buffer + done, bytes - done, delivered)) {
            break;
        }
        done += std::min(delivered, bytes - done);
    }
    return done;
}

CUEFileItem::CUEFileItem(AutoPtr<CUEReaderBase> reader)
    : reader_(std::move(reader)),
      audio_(dynamic_cast<const CUEAudioReader*>(reader_.Get()) != nullptr) {
    CheckOrThrow(reader_ != nullptr, "No reader");
    name_ = reader_->GetFilePath();
}

CUEFileItem::~CUEFileItem() = default;

AutoPtr<IReader> CUEFileItem::OpenReader(std::int32_t /*startLba*/) {
    if (!reader_) {
        return {};
    }
    AutoPtr<CUEReaderBase> reader = std::move(reader_);
    if (!reader->Open()) {
        throw KException(audio_ ? ERR_SDK_ERROR_INVALID_FILE_FORMAT
                                : ERR_SDK_ERROR_BIN_FILE_NOT_FOUND,
                         reader->GetFilePath());
    }
    return AutoPtr<IReader>(std::move(reader));
}

} // namespace Projects
