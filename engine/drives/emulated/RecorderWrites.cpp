// How the emulated recorder writes CD media: WRITE track at once, session at once and raw, the
// cue sheet, flushing, closing, blanking and power calibration.
#include "drives/emulated/CdSectors.h"
#include "drives/emulated/DiscStateFile.h"
#include "drives/emulated/EmulatedRecorder.h"
#include "drives/emulated/MmcBytes.h"
#include "drives/emulated/RecorderSense.h"

#include <algorithm>
#include <cstring>

namespace DrvLib::Emulated {
namespace {

constexpr std::uint8_t kWriteSessionAtOnce = 2;
constexpr std::uint8_t kWriteRaw = 3;
constexpr std::size_t kChunkSectors = 64;

// Nominal lengths of the drive's own work, in seconds before the time scale.
constexpr double kCloseTrackSeconds = 0.5;
constexpr double kOpcSeconds = 0.5;

std::int32_t LeadOutLength(int session) {
    return session == 1 ? DiscModel::kFirstLeadOutLength : DiscModel::kLaterLeadOutLength;
}

} // namespace

bool EmulatedRecorder::StoreSectors(std::uint8_t form, std::int32_t lba, std::int32_t count,
                                    std::span<const std::uint8_t> host) {
    const std::size_t hostBytes = DataForm::HostBytes(form);
    for (std::int32_t done = 0; done < count;) {
        const std::int32_t n = std::min<std::int32_t>(count - done, kChunkSectors);
        for (std::int32_t i = 0; i < n; ++i) {
            const std::size_t from = static_cast<std::size_t>(done + i) * hostBytes;
            BuildSectorFromHost(
                form, lba + done + i, host.subspan(from, hostBytes),
                RawSectorSpan(scratch_.data() + static_cast<std::size_t>(i) * kCdSlotSize,
                              kCdSlotSize));
        }
        if (!store_.Write(lba + done,
                          std::span<const std::uint8_t>(
                              scratch_.data(), static_cast<std::size_t>(n) * kCdSlotSize))) {
            return false;
        }
        done += n;
    }
    return true;
}

// --- WRITE --------------------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::Write(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    const auto lba = static_cast<std::int32_t>(Get32(cdb, 2));
    const std::uint32_t count = cdb[0] == 0xAA ? Get32(cdb, 6) : Get16(cdb, 7);
    if (count == 0) {
        return Good();
    }
    if (count > static_cast<std::uint32_t>(disc_->capacity) + 1) {
        return BadField(cdb[0] == 0xAA ? 6 : 7);
    }
    if (disc_->finalized) {
        return Fail(Sense::kInvalidWriteAddress); // nothing on a finalized disc is writable
    }
    if (!disc_->IsCd()) {
        if (faults_.IncompatibleFormat()) {
            return Fail(Sense::kCannotWriteFormat);
        }
        return disc_->IsRandom()
                   ? WriteRandomBlocks(lba, static_cast<std::int32_t>(count), command)
                   : WriteSequentialBlocks(lba, static_cast<std::int32_t>(count), command);
    }
    const WriteSettings settings = SettingsOf(disc_->writePage);
    if (settings.writeType == kWriteSessionAtOnce) {
        return WriteSessionAtOnce(lba, static_cast<std::int32_t>(count), command);
    }
    if (settings.writeType == kWriteRaw) {
        return WriteRaw(lba, static_cast<std::int32_t>(count), command);
    }
    return WriteTrackAtOnce(lba, static_cast<std::int32_t>(count), command);
}

