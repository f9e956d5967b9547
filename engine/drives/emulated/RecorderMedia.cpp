// How the emulated recorder writes and formats DVD and BD media: blocks in sequence and at
// random, reserved tracks, the close functions, FORMAT UNIT, READ FORMAT CAPACITIES and READ
// DISC STRUCTURE.
#include "drives/emulated/DiscStateFile.h"
#include "drives/emulated/EmulatedRecorder.h"
#include "drives/emulated/MmcBytes.h"
#include "drives/emulated/RecorderSense.h"

#include <algorithm>

namespace DrvLib::Emulated {
namespace {

constexpr std::uint8_t kWriteDiscAtOnce = 2;
constexpr std::uint8_t kFormatFull = 0x00;
constexpr std::uint8_t kFormatQuickGrow = 0x13;
constexpr std::uint8_t kFormatQuick = 0x15;
constexpr std::uint8_t kFormatPlusRw = 0x26;
constexpr std::uint8_t kDescriptorUnformatted = 1;
constexpr std::uint8_t kDescriptorFormatted = 2;
constexpr std::uint8_t kDescriptorNoMedium = 3;
constexpr std::size_t kFormatListSize = 12;
constexpr std::size_t kDvdPhysicalSize = 2048;
constexpr std::size_t kBdDiscInformationSize = 4096;
constexpr std::size_t kBdDiscInformationUnit = 112;
constexpr std::uint32_t kDvdFirstSector = 0x030000;

// Nominal lengths of the drive's own work, in seconds before the time scale.
constexpr double kCloseTrackSeconds = 0.5;
constexpr double kCloseSessionSeconds = 2;
constexpr double kQuickFormatSeconds = 20;

bool IsMinus(MediumKind kind) {
    return kind == MediumKind::DvdR || kind == MediumKind::DvdRw;
}

// The close functions a medium takes: 0 stops a background format, 1 closes a track, 2 a
// session, 5 and 6 finalize.
bool TakesCloseFunction(const DiscModel& disc, std::uint8_t function) {
    switch (disc.medium) {
        case MediumKind::DvdR:
        case MediumKind::DvdRw:
            return function == 1 || function == 2;
        case MediumKind::DvdPlusR:
        case MediumKind::DvdPlusRDl:
            return function == 1 || function == 2 || function == 5 || function == 6;
        case MediumKind::BdR:
            return !disc.IsRandom() && (function == 1 || function == 2 || function == 6);
        case MediumKind::DvdPlusRw:
            return function == 0 || function == 2;
        case MediumKind::DvdRwRo:
            return function == 2;
        default:
            return false;
    }
}

// Recording layers: the kind's own, or two for a disc larger than one layer holds.
std::uint8_t LayersOf(const DiscModel& disc) {
    const MediumFamily family = disc.Traits().family;
    const std::int32_t oneLayer =
        TraitsOf(family == MediumFamily::Bd ? MediumKind::BdR : MediumKind::DvdR).capacity;
    return std::max<std::uint8_t>(disc.Traits().layers, disc.capacity > oneLayer ? 2 : 1);
}

// The layer type bits of the disc structures: embossed, recordable or rewritable.
std::uint8_t LayerType(const DiscModel& disc) {
    if (disc.IsPressed()) {
        return 0x01;
    }
    return disc.Traits().erasable ? 0x04 : 0x02;
}

} // namespace

// --- Reading blocks -----------------------------------------------------------------------

std::int32_t EmulatedRecorder::ReadableBlocks(std::int32_t lba, std::int32_t count) const {
    const DiscModel& disc = *disc_;
    if (lba < 0) {
        return 0;
    }
    if (disc.IsRandom()) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::int64_t{disc.RandomReadEnd()} - lba, 0, count));
    }
    // Closed tracks read whole (padding as zeros), open ones as far as they are written.
    std::int32_t n = 0;
    while (n < count) {
        const std::int32_t at = lba + n;
        const TrackRecord* track = disc.TrackSpanning(at);
        const std::int32_t end =
            track == nullptr ? at : (track->open ? track->RecordedEnd() : track->End());
        if (at >= end) {
            break;
        }
        n += std::min(count - n, end - at);
    }
    return n;
}

