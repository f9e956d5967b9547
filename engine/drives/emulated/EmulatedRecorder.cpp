#include "drives/emulated/EmulatedRecorder.h"

#include "drives/emulated/CdSectors.h"
#include "drives/emulated/ContentDisc.h"
#include "drives/emulated/DiscStateFile.h"
#include "drives/emulated/MmcBytes.h"
#include "drives/emulated/RecorderSense.h"
#include "foundation/FileFunctions.h"

#include <algorithm>
#include <bit>

namespace DrvLib::Emulated {

namespace {

// What a command needs of the drive.
constexpr std::uint8_t kNeedsMedium = 0x01; // answers "no medium" without one
constexpr std::uint8_t kDuringWork = 0x02;  // answered while a background operation runs
constexpr std::uint8_t kWrites = 0x04;      // refused on a write-protected disc

constexpr std::uint8_t kStatusGood = 0x00;
constexpr std::uint8_t kStatusCheck = 0x02;
constexpr std::uint8_t kStatusBusy = 0x08;

constexpr std::size_t kChunkSectors = 64;

// Write speeds in KB/s, the fastest first: CD (1x is 176.4), DVD (1x 1385) and BD (1x 4495.5).
constexpr std::array<std::uint32_t, 8> kCdSpeeds = {8467, 7056, 5645, 4234, 2822, 1764, 1411, 706};
constexpr std::array<std::uint32_t, 6> kDvdSpeeds = {22160, 16620, 11080, 5540, 2770, 1385};
constexpr std::array<std::uint32_t, 4> kBdSpeeds = {26973, 17982, 8991, 4496};

std::span<const std::uint32_t> SpeedsOf(MediumFamily family) {
    switch (family) {
        case MediumFamily::Dvd:
            return kDvdSpeeds;
        case MediumFamily::Bd:
            return kBdSpeeds;
        default:
            return kCdSpeeds;
    }
}

} // namespace

struct EmulatedRecorder::CommandEntry {
    std::uint8_t opcode;
    std::uint8_t length;
    // The bits each CDB byte may carry; byte 0 and the control byte are checked apart.
    std::array<std::uint8_t, 12> allowed;
    Reply (EmulatedRecorder::*handler)(const Command&);
    std::uint8_t flags;
};

namespace {
constexpr std::uint8_t F = 0xFF;
} // namespace

const EmulatedRecorder::CommandEntry* EmulatedRecorder::FindCommand(std::uint8_t opcode) {
    using R = EmulatedRecorder;
    static const CommandEntry kCommands[] = {
        {0x00, 6, {0, 0, 0, 0, 0}, &R::TestUnitReady, kNeedsMedium},
        {0x01, 6, {0, 0, 0, 0, 0}, &R::RezeroUnit, 0},
        {0x03, 6, {0, 0x01, 0, 0, F}, &R::RequestSense, kDuringWork},
        {0x04, 6, {0, 0x1F, F, 0, 0}, &R::FormatUnit, kNeedsMedium | kWrites},
        {0x12, 6, {0, 0x01, F, F, F}, &R::Inquiry, kDuringWork},
        {0x1B, 6, {0, 0x01, 0, 0, 0xF3}, &R::StartStopUnit, 0},
        {0x1E, 6, {0, 0, 0, 0, 0x03}, &R::PreventAllowRemoval, kDuringWork},
        {0x23, 10, {0, 0, 0, 0, 0, 0, 0, F, F}, &R::ReadFormatCapacities, 0},
        {0x25, 10, {0, 0, F, F, F, F, 0, 0, 0x01}, &R::ReadCapacity, kNeedsMedium},
        {0x28, 10, {0, 0x18, F, F, F, F, 0, F, F}, &R::Read10, kNeedsMedium},
        {0x2A, 10, {0, 0x18, F, F, F, F, 0, F, F}, &R::Write, kNeedsMedium | kWrites},
        {0x35, 10, {0, 0x06, F, F, F, F, 0, F, F}, &R::SynchronizeCache, kNeedsMedium},
        {0x42, 10, {0, 0x02, 0x40, F, 0, 0, F, F, F}, &R::ReadSubChannel, kNeedsMedium},
        {0x43, 10, {0, 0x02, 0x0F, 0, 0, 0, F, F, F}, &R::ReadToc, kNeedsMedium},
        {0x46, 10, {0, 0x03, F, F, 0, 0, 0, F, F}, &R::GetConfiguration, kDuringWork},
        {0x51, 10, {0, 0x07, 0, 0, 0, 0, 0, F, F}, &R::ReadDiscInformation, kNeedsMedium},
        {0x52, 10, {0, 0x07, F, F, F, F, 0, F, F}, &R::ReadTrackInformation, kNeedsMedium},
        {0x53, 10, {0, 0x01, F, F, F, F, F, F, F}, &R::ReserveTrack, kNeedsMedium | kWrites},
        {0x54, 10, {0, 0x01, 0, 0, 0, 0, 0, F, F}, &R::SendOpcInformation, kNeedsMedium | kWrites},
        {0x55, 10, {0, 0x11, 0, 0, 0, 0, 0, F, F}, &R::ModeSelect, 0},
        {0x5A, 10, {0, 0x18, F, F, 0, 0, 0, F, F}, &R::ModeSense, kDuringWork},
        {0x5B,
         10,
         {0, 0x01, 0x07, 0, F, F, 0, 0, 0},
         &R::CloseTrackSession,
         kNeedsMedium | kWrites},
        {0x5C, 10, {0, 0x01, 0, 0, 0, 0, 0, F, F}, &R::ReadBufferCapacity, kDuringWork},
        {0x5D, 10, {0, 0, 0, 0, 0, 0, F, F, F}, &R::SendCueSheet, kNeedsMedium | kWrites},
        {0xA1, 12, {0, 0x17, F, F, F, F, 0, 0, 0, 0, 0}, &R::Blank, kNeedsMedium | kWrites},
        {0xA3, 12, {0, 0, 0, 0, 0, 0, 0, F, F, F, F}, &R::SendKey, 0},
        {0xA4, 12, {0, 0, F, F, F, F, 0, F, F, F, F}, &R::ReportKey, kDuringWork},
        {0xAA, 12, {0, 0x18, F, F, F, F, F, F, F, F, 0x80}, &R::Write, kNeedsMedium | kWrites},
        {0xAC, 12, {0, 0x1F, F, F, F, F, 0, 0, F, F, F}, &R::GetPerformance, kNeedsMedium},
        {0xAD, 12, {0, 0x0F, F, F, F, F, F, F, F, F, 0xC0}, &R::ReadDiscStructure, kNeedsMedium},
        {0xB6, 12, {0, 0, 0, 0, 0, 0, 0, 0, F, F, F}, &R::SetStreaming, 0},
        {0xBB, 12, {0, 0x03, F, F, F, F, 0, 0, 0, 0, 0}, &R::SetCdSpeed, 0},
        {0xBE, 12, {0, 0x1E, F, F, F, F, F, F, F, 0xFE, 0x07}, &R::ReadCd, kNeedsMedium},
    };
    for (const CommandEntry& entry : kCommands) {
        if (entry.opcode == opcode) {
            return &entry;
        }
    }
    return nullptr;
}

EmulatedRecorder::EmulatedRecorder(EmulatedDriveConfig config)
    : config_(std::move(config)), faults_(config_.faults), bufferTime_(Clock::now()) {
    InitSpeeds(TraitsOf(config_.medium).family);
    scratch_.resize(kChunkSectors * kCdSlotSize);
}

bool EmulatedRecorder::OpenLog(std::string& error) {
    return config_.log.empty() || log_.Open(config_.log, error);
}

EmulatedRecorder::~EmulatedRecorder() {
    if (disc_ && dirty_) {
        SaveDisc();
    }
}

// --- Handles and the disc's files ---------------------------------------------------------

bool EmulatedRecorder::Attach(std::string& error) {
    std::lock_guard lock(mutex_);
    if (handles_ == 0 && !LoadDisc(error)) {
        return false;
    }
    ++handles_;
    return true;
}

void EmulatedRecorder::Detach() {
    std::lock_guard lock(mutex_);
    if (handles_ == 0 || --handles_ > 0) {
        return;
    }
    // A background operation that is still running ends here: its effect is already recorded.
    operation_.reset();
    testNext_.reset();
    raw_.reset(); // an unfinished raw session is lost with the handle
    bufferLevel_ = 0;
    if (disc_) {
        UpdateBackgroundFormat();
        if (disc_->format.background == 2) {
            disc_->format.background = 1; // the drive stops formatting
        }
        SaveDisc();
        disc_.reset();
    }
    layout_.reset();
    store_.Close();
}

bool EmulatedRecorder::LoadDisc(std::string& error) {
    if (config_.medium == MediumKind::None) {
        return true;
    }
    DiscModel disc;
    std::string dataName;
    std::error_code ec;
    const bool exists = std::filesystem::exists(config_.state, ec);
    if (exists) {
        if (!LoadDiscState(config_.state, disc, dataName, error)) {
            return false;
        }
    } else {
        const MediumTraits& traits = TraitsOf(config_.medium);
        disc = DiscModel::Blank(config_.medium,
                                config_.capacity != 0 ? config_.capacity : traits.capacity);
        dataName = config_.state.filename().string() + ".data";
    }
    const std::filesystem::path dataPath = config_.state.parent_path() / dataName;
    if (!store_.Open(dataPath, SlotSizeOf(disc.medium), FirstSlotOf(disc.medium), error)) {
        return false;
    }
    if (!exists) {
        if (!store_.Clear()) {
            error = "cannot empty " + dataPath.string();
        } else if (!config_.content.empty()) {
            BuildDiscFromImage(config_.content, config_.medium, config_.capacity, disc, store_,
                               error);
        }
        if (!error.empty() || !SaveDiscState(config_.state, disc, dataName, error)) {
            store_.Close();
            return false;
        }
    }
    if (disc.Traits().family != speedFamily_) {
        InitSpeeds(disc.Traits().family);
    }
    disc_ = std::move(disc);
    layout_.reset();
    dataName_ = dataName;
    dirty_ = false;
    return true;
}

bool EmulatedRecorder::SaveDisc() {
    std::string error;
    if (!SaveDiscState(config_.state, *disc_, dataName_, error)) {
        return false;
    }
    dirty_ = false;
    return true;
}

EmulatedRecorder::Reply EmulatedRecorder::Persist() {
    return SaveDisc() ? Good() : Fail(Sense::kWriteError);
}

void EmulatedRecorder::RemoveMedium() {
    trayOpen_ = true;
    operation_.reset();
    testNext_.reset();
    raw_.reset();
    bufferLevel_ = 0;
    if (disc_ && dirty_) {
        SaveDisc();
    }
}

// --- Replies ------------------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::Good(std::size_t transferred) {
    Reply reply;
    reply.transferred = transferred;
    return reply;
}