EmulatedRecorder::Reply EmulatedRecorder::WriteTrackAtOnce(std::int32_t lba, std::int32_t count,
                                                           const Command& command) {
    DiscModel& disc = *disc_;
    const WriteSettings settings = SettingsOf(disc.writePage);
    std::uint8_t form = 0;
    if (disc.SaoPending() || !FormOfBlockType(settings.blockType, form)) {
        return Fail(Sense::kSequenceError);
    }
    const std::size_t blockBytes = DataForm::HostBytes(form);
    const std::span<const std::uint8_t> data = command.Out();
    const std::size_t bytes = static_cast<std::size_t>(count) * blockBytes;
    if (data.size() < bytes) {
        return BadField(command.cdb[0] == 0xAA ? 6 : 7); // the host sent fewer bytes than blocks
    }
    TrackRecord* open = disc.OpenTrack();
    const std::int32_t expected =
        settings.testWrite && testNext_ ? *testNext_ : disc.NextWritableAddress();
    if (lba != expected) {
        return BadWriteAddress(lba);
    }
    if (std::int64_t{lba} + count > disc.capacity ||
        (open == nullptr && disc.NextTrackNumber() > DiscModel::kMaxTracks)) {
        return Fail(Sense::kLbaOutOfRange);
    }
    if (open != nullptr && open->blockType != settings.blockType) {
        return Fail(Sense::kIllegalMode); // one track, one kind of block
    }
    if (faults_.WriteError(lba, static_cast<std::uint32_t>(count))) {
        Reply reply = Fail(Sense::kWriteError);
        reply.information = static_cast<std::uint32_t>(lba);
        return reply;
    }
    FillBuffer(bytes);
    if (settings.testWrite) {
        testNext_ = lba + count; // a test run moves the laser and records nothing
        return Good(bytes);
    }
    if (open == nullptr) {
        // The first block of a new track: the drive writes its pregap first.
        const bool data = form != 0x00;
        TrackRecord& track =
            disc.OpenNewTrack(settings.trackMode, DataForm::DataMode(form), settings.blockType);
        if ((disc.writePage[16] & 0x80u) != 0 && disc.mcn.empty()) {
            disc.mcn.assign(disc.writePage.begin() + 17, disc.writePage.begin() + 30);
        }
        if ((disc.writePage[32] & 0x80u) != 0) {
            track.isrc.assign(disc.writePage.begin() + 33, disc.writePage.begin() + 45);
        }
        const std::uint8_t pregapForm =
            data ? static_cast<std::uint8_t>((form & 0x30u) | 0x04u) : std::uint8_t{0x01};
        if (!StoreSectors(pregapForm, track.pregapStart, track.start - track.pregapStart, {}) ||
            Persist().status != 0) {
            disc.tracks.pop_back();
            return Fail(Sense::kWriteError);
        }
        open = &track;
    }
    if (!StoreSectors(form, lba, count, data.subspan(0, bytes))) {
        Reply reply = Fail(Sense::kWriteError);
        reply.information = static_cast<std::uint32_t>(lba);
        return reply;
    }
    open->recorded += count;
    dirty_ = true;
    return Good(bytes);
}

const CueLayout* EmulatedRecorder::PendingLayout() {
    if (!disc_->SaoPending()) {
        layout_.reset();
        return nullptr;
    }
    if (!layout_) {
        std::size_t bad = 0;
        layout_ = LayoutCueSheet(disc_->cue, disc_->NextTrackNumber(),
                                 disc_->OpenSessionProgramStart(), disc_->capacity, bad);
    }
    return layout_ ? &*layout_ : nullptr;
}

void EmulatedRecorder::FillGeneratedSaoBlocks(const CueLayout& layout) {
    DiscModel& disc = *disc_;
    // The drive makes the blocks of generated forms itself; the host's next block follows them.
    while (disc.saoNext < layout.leadOut) {
        const CueRegion* region = layout.RegionAt(disc.saoNext);
        if (region == nullptr || !DataForm::IsGenerated(region->form)) {
            return;
        }
        if (!disc.saoTest) {
            StoreSectors(region->form, disc.saoNext, region->end - disc.saoNext, {});
        }
        disc.saoNext = region->end;
    }
}

EmulatedRecorder::Reply EmulatedRecorder::WriteSessionAtOnce(std::int32_t lba, std::int32_t count,
                                                             const Command& command) {
    DiscModel& disc = *disc_;
    if (!disc.SaoPending()) {
        return Fail(Sense::kSequenceError); // session at once needs its cue sheet first
    }
    const CueLayout* layout = PendingLayout();
    if (layout == nullptr) {
        return Fail(Sense::kSequenceError);
    }
    if (lba != disc.saoNext) {
        return BadWriteAddress(lba);
    }
    if (std::int64_t{lba} + count > layout->leadOut) {
        return Fail(Sense::kLbaOutOfRange);
    }
    // The host's bytes per block follow the data form of each region.
    std::size_t bytes = 0;
    for (std::int32_t at = lba; at < lba + count;) {
        const CueRegion* region = layout->RegionAt(at);
        const std::int32_t end = std::min(region->end, lba + count);
        bytes += static_cast<std::size_t>(end - at) * DataForm::HostBytes(region->form);
        at = end;
    }
    const std::span<const std::uint8_t> data = command.Out();
    if (data.size() < bytes) {
        return BadField(command.cdb[0] == 0xAA ? 6 : 7);
    }
    if (faults_.WriteError(lba, static_cast<std::uint32_t>(count))) {
        Reply reply = Fail(Sense::kWriteError);
        reply.information = static_cast<std::uint32_t>(lba);
        return reply;
    }
    FillBuffer(bytes);
    std::size_t offset = 0;
    for (std::int32_t at = lba; at < lba + count;) {
        const CueRegion* region = layout->RegionAt(at);
        const std::int32_t end = std::min(region->end, lba + count);
        const std::size_t regionBytes =
            static_cast<std::size_t>(end - at) * DataForm::HostBytes(region->form);
        if (!disc.saoTest &&
            !StoreSectors(region->form, at, end - at, data.subspan(offset, regionBytes))) {
            Reply reply = Fail(Sense::kWriteError);
            reply.information = static_cast<std::uint32_t>(at);
            return reply;
        }
        offset += regionBytes;
        at = end;
    }
    disc.saoNext = lba + count;
    FillGeneratedSaoBlocks(*layout);
    dirty_ = true;
    return Good(bytes);
}