EmulatedRecorder::Reply EmulatedRecorder::UnreadableBlock(std::int32_t lba) const {
    Reply reply = Fail(Sense::kLbaOutOfRange);
    reply.information = static_cast<std::uint32_t>(lba);
    return reply;
}

// --- WRITE --------------------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::StoreBlocks(std::int32_t lba, std::int32_t count,
                                                      std::span<const std::uint8_t> data) {
    const std::size_t bytes = static_cast<std::size_t>(count) * kBlockSlotSize;
    if (!store_.WriteKeepingSparse(lba, data.first(bytes))) {
        Reply reply = Fail(Sense::kWriteError);
        reply.information = static_cast<std::uint32_t>(lba);
        return reply;
    }
    dirty_ = true;
    return Good(bytes);
}

EmulatedRecorder::Reply EmulatedRecorder::WriteRandomBlocks(std::int32_t lba, std::int32_t count,
                                                            const Command& command) {
    DiscModel& disc = *disc_;
    const std::size_t bytes = static_cast<std::size_t>(count) * kBlockSlotSize;
    const std::span<const std::uint8_t> data = command.Out();
    const std::size_t countField = command.cdb[0] == 0xAA ? 6 : 7;
    if (data.size() < bytes) {
        return BadField(countField);
    }
    if (!disc.format.formatted) {
        return Fail(Sense::kMediumNotFormatted);
    }
    if (disc.medium == MediumKind::DvdRwRo) {
        // Restricted overwrite writes whole ECC blocks, and grows the written area only at its
        // end.
        if (lba < 0 || lba % disc.Blocking() != 0 || lba > disc.format.written) {
            return BadWriteAddress(lba);
        }
        if (count % disc.Blocking() != 0) {
            return BadField(countField);
        }
    }
    if (lba < 0 || std::int64_t{lba} + count > disc.RandomWriteEnd()) {
        return UnreadableBlock(lba);
    }
    if (faults_.WriteError(lba, static_cast<std::uint32_t>(count))) {
        Reply reply = Fail(Sense::kWriteError);
        reply.information = static_cast<std::uint32_t>(lba);
        return reply;
    }
    FillBuffer(bytes);
    Reply stored = StoreBlocks(lba, count, data);
    if (stored.status == 0) {
        disc.format.written = std::max(disc.format.written, lba + count);
    }
    return stored;
}

EmulatedRecorder::Reply EmulatedRecorder::WriteSequentialBlocks(std::int32_t lba,
                                                                std::int32_t count,
                                                                const Command& command) {
    DiscModel& disc = *disc_;
    const WriteSettings settings = SettingsOf(disc.writePage);
    const bool minus = IsMinus(disc.medium);
    const bool test = minus && settings.testWrite;
    const bool discAtOnce = minus && settings.writeType == kWriteDiscAtOnce;
    const std::size_t bytes = static_cast<std::size_t>(count) * kBlockSlotSize;
    const std::span<const std::uint8_t> data = command.Out();
    if (data.size() < bytes) {
        return BadField(command.cdb[0] == 0xAA ? 6 : 7);
    }
    TrackRecord* reserved = test ? nullptr : disc.ReservedTrackAt(lba);
    const std::int32_t nwa = test && testNext_ ? *testNext_ : disc.NextWritableAddress();
    // With pseudo-overwrite a BD-R takes new data for recorded blocks too.
    const bool pow =
        disc.medium == MediumKind::BdR && disc.format.formatted && disc.format.bdMode == 0;
    bool overwrite = false;
    if (reserved != nullptr) {
        if (std::int64_t{lba} + count > reserved->start + reserved->size) {
            return UnreadableBlock(reserved->start + reserved->size);
        }
    } else if (lba == nwa) {
        if (discAtOnce && !test) {
            return Fail(Sense::kSequenceError); // disc at once writes its reserved track
        }
        if (std::int64_t{lba} + count > disc.UserCapacity() ||
            (disc.OpenTrack() == nullptr && disc.NextTrackNumber() > disc.MaxTracks())) {
            return UnreadableBlock(lba);
        }
    } else if (pow && std::int64_t{lba} + count <= nwa && ReadableBlocks(lba, count) == count) {
        overwrite = true;
    } else {
        return BadWriteAddress(lba);
    }
    if (faults_.WriteError(lba, static_cast<std::uint32_t>(count))) {
        Reply reply = Fail(Sense::kWriteError);
        reply.information = static_cast<std::uint32_t>(lba);
        return reply;
    }
    FillBuffer(bytes);
    if (test) {
        testNext_ = lba + count; // a test run records nothing
        return Good(bytes);
    }
    if (overwrite) {
        return StoreBlocks(lba, count, data);
    }
    TrackRecord* track = reserved;
    bool structure = false;
    if (track == nullptr) {
        track = disc.OpenTrack();
        if (track == nullptr) {
            track = &disc.OpenNewTrack(minus ? settings.trackMode : 4, 1, 8);
            structure = true;
        }
    }
    Reply stored = StoreBlocks(lba, count, data);
    if (stored.status != 0) {
        if (structure) {
            disc.tracks.pop_back();
        }
        return stored;
    }
    track->recorded += count;
    if (track->reserved && track->recorded >= track->size) {
        track->open = false; // a reserved track is complete once it is full
        structure = true;
    }
    if (structure && Persist().status != 0) {
        return Fail(Sense::kWriteError);
    }
    return stored;
}