EmulatedRecorder::Reply EmulatedRecorder::Fail(SenseCode sense) {
    Reply reply;
    reply.status = kStatusCheck;
    reply.sense = sense;
    return reply;
}

EmulatedRecorder::Reply EmulatedRecorder::BadField(std::size_t cdbByte) {
    Reply reply = Fail(Sense::kInvalidField);
    reply.field = static_cast<std::uint16_t>(cdbByte);
    return reply;
}

EmulatedRecorder::Reply EmulatedRecorder::BadWriteAddress(std::int32_t lba) {
    Reply reply = Fail(Sense::kInvalidWriteAddress);
    reply.information = static_cast<std::uint32_t>(lba);
    return reply;
}

EmulatedRecorder::Reply EmulatedRecorder::BadParameter(std::size_t dataByte) {
    Reply reply = Fail(Sense::kInvalidParameter);
    reply.field = static_cast<std::uint16_t>(std::min<std::size_t>(dataByte, 0xFFFF));
    reply.fieldInCdb = false;
    return reply;
}

EmulatedRecorder::Reply EmulatedRecorder::SendData(const Command& command,
                                                   std::span<const std::uint8_t> answer,
                                                   std::size_t allocation) {
    const std::span<std::uint8_t> in = command.In();
    const std::size_t n = std::min({answer.size(), allocation, in.size()});
    std::copy_n(answer.begin(), n, in.begin());
    return Good(n);
}