// --- Raw writes ---------------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::WriteRaw(std::int32_t lba, std::int32_t count,
                                                   const Command& command) {
    DiscModel& disc = *disc_;
    if (disc.SaoPending()) {
        return Fail(Sense::kSequenceError);
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * RawSession::kBlockBytes;
    const std::span<const std::uint8_t> data = command.Out();
    if (data.size() < bytes) {
        return BadField(command.cdb[0] == 0xAA ? 6 : 7);
    }
    if (!raw_) {
        // A raw session begins with the first block of its lead-in.
        if (lba != disc.OpenSessionLeadIn() || disc.OpenSessionHasTracks() ||
            disc.NextTrackNumber() > DiscModel::kMaxTracks) {
            return BadWriteAddress(lba);
        }
        raw_.emplace(lba, disc.OpenSessionProgramStart(), disc.NextTrackNumber(), disc.capacity,
                     LeadOutLength(disc.OpenSessionNumber()));
        rawTest_ = SettingsOf(disc.writePage).testWrite;
    }
    if (lba != raw_->Next()) {
        return BadWriteAddress(lba);
    }
    if (faults_.WriteError(lba, static_cast<std::uint32_t>(count))) {
        Reply reply = Fail(Sense::kWriteError);
        reply.information = static_cast<std::uint32_t>(lba);
        return reply;
    }
    // Every block is checked before any is taken, so a refused WRITE leaves the session as it
    // was.
    const auto block = [&](std::int32_t i) {
        return RawSession::Block(data.data() +
                                     static_cast<std::size_t>(i) * RawSession::kBlockBytes,
                                 RawSession::kBlockBytes);
    };
    rawTrial_ = raw_;
    RawSession::Kind kind = RawSession::Kind::LeadIn;
    for (std::int32_t i = 0; i < count; ++i) {
        std::size_t bad = 0;
        const RawSession::Outcome outcome = rawTrial_->Take(block(i), kind, bad);
        if (outcome == RawSession::Outcome::OutOfRange) {
            Reply reply = Fail(Sense::kLbaOutOfRange);
            reply.information = static_cast<std::uint32_t>(lba + i);
            return reply;
        }
        if (outcome == RawSession::Outcome::BadField) {
            Reply reply = BadParameter(static_cast<std::size_t>(i) * RawSession::kBlockBytes + bad);
            reply.information = static_cast<std::uint32_t>(lba + i);
            return reply;
        }
    }
    FillBuffer(bytes);
    // The program area's blocks go to the store in runs; lead-in and lead-out are not kept.
    std::int32_t runStart = 0;
    std::size_t runLength = 0;
    const auto flush = [&]() {
        const bool ok =
            runLength == 0 || store_.Write(runStart, std::span<const std::uint8_t>(
                                                         scratch_.data(), runLength * kCdSlotSize));
        runLength = 0;
        return ok;
    };
    for (std::int32_t i = 0; i < count; ++i) {
        std::size_t bad = 0;
        raw_->Take(block(i), kind, bad);
        if (rawTest_ || kind == RawSession::Kind::LeadIn || kind == RawSession::Kind::LeadOut) {
            continue;
        }
        if (runLength == kChunkSectors && !flush()) {
            return Fail(Sense::kWriteError);
        }
        if (runLength == 0) {
            runStart = lba + i;
        }
        const std::span<const std::uint8_t> sector =
            kind == RawSession::Kind::Data ? std::span<const std::uint8_t>(raw_->Sector())
                                           : block(i).first<kCdSlotSize>();
        std::copy(sector.begin(), sector.end(),
                  scratch_.begin() + static_cast<std::ptrdiff_t>(runLength * kCdSlotSize));
        ++runLength;
    }
    if (!flush()) {
        return Fail(Sense::kWriteError);
    }
    dirty_ = true;
    return Good(bytes);
}

EmulatedRecorder::Reply EmulatedRecorder::FinishRawSession() {
    DiscModel& disc = *disc_;
    if (!raw_ || !raw_->LeadOutStarted()) {
        return Good(); // the session goes on
    }
    if (!rawTest_) {
        if (!raw_->Mcn().empty()) {
            disc.mcn = raw_->Mcn();
        }
        disc.AddSession(raw_->Tracks(), raw_->LeadOut(), raw_->NextSessionAllowed(),
                        raw_->Format());
    }
    raw_.reset();
    return Persist();
}

// --- SEND CUE SHEET -----------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::SendCueSheet(const Command& command) {
    DiscModel& disc = *disc_;
    if (!disc.IsCd()) {
        return Fail(Sense::kIncompatibleMedium); // cue sheets lay out CD sessions
    }
    if (raw_) {
        return Fail(Sense::kSequenceError);
    }
    const std::size_t length = Get24(command.cdb, 6);
    if (length == 0 || length % sizeof(MMCCueEntry) != 0 || length > 1024 * sizeof(MMCCueEntry)) {
        return BadField(6);
    }
    const std::span<const std::uint8_t> data = command.Out();
    if (data.size() < length) {
        return Fail(Sense::kParameterLength);
    }
    const WriteSettings settings = SettingsOf(disc.writePage);
    if (settings.writeType != kWriteSessionAtOnce || disc.finalized ||
        disc.OpenSessionHasTracks()) {
        return Fail(Sense::kSequenceError);
    }
    std::vector<MMCCueEntry> entries(length / sizeof(MMCCueEntry));
    std::memcpy(entries.data(), data.data(), length);
    std::size_t bad = 0;
    const std::optional<CueLayout> layout = LayoutCueSheet(
        entries, disc.NextTrackNumber(), disc.OpenSessionProgramStart(), disc.capacity, bad);
    if (!layout) {
        return BadParameter(bad);
    }
    disc.cue = std::move(entries);
    disc.saoNext = layout->regions.front().start;
    disc.saoTest = settings.testWrite;
    layout_ = layout;
    FillGeneratedSaoBlocks(*layout_);
    Reply saved = Persist();
    saved.transferred = length;
    return saved;
}