// --- RESERVE TRACK ------------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::ReserveTrack(const Command& command) {
    DiscModel& disc = *disc_;
    const std::span<const std::uint8_t> cdb = command.cdb;
    const bool byAddress = (cdb[1] & 0x01u) != 0;
    // The reservation parameter: a size in bytes 5-8, or in bytes 2-5 the address at which the
    // track after the reserved one is to begin.
    for (std::size_t i = byAddress ? 6 : 2; i < (byAddress ? 9u : 5u); ++i) {
        if (cdb[i] != 0) {
            return BadField(i);
        }
    }
    if (disc.IsCd() || disc.IsRandom()) {
        return Fail(Sense::kIncompatibleMedium);
    }
    const WriteSettings settings = SettingsOf(disc.writePage);
    const bool minus = IsMinus(disc.medium);
    if (disc.finalized || disc.OpenTrack() != nullptr ||
        disc.NextTrackNumber() > disc.MaxTracks() ||
        (minus && settings.writeType == kWriteDiscAtOnce && !disc.IsBlank())) {
        return Fail(Sense::kSequenceError);
    }
    const std::int32_t nwa = disc.NextWritableAddress();
    std::int64_t end = 0;
    if (byAddress) {
        const std::uint32_t next = Get32(cdb, 2);
        if (next <= static_cast<std::uint32_t>(nwa) ||
            next % static_cast<std::uint32_t>(disc.Blocking()) != 0) {
            return BadField(2);
        }
        end = next;
    } else {
        const std::uint32_t size = Get32(cdb, 5);
        if (size == 0) {
            return BadField(5);
        }
        const std::int64_t unit = disc.Blocking();
        end = nwa + (std::int64_t{size} + unit - 1) / unit * unit;
    }
    if (end > disc.UserCapacity()) {
        return BadField(byAddress ? 2 : 5); // more than the disc has left
    }
    if (minus && settings.testWrite) {
        return Good(); // a test run reserves nothing
    }
    disc.ReserveTrack(static_cast<std::int32_t>(end - nwa),
                      minus ? settings.trackMode : std::uint8_t{4});
    return Persist();
}