TransportResult EmulatedRecorder::ToResult(const Reply& reply, std::size_t bufferSize) {
    TransportResult result;
    result.transportOk = true;
    result.scsiStatus = reply.status;
    result.residual =
        static_cast<std::uint32_t>(bufferSize - std::min(reply.transferred, bufferSize));
    if (reply.status == kStatusGood) {
        return result;
    }
    // A busy drive gives no sense; the transport's synthetic one says not ready.
    const SenseCode sense = reply.status == kStatusBusy ? Sense::kNotReady : reply.sense;
    SenseBytes bytes{};
    FillSense(bytes, sense, reply.progress, reply.field, reply.fieldInCdb, reply.information);
    std::copy(bytes.begin(), bytes.end(), result.sense.begin());
    result.senseLength = static_cast<std::uint8_t>(bytes.size());
    return result;
}

EmulatedRecorder::Reply EmulatedRecorder::NoMedium() const {
    return Fail(trayOpen_ ? Sense::kNoMediumTrayOpen : Sense::kNoMediumTrayClosed);
}

// --- One command --------------------------------------------------------------------------

TransportResult EmulatedRecorder::Execute(std::span<const std::uint8_t> cdb,
                                          std::span<std::uint8_t> buffer, DataDirection direction) {
    std::lock_guard lock(mutex_);
    Command command{cdb, buffer, direction};
    if (direction == DataDirection::None) {
        command.buffer = {};
    }
    const Reply reply = Dispatch(command);
    const TransportResult result = ToResult(reply, command.buffer.size());
    log_.Append(config_.letter, cdb, direction, buffer.size(), result);
    return result;
}