// --- SYNCHRONIZE CACHE, CLOSE TRACK/SESSION -------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::SynchronizeCache(const Command& command) {
    DiscModel& disc = *disc_;
    const bool immediate = (command.cdb[1] & 0x02u) != 0;
    double seconds = BufferSeconds();
    bufferLevel_ = 0;
    if (disc.SaoPending() && disc.saoTest) {
        // A test run of a session ends with its flush, whatever the host sent.
        const int session = disc.OpenSessionNumber();
        seconds += SectorSeconds(DiscModel::kLeadInLength + LeadOutLength(session));
        disc.cue.clear();
        disc.saoTest = false;
        if (Reply saved = Persist(); saved.status != 0) {
            return saved;
        }
    } else if (disc.SaoPending()) {
        const CueLayout* layout = PendingLayout();
        if (layout != nullptr && disc.saoNext >= layout->leadOut) {
            // Every block is there: the drive writes lead-in and lead-out, and the session is
            // closed as the write parameters say.
            const int session = disc.OpenSessionNumber();
            seconds += SectorSeconds(DiscModel::kLeadInLength + LeadOutLength(session));
            const WriteSettings settings = SettingsOf(disc.writePage);
            if (!layout->mcn.empty()) {
                disc.mcn = layout->mcn;
            }
            disc.AddSession(layout->tracks, layout->leadOut, settings.multiSession == 3,
                            settings.sessionFormat);
            disc.cue.clear();
            if (Reply saved = Persist(); saved.status != 0) {
                return saved;
            }
        }
    }
    if (Reply finished = FinishRawSession(); finished.status != 0) {
        return finished;
    }
    if (Reply finished = FinishDiscAtOnce(); finished.status != 0) {
        return finished;
    }
    if (!disc.IsCd()) {
        testNext_.reset(); // a DVD test run ends with its flush
    }
    if (dirty_ && Persist().status != 0) {
        return Fail(Sense::kWriteError);
    }
    RunOperation(Sense::kLongWriteInProgress, seconds, immediate);
    return Good();
}