// --- CLOSE TRACK/SESSION, and disc at once ------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::CloseDvd(std::uint8_t function, std::uint16_t number,
                                                   bool immediate) {
    DiscModel& disc = *disc_;
    if (!TakesCloseFunction(disc, function)) {
        return BadField(2);
    }
    bufferLevel_ = 0;
    const bool minus = IsMinus(disc.medium);
    const WriteSettings settings = SettingsOf(disc.writePage);
    double seconds =
        (function == 1 ? kCloseTrackSeconds : kCloseSessionSeconds) * config_.timeScale;
    if (minus && settings.testWrite) {
        testNext_.reset(); // a test run is over: nothing was recorded
        RunOperation(Sense::kOperationInProgress, seconds, immediate);
        return Good();
    }
    if (disc.medium == MediumKind::DvdPlusRw) {
        if (!disc.format.formatted) {
            return Fail(Sense::kSequenceError);
        }
        // 0 stops a background format where it is; 2 completes it, so the disc reads anywhere.
        if (function == 2) {
            disc.format.background = 3;
        } else if (disc.format.background == 2) {
            disc.format.background = 1;
        }
    } else if (disc.medium == MediumKind::DvdRwRo) {
        disc.format.growable = false; // the lead-out follows the written area
    } else if (function == 1) {
        if (number < 1 || number > disc.tracks.size()) {
            return number == disc.NextTrackNumber() ? Good() : BadField(4);
        }
        TrackRecord& track = disc.tracks[number - 1u];
        if (&track == disc.OpenTrack()) {
            disc.CloseOpenTrack();
        } else {
            track.open = false; // a reserved track ends where it was reserved to
        }
    } else if (disc.OpenSessionHasTracks()) {
        const bool nextAllowed = function == 2 && (!minus || settings.multiSession == 3);
        disc.CloseSession(nextAllowed, 0);
        seconds = minus ? BlockSeconds(DiscModel::kDvdMinusFirstBorder) : seconds;
    } else if (function != 2 && !disc.sessions.empty() && !disc.finalized) {
        // Finalizing after the last session was closed.
        disc.finalized = true;
        disc.sessions.back().nextAllowed = false;
    } else {
        return Fail(Sense::kSequenceError); // no track to close a session over
    }
    if (Reply saved = Persist(); saved.status != 0) {
        return saved;
    }
    RunOperation(Sense::kOperationInProgress, seconds, immediate);
    return Good();
}

EmulatedRecorder::Reply EmulatedRecorder::FinishDiscAtOnce() {
    DiscModel& disc = *disc_;
    const WriteSettings settings = SettingsOf(disc.writePage);
    if (!IsMinus(disc.medium) || disc.finalized || settings.writeType != kWriteDiscAtOnce ||
        settings.testWrite || !disc.OpenSessionHasTracks() || disc.OpenTrack() != nullptr) {
        return Good();
    }
    // A reservation takes whole ECC blocks: a track written to within its last one is done,
    // and the drive pads it.
    for (const TrackRecord& track : disc.tracks) {
        if (track.open && track.size - track.recorded >= disc.Blocking()) {
            return Good();
        }
    }
    disc.CloseSession(false, 0); // the drive writes the lead-out
    return Persist();
}

// --- FORMAT UNIT and READ FORMAT CAPACITIES -----------------------------------------------

std::vector<EmulatedRecorder::FormatOffer> EmulatedRecorder::FormatOffers() const {
    std::vector<FormatOffer> offers;
    if (!MediumPresent()) {
        return offers;
    }
    const DiscModel& disc = *disc_;
    const auto capacity = static_cast<std::uint32_t>(disc.capacity);
    const auto spared = static_cast<std::uint32_t>(
        disc.capacity - DiscModel::DefaultSpare(disc.medium, disc.capacity));
    switch (disc.medium) {
        case MediumKind::BdR:
            // Spare areas and the recording mode are chosen once, on the blank disc.
            if (!disc.format.formatted && disc.IsBlank()) {
                offers.push_back({kFormatFull, spared, 0});
            }
            break;
        case MediumKind::BdRe:
        case MediumKind::DvdRam:
            offers.push_back({kFormatFull, spared, 0});
            break;
        case MediumKind::DvdRw:
            offers.push_back({kFormatQuick, capacity, 16});
            break;
        case MediumKind::DvdRwRo:
            offers.push_back({kFormatQuickGrow, capacity, 16});
            offers.push_back({kFormatQuick, capacity, 16});
            break;
        case MediumKind::DvdPlusRw:
            offers.push_back({kFormatPlusRw, capacity, 0});
            break;
        default:
            break;
    }
    return offers;
}