EmulatedRecorder::Reply EmulatedRecorder::Dispatch(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    if (cdb.empty() || cdb.size() > 16) {
        return BadField(0);
    }
    const std::uint8_t opcode = cdb[0];
    if (faults_.Remove() && !trayOpen_) {
        RemoveMedium();
    }
    if (faults_.Busy(opcode)) {
        Reply busy;
        busy.status = kStatusBusy;
        return busy;
    }
    const CommandEntry* entry = FindCommand(opcode);
    if (entry == nullptr) {
        return Fail(Sense::kInvalidOpcode);
    }
    if (cdb.size() < entry->length) {
        return BadField(cdb.size() - 1);
    }
    for (std::size_t i = 1; i + 1 < entry->length; ++i) {
        if ((cdb[i] & ~entry->allowed[i]) != 0) {
            return BadField(i);
        }
    }
    // Link and NACA are not supported; vendor bits are ignored.
    if ((cdb[entry->length - 1] & 0x07u) != 0) {
        return BadField(entry->length - 1);
    }
    for (std::size_t i = entry->length; i < cdb.size(); ++i) {
        if (cdb[i] != 0) {
            return BadField(i);
        }
    }
    UpdateOperation();
    if (operation_ && (entry->flags & kDuringWork) == 0) {
        operation_->reported = true;
        Reply reply = Fail(operation_->code);
        reply.progress = static_cast<std::uint16_t>(OperationProgress() * 65535.0);
        return reply;
    }
    if ((entry->flags & kNeedsMedium) != 0) {
        if (!MediumPresent()) {
            return NoMedium();
        }
        if (faults_.NotReady(opcode)) {
            return Fail(Sense::kBecomingReady);
        }
    }
    if ((entry->flags & kWrites) != 0 && faults_.WriteProtected()) {
        return Fail(Sense::kWriteProtected);
    }
    if ((entry->flags & kWrites) != 0 && disc_->IsPressed()) {
        return Fail(Sense::kIncompatibleMedium); // nothing is written to a pressed disc
    }
    if (disc_) {
        UpdateBackgroundFormat();
    }
    return (this->*entry->handler)(command);
}