EmulatedRecorder::Reply EmulatedRecorder::CloseTrackSession(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    const bool immediate = (cdb[1] & 0x01u) != 0;
    const std::uint8_t function = cdb[2] & 0x07u;
    const std::uint16_t number = Get16(cdb, 4);
    return disc_->IsCd() ? CloseCd(function, number, immediate)
                         : CloseDvd(function, number, immediate);
}

EmulatedRecorder::Reply EmulatedRecorder::CloseCd(std::uint8_t function, std::uint16_t number,
                                                  bool immediate) {
    DiscModel& disc = *disc_;
    if (function != 1 && function != 2) {
        return BadField(2); // CD closes tracks and sessions only
    }
    if (disc.SaoPending() || raw_) {
        return Fail(Sense::kSequenceError); // session at once and raw sessions close themselves
    }
    const WriteSettings settings = SettingsOf(disc.writePage);
    bufferLevel_ = 0;
    if (settings.testWrite) {
        // A test run is over: nothing was recorded.
        testNext_.reset();
        RunOperation(Sense::kOperationInProgress,
                     function == 1 ? kCloseTrackSeconds * config_.timeScale
                                   : SectorSeconds(DiscModel::kLeadInLength +
                                                   LeadOutLength(disc.OpenSessionNumber())),
                     immediate);
        return Good();
    }
    const TrackRecord* open = disc.OpenTrack();
    if (function == 1) {
        if (open == nullptr) {
            if (number == 0xFF) {
                return Good(); // nothing is open
            }
            return BadField(4);
        }
        if (number != 0xFF && number != open->number) {
            return BadField(4);
        }
        disc.CloseOpenTrack();
        if (Reply saved = Persist(); saved.status != 0) {
            return saved;
        }
        RunOperation(Sense::kOperationInProgress, kCloseTrackSeconds * config_.timeScale,
                     immediate);
        return Good();
    }
    if (disc.finalized) {
        return Fail(Sense::kSequenceError);
    }
    const int session = disc.OpenSessionNumber();
    if (!disc.CloseSession(settings.multiSession == 3, settings.sessionFormat)) {
        return Fail(Sense::kSequenceError); // an empty session cannot be closed
    }
    if (Reply saved = Persist(); saved.status != 0) {
        return saved;
    }
    RunOperation(Sense::kOperationInProgress,
                 SectorSeconds(DiscModel::kLeadInLength + LeadOutLength(session)), immediate);
    return Good();
}

// --- BLANK, SEND OPC INFORMATION -----------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::Blank(const Command& command) {
    DiscModel& disc = *disc_;
    const bool immediate = (command.cdb[1] & 0x10u) != 0;
    const std::uint8_t type = command.cdb[1] & 0x07u;
    if (type > 1) {
        return BadField(1); // the whole disc, or its table of contents and PMA
    }
    const bool blankable = disc.medium == MediumKind::CdRw || disc.medium == MediumKind::DvdRw ||
                           disc.medium == MediumKind::DvdRwRo;
    if (!blankable) {
        return Fail(Sense::kIncompatibleMedium);
    }
    double seconds = 0;
    if (disc.IsCd()) {
        const std::int64_t area =
            type == 0 ? std::int64_t{disc.capacity} + DiscModel::kPregap : DiscModel::kPregap;
        seconds = SectorSeconds(area + DiscModel::kLeadInLength + DiscModel::kFirstLeadOutLength);
    } else {
        // A minimal blank rewrites the lead-in and the first blocks; a full one the whole disc.
        seconds = BlockSeconds(type == 0 ? disc.capacity : 2 * DiscModel::kDvdMinusFirstBorder);
        disc.medium = MediumKind::DvdRw; // blanking ends restricted overwrite
    }
    disc.Erase();
    testNext_.reset();
    raw_.reset();
    bufferLevel_ = 0;
    if (!store_.Clear()) {
        return Fail(Sense::kWriteError);
    }
    if (Reply saved = Persist(); saved.status != 0) {
        return saved;
    }
    RunOperation(Sense::kOperationInProgress, seconds, immediate);
    return Good();
}

EmulatedRecorder::Reply EmulatedRecorder::SendOpcInformation(const Command& command) {
    const std::size_t length = Get16(command.cdb, 7);
    if (command.Out().size() < length) {
        return Fail(Sense::kParameterLength);
    }
    if ((command.cdb[1] & 0x01u) != 0) {
        Pause(kOpcSeconds * config_.timeScale);
    }
    return Good(length);
}

} // namespace DrvLib::Emulated