EmulatedRecorder::Reply EmulatedRecorder::ReadFormatCapacities(const Command& command) {
    std::vector<std::uint8_t> answer(12, 0);
    std::uint8_t type = kDescriptorNoMedium;
    std::int64_t blocks = TraitsOf(MediumKind::BdRe).capacity; // the most the drive writes
    if (MediumPresent()) {
        const DiscModel& disc = *disc_;
        if (disc.IsRandom()) {
            type = disc.format.formatted ? kDescriptorFormatted : kDescriptorUnformatted;
            blocks = disc.medium == MediumKind::DvdRwRo || !disc.format.formatted
                         ? disc.UserCapacity()
                         : disc.RandomWriteEnd();
        } else if (disc.finalized || disc.IsPressed()) {
            type = kDescriptorFormatted;
            blocks = std::max(0, disc.RecordedEnd());
        } else {
            type = disc.format.formatted ? kDescriptorFormatted : kDescriptorUnformatted;
            blocks = disc.UserCapacity();
        }
    }
    Put32(answer, 4, static_cast<std::uint32_t>(blocks));
    answer[8] = type;
    Put24(answer, 9, kBlockSlotSize);
    for (const FormatOffer& offer : FormatOffers()) {
        const std::size_t at = answer.size();
        answer.resize(at + 8, 0);
        Put32(answer, at, offer.blocks);
        answer[at + 4] = static_cast<std::uint8_t>(offer.type << 2);
        Put24(answer, at + 5, offer.parameter);
    }
    answer[3] = static_cast<std::uint8_t>(answer.size() - 4);
    return SendData(command, answer, Get16(command.cdb, 7));
}

EmulatedRecorder::Reply EmulatedRecorder::FormatUnit(const Command& command) {
    DiscModel& disc = *disc_;
    const std::span<const std::uint8_t> cdb = command.cdb;
    // A format parameter list (FmtData) with format code 001b is the only kind taken.
    if ((cdb[1] & 0x17u) != 0x11u) {
        return BadField(1);
    }
    const std::span<const std::uint8_t> data = command.Out();
    if (data.size() < kFormatListSize) {
        return Fail(Sense::kParameterLength);
    }
    if (data[0] != 0) {
        return BadParameter(0);
    }
    if ((data[1] & 0x08u) != 0) {
        return BadParameter(1); // no initialization pattern
    }
    const bool immediate = (data[1] & 0x02u) != 0;
    if (Get16(data, 2) != 8) {
        return BadParameter(2);
    }
    const std::uint32_t blocks = Get32(data, 4);
    const std::uint8_t type = data[8] >> 2;
    const std::uint8_t subtype = data[8] & 0x03u;
    const std::uint32_t parameter = Get24(data, 9);
    const std::vector<FormatOffer> offers = FormatOffers();
    const auto offer = std::find_if(offers.begin(), offers.end(),
                                    [&](const FormatOffer& o) { return o.type == type; });
    if (offer == offers.end()) {
        return BadParameter(8); // not a format this medium takes now
    }
    // The subtype chooses the BD-R recording mode: 0 SRM+POW, 1 SRM-POW, 2 RRM.
    const std::uint8_t subtypes = disc.medium == MediumKind::BdR && type == kFormatFull ? 2 : 0;
    if (subtype > subtypes) {
        return BadParameter(8);
    }
    const bool anyBlocks = type == kFormatQuick || type == kFormatQuickGrow;
    if (anyBlocks ? blocks > offer->blocks
                  : blocks != 0 && blocks != offer->blocks &&
                        !(type == kFormatPlusRw && blocks == 0xFFFFFFFFu)) {
        return BadParameter(4);
    }
    if (parameter != 0 && !(anyBlocks && parameter == 16)) {
        return BadParameter(9);
    }

    FormatState& format = disc.format;
    const double seconds = kQuickFormatSeconds * config_.timeScale;
    bool clear = true;
    switch (type) {
        case kFormatFull:
            format.formatted = true;
            format.spare = DiscModel::DefaultSpare(disc.medium, disc.capacity);
            format.bdMode = disc.medium == MediumKind::BdR ? subtype : 0;
            format.written = 0;
            clear = disc.medium != MediumKind::BdR;
            break;
        case kFormatQuickGrow:
            format.growable = true; // the last session may grow again
            clear = false;
            break;
        case kFormatQuick:
            disc.medium = MediumKind::DvdRwRo;
            disc.Erase();
            format.formatted = true;
            format.growable = true;
            break;
        default: // DVD+RW: formatting goes on in the background while the disc is used
            format = FormatState();
            format.formatted = true;
            format.background = 2;
            backgroundEnd_ =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(BlockSeconds(disc.capacity)));
            break;
    }
    faults_.Formatted();
    testNext_.reset();
    if (clear && !store_.Clear()) {
        return Fail(Sense::kWriteError);
    }
    Reply saved = Persist();
    if (saved.status != 0) {
        return saved;
    }
    if (type != kFormatPlusRw) {
        RunOperation(Sense::kFormatInProgress, seconds, immediate);
    }
    return Good(kFormatListSize);
}