// --- Time ---------------------------------------------------------------------------------

void EmulatedRecorder::UpdateOperation() {
    if (operation_ && operation_->reported && Clock::now() >= operation_->end) {
        operation_.reset();
    }
}

double EmulatedRecorder::OperationProgress() const {
    const double total = std::chrono::duration<double>(operation_->end - operation_->start).count();
    const double done = std::chrono::duration<double>(Clock::now() - operation_->start).count();
    const double fraction = total > 0 ? done / total : 1.0;
    return std::clamp(fraction, 0.0, 0.99);
}

void EmulatedRecorder::RunOperation(SenseCode code, double seconds, bool immediate) {
    if (!immediate) {
        Pause(seconds);
        return;
    }
    const Clock::time_point now = Clock::now();
    const auto length = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(0.0, seconds)));
    operation_ = Operation{code, now, now + length, false};
}

double EmulatedRecorder::SectorSeconds(std::int64_t sectors) const {
    const double bytesPerSecond = std::max<double>(writeSpeed_, 1) * 1000.0;
    return static_cast<double>(sectors) * kCdSlotSize / bytesPerSecond * config_.timeScale;
}

double EmulatedRecorder::BlockSeconds(std::int64_t blocks) const {
    if (disc_ && disc_->IsCd()) {
        return SectorSeconds(blocks);
    }
    const double bytesPerSecond = std::max<double>(writeSpeed_, 1) * 1000.0;
    return static_cast<double>(blocks) * kBlockSlotSize / bytesPerSecond * config_.timeScale;
}

void EmulatedRecorder::UpdateBackgroundFormat() {
    if (disc_->format.background == 2 && Clock::now() >= backgroundEnd_) {
        disc_->format.background = 3;
        dirty_ = true;
    }
}

void EmulatedRecorder::Pause(double seconds) const {
    if (seconds > 0) {
        MicroSleep(static_cast<std::uint64_t>(seconds * 1e6));
    }
}

double EmulatedRecorder::DrainRate() const {
    if (config_.speed == 0 || config_.timeScale <= 0) {
        return 0; // no limit: the buffer is always empty
    }
    return writeSpeed_ * 1000.0 / config_.timeScale;
}

void EmulatedRecorder::DrainBuffer() {
    const Clock::time_point now = Clock::now();
    const double rate = DrainRate();
    const double elapsed = std::chrono::duration<double>(now - bufferTime_).count();
    bufferLevel_ = rate > 0 ? std::max(0.0, bufferLevel_ - elapsed * rate) : 0.0;
    bufferTime_ = now;
}

void EmulatedRecorder::FillBuffer(std::size_t bytes) {
    DrainBuffer();
    const double rate = DrainRate();
    if (rate <= 0) {
        return;
    }
    const double capacity = config_.bufferKb * 1024.0;
    const double excess = bufferLevel_ + static_cast<double>(bytes) - capacity;
    if (excess > 0) {
        // A full buffer holds the host back until the laser has written enough.
        Pause(excess / rate);
        DrainBuffer();
    }
    bufferLevel_ = std::min(capacity, bufferLevel_ + static_cast<double>(bytes));
}

double EmulatedRecorder::BufferSeconds() {
    DrainBuffer();
    const double rate = DrainRate();
    return rate > 0 ? bufferLevel_ / rate : 0.0;
}

// --- Speeds -------------------------------------------------------------------------------

void EmulatedRecorder::InitSpeeds(MediumFamily family) {
    speedFamily_ = family;
    const std::span<const std::uint32_t> speeds = SpeedsOf(family);
    const std::uint32_t fastest = config_.speed != 0 ? config_.speed : speeds.front();
    writeSpeeds_.assign(1, fastest);
    for (std::uint32_t speed : speeds) {
        if (speed + 2 < fastest) {
            writeSpeeds_.push_back(speed);
        }
    }
    maxReadSpeed_ = speeds.front();
    readSpeed_ = maxReadSpeed_;
    writeSpeed_ = fastest;
}

std::uint32_t EmulatedRecorder::PickWriteSpeed(std::uint32_t requested) const {
    for (std::uint32_t speed : writeSpeeds_) {
        if (speed <= requested + 2) {
            return speed;
        }
    }
    return writeSpeeds_.back();
}

// --- Commands without a medium of their own -----------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::TestUnitReady(const Command&) {
    return Good();
}

EmulatedRecorder::Reply EmulatedRecorder::RezeroUnit(const Command&) {
    return Good();
}

EmulatedRecorder::Reply EmulatedRecorder::RequestSense(const Command& command) {
    if ((command.cdb[1] & 0x01u) != 0) {
        return BadField(1); // descriptor format is not supported
    }
    SenseCode sense = Sense::kNoSense;
    std::optional<std::uint16_t> progress;
    UpdateOperation();
    if (operation_) {
        operation_->reported = true;
        sense = operation_->code;
        progress = static_cast<std::uint16_t>(OperationProgress() * 65535.0);
    } else if (!MediumPresent()) {
        sense = trayOpen_ ? Sense::kNoMediumTrayOpen : Sense::kNoMediumTrayClosed;
    }
    SenseBytes bytes{};
    FillSense(bytes, sense, progress, std::nullopt, true, std::nullopt);
    return SendData(command, bytes, command.cdb[4]);
}

EmulatedRecorder::Reply EmulatedRecorder::StartStopUnit(const Command& command) {
    const std::uint8_t flags = command.cdb[4];
    if ((flags & 0xF0u) != 0) {
        return BadField(4); // power conditions are not emulated
    }
    const bool loadEject = (flags & 0x02u) != 0;
    const bool start = (flags & 0x01u) != 0;
    if (!loadEject) {
        return Good();
    }
    if (!start) {
        if (locked_) {
            return Fail(Sense::kRemovalPrevented);
        }
        RemoveMedium();
        return Good();
    }
    trayOpen_ = false;
    return Good();
}

EmulatedRecorder::Reply EmulatedRecorder::PreventAllowRemoval(const Command& command) {
    const std::uint8_t prevent = command.cdb[4] & 0x03u;
    if (prevent > 1) {
        return BadField(4); // persistent prevention is not emulated
    }
    locked_ = prevent == 1;
    return Good();
}

EmulatedRecorder::Reply EmulatedRecorder::SendKey(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    const std::uint8_t format = cdb[10] & 0x3Fu;
    if (cdb[7] != 0) {
        return BadField(7);
    }
    if (format == 0x3F) {
        return Good(); // invalidating an authentication grant: there is none
    }
    if (format != 0x06) {
        return BadField(10);
    }
    const std::size_t length = Get16(cdb, 8);
    const std::span<const std::uint8_t> data = command.Out();
    if (length != 8) {
        return BadField(8);
    }
    if (data.size() < length) {
        return Fail(Sense::kParameterLength);
    }
    const std::uint8_t mask = data[4];
    // Exactly one region left playable.
    if (std::popcount(static_cast<std::uint8_t>(~mask)) != 1) {
        return BadParameter(4);
    }
    if (regionChangesLeft_ == 0) {
        return Fail(Sense::kRegionPermanent);
    }
    regionMask_ = mask;
    --regionChangesLeft_;
    Reply reply = Good();
    reply.transferred = length;
    return reply;
}

EmulatedRecorder::Reply EmulatedRecorder::ReportKey(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    const std::uint8_t format = cdb[10] & 0x3Fu;
    if (cdb[7] != 0) {
        return BadField(7);
    }
    if (format != 0x08) {
        return BadField(10); // only the region state: the recorder plays no protected discs
    }
    std::array<std::uint8_t, 8> answer{};
    Put16(answer, 0, 6);
    const std::uint8_t type = regionMask_ == 0xFF ? 0 : regionChangesLeft_ == 0 ? 3 : 1;
    answer[4] = static_cast<std::uint8_t>(type << 6 | 4u << 3 | regionChangesLeft_);
    answer[5] = regionMask_;
    answer[6] = 0x01; // region playback control phase II
    return SendData(command, answer, Get16(cdb, 8));
}

} // namespace DrvLib::Emulated