// --- READ DISC STRUCTURE ------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::ReadDiscStructure(const Command& command) {
    const DiscModel& disc = *disc_;
    const std::span<const std::uint8_t> cdb = command.cdb;
    const std::uint8_t mediaType = cdb[1] & 0x0Fu;
    const std::uint8_t layer = cdb[6];
    const std::uint8_t format = cdb[7];
    const MediumFamily family = disc.Traits().family;
    if (mediaType > 1) {
        return BadField(1);
    }
    if (family != (mediaType == 0 ? MediumFamily::Dvd : MediumFamily::Bd)) {
        return Fail(Sense::kCannotReadFormat);
    }
    const std::uint8_t layers = LayersOf(disc);
    std::vector<std::uint8_t> answer(4, 0);
    const auto structure = [&](std::size_t size) {
        answer.resize(4 + size, 0);
        return std::span<std::uint8_t>(answer).subspan(4);
    };
    if (format == 0xFF) {
        // The structures this drive reads, with their lengths.
        const std::vector<std::pair<std::uint8_t, std::size_t>> list =
            mediaType == 0
                ? std::vector<std::pair<std::uint8_t, std::size_t>>{{0x00, kDvdPhysicalSize}}
                : std::vector<std::pair<std::uint8_t, std::size_t>>{{0x00, kBdDiscInformationSize},
                                                                    {0x0A, 12}};
        for (const auto& [code, size] : list) {
            answer.insert(answer.end(), {code, 0x40, static_cast<std::uint8_t>(size >> 8),
                                         static_cast<std::uint8_t>(size)});
        }
    } else if (format == 0x00 && layer >= layers) {
        return BadField(6);
    } else if (format == 0x00 && mediaType == 0) {
        // Physical format information of the layer.
        const std::span<std::uint8_t> s = structure(kDvdPhysicalSize);
        const std::uint32_t layerZero =
            layers == 1 ? static_cast<std::uint32_t>(disc.capacity)
                        : static_cast<std::uint32_t>(RoundUp(disc.capacity / 2, 16));
        s[0] = static_cast<std::uint8_t>(disc.Traits().bookType << 4 | 0x01);
        s[1] = 0x02; // 120 mm, 10.08 Mbit/s
        s[2] = static_cast<std::uint8_t>((layers - 1) << 5 | LayerType(disc));
        Put32(s, 4, kDvdFirstSector);
        Put32(s, 8, kDvdFirstSector + static_cast<std::uint32_t>(disc.capacity) - 1);
        Put32(s, 12, layers == 1 ? 0 : kDvdFirstSector + layerZero - 1);
    } else if (format == 0x00) {
        // The disc information: one unit per layer.
        const std::span<std::uint8_t> s = structure(kBdDiscInformationSize);
        std::string maker = config_.vendor.substr(0, 6);
        maker.resize(6, ' ');
        for (std::uint8_t l = 0; l < layers; ++l) {
            const std::span<std::uint8_t> unit = s.subspan(l * kBdDiscInformationUnit);
            unit[0] = 'D';
            unit[1] = 'I';
            unit[2] = 0x01;
            unit[3] = l;
            unit[4] = layers;
            std::copy(disc.Traits().discType.begin(), disc.Traits().discType.end(),
                      unit.begin() + 8);
            unit[11] = 0x01; // 120 mm, class 0, version 1
            unit[12] = static_cast<std::uint8_t>(layers << 4 | LayerType(disc));
            std::copy(maker.begin(), maker.end(), unit.begin() + 100);
            std::copy_n("E01", 3, unit.begin() + 106);
            unit[111] = 0x01;
        }
    } else if (format == 0x0A && mediaType == 1) {
        // Spare area information: free and allocated spare blocks.
        const std::span<std::uint8_t> s = structure(12);
        Put32(s, 4, static_cast<std::uint32_t>(disc.format.spare));
        Put32(s, 8, static_cast<std::uint32_t>(disc.format.spare));
    } else {
        return BadField(7);
    }
    Put16(answer, 0, static_cast<std::uint32_t>(answer.size() - 2));
    return SendData(command, answer, Get16(cdb, 8));
}

} // namespace DrvLib::Emulated
