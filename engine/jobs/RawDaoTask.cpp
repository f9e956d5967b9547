#include "jobs/RawDaoTask.h"

#include "drives/MMDevice.h"
#include "drives/MediumOperations.h"
#include "drives/SectorFraming.h"
#include "drives/SectorScrambler.h"
#include "foundation/Crc16.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "jobs/ProgressAggregator.h"

#include <algorithm>
#include <cstring>

namespace Projects {

namespace {

using DrvLib::MMCCueEntry;

constexpr std::uint8_t kAdrPointers = 5;
constexpr std::uint8_t kEndMarker = 0xAB;
constexpr std::uint8_t kPointFirst = 0xA0;
constexpr std::uint8_t kPointLast = 0xA1;
constexpr std::uint8_t kPointLeadOut = 0xA2;
constexpr std::uint8_t kPointNextArea = 0xB0;
constexpr std::uint8_t kPointFirstLeadIn = 0xC0;
constexpr std::uint8_t kDataControl = 0x04;
constexpr std::uint8_t kUnknownTime = 255;
constexpr std::uint32_t kReadyTimeoutMs = 5000;
constexpr std::uint32_t kFlushMs = 1800000;
constexpr std::int32_t kFinalReadyMs = 240000;
constexpr std::int32_t kFinalReadyPollMs = 5000;
constexpr std::uint8_t kRawWithPW = 3;
constexpr std::int32_t kPregap = 150;
constexpr std::size_t kSubOffset = 2352;
// The last sector of the lead-in clock and the lengths the lead-in entries give.
constexpr MSF kLastLeadInFrame(99, 59, 74);
constexpr MSF kFirstLeadOut(1, 30, 0);
constexpr MSF kLaterLeadOut(0, 30, 0);
constexpr MSF kLeadInLength(1, 0, 0);
constexpr std::int32_t kLeadInFrames = 4500;
// The first session's lead-in lies in the 90s of the clock.
constexpr std::uint8_t kLeadInMinute = 90;

constexpr std::uint32_t kPartSizes[5][7] = {
    {0, 0, 2352, 0, 16, 96, 96},    {16, 0, 2048, 288, 16, 96, 96}, {16, 0, 2336, 0, 16, 96, 96},
    {16, 8, 2048, 280, 16, 96, 96}, {16, 8, 2324, 4, 16, 96, 96},
};

struct FormParts {
    std::uint8_t form;
    std::uint8_t source;
    std::uint8_t regenerated;
};
constexpr FormParts kFormParts[] = {
    {0x00, 4, 0},   {0x10, 4, 0},  {0x30, 4, 0},  {0x11, 13, 9},  {0x12, 4, 4},
    {0x13, 13, 13}, {0x20, 14, 8}, {0x21, 15, 9}, {0x22, 14, 12}, {0x23, 15, 13},
    {0x31, 5, 1},   {0x32, 4, 4},  {0x33, 5, 5},
};

void PutBcdTime(std::uint8_t* at, MSF time) {
    time.ToBcd();
    at[0] = time.minute;
    at[1] = time.second;
    at[2] = time.frame;
}

QRecord TocRecord(std::uint8_t control, std::uint8_t adr, std::uint8_t point) {
    QRecord q{};
    q[0] = static_cast<std::uint8_t>(control << 4 | adr);
    q[2] = point;
    return q;
}

// The control nibble of a track as its Q channel carries it: the entry's own, with the data bit
// as its data form says, so that data tracks are never marked as audio or audio as data.
std::uint8_t TrackControl(const MMCCueEntry& entry) {
    const std::uint8_t ctl = entry.Ctl();
    return static_cast<std::uint8_t>((entry.dataForm & 0x30u) != 0 ? ctl | kDataControl
                                                                   : ctl & ~kDataControl);
}

// The bytes of a source sector of the entry (both forms of mode 2 have the same sizes).
std::uint32_t SourceSectorBytes(const RawCueEntry& raw) {
    const std::uint8_t form = raw.entry.dataForm & 0x30u;
    const SectorKind kind = form == 0x10   ? SectorKind::Mode1
                            : form == 0x20 ? SectorKind::Mode2Form1
                            : form == 0x30 ? SectorKind::Mode2Formless
                                           : SectorKind::Audio;
    return SectorPartsBytes(kind, raw.sourceParts);
}

std::int32_t PositiveModulo(std::int32_t value, std::int32_t modulus) {
    return ((value % modulus) + modulus) % modulus;
}

std::uint8_t Digit(char16_t c) {
    return static_cast<std::uint8_t>(c >= u'0' && c <= u'9' ? c - u'0' : 0);
}

KString TextOf(const std::uint8_t* bytes, std::size_t count) {
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(static_cast<char16_t>(bytes[i]));
    }
    return KString(text);
}

} // namespace

std::uint32_t SectorPartSize(SectorKind kind, unsigned part) {
    return part < 7 ? kPartSizes[static_cast<std::size_t>(kind)][part] : 0;
}

std::uint32_t SectorPartsBytes(SectorKind kind, std::uint32_t parts) {
    std::uint32_t bytes = 0;
    for (unsigned part = 0; part < 7; ++part) {
        if ((parts >> part & 1u) != 0) {
            bytes += SectorPartSize(kind, part);
        }
    }
    return bytes;
}

RawCueEntry RawCueEntry::FromCueEntry(const MMCCueEntry& entry) {
    RawCueEntry raw;
    raw.entry = entry;
    if (!entry.IsAdr1()) {
        return raw;
    }
    for (const FormParts& parts : kFormParts) {
        if (parts.form == entry.DataFormOnly()) {
            raw.sourceParts = parts.source;
            raw.regeneratedParts = parts.regenerated;
        }
    }
    if (entry.SubChannelForm() != 0) {
        raw.sourceParts |= SectorPart::kRW;
    }
    return raw;
}

std::uint32_t SectorLayoutConverter::Convert(const std::uint8_t* source, std::uint32_t sourceParts,
                                             std::uint32_t takenParts,
                                             std::uint8_t* destination) const {
    static constexpr std::uint8_t kFormOneSubheader[8] = {0, 0, 0x80, 0, 0, 0, 0x80, 0};
    std::uint8_t* out = destination;
    for (unsigned part = 0; part < 7; ++part) {
        const std::uint32_t bit = 1u << part;
        const std::uint32_t size = SectorPartSize(kind_, part);
        if ((destination_ & bit) != 0) {
            if ((takenParts & bit) != 0) {
                std::memcpy(out, source, size);
            } else if (bit == SectorPart::kSubheader && kind_ == SectorKind::Mode2Form1) {
                std::memcpy(out, kFormOneSubheader, size);
            } else {
                std::memset(out, 0, size);
            }
            out += size;
        }
        if ((sourceParts & bit) != 0) {
            source += size;
        }
    }
    return static_cast<std::uint32_t>(out - destination);
}

void SetQCrc(QRecord& q) {
    const auto crc = static_cast<std::uint16_t>(~UpdateCrc16(0, q.data(), 10));
    q[10] = static_cast<std::uint8_t>(crc >> 8);
    q[11] = static_cast<std::uint8_t>(crc);
}

void PutQBits(const std::uint8_t* q, std::uint8_t* subChannel, std::uint8_t keepMask) {
    for (std::size_t i = 0; i < 96; ++i) {
        const std::uint8_t bit = (q[i / 8] >> (7 - i % 8)) & 1u;
        subChannel[i] = static_cast<std::uint8_t>((subChannel[i] & keepMask) | bit << 6);
    }
}

QRecord MakeMcnRecord(const KString& mcn) {
    QRecord q{};
    if (mcn.IsEmpty()) {
        return q;
    }
    const std::u16string_view text = mcn.View();
    if (text.size() != 13 ||
        !std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        throw KException(ERR_SDK_ERROR_GENERAL, KString(u"Catalog number is invalid"));
    }
    q[0] = MMCCueEntry::kAdrCatalog;
    for (std::size_t i = 0; i < 13; ++i) {
        q[1 + i / 2] |= static_cast<std::uint8_t>(Digit(text[i]) << (i % 2 == 0 ? 4 : 0));
    }
    return q;
}

QRecord MakeIsrcRecord(std::uint8_t control, const KString& isrc) {
    QRecord q{};
    const std::u16string_view text = isrc.View();
    if (text.size() != 12) {
        return q;
    }
    q[0] = static_cast<std::uint8_t>(control << 4 | MMCCueEntry::kAdrIsrc);
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const char16_t c = text[i];
        std::uint32_t code = 0;
        if (c >= u'0' && c <= u'9') {
            code = c - u'0';
        } else if (c >= u'A' && c <= u'Z') {
            code = c - 48u;
        }
        packed |= code << (26 - 6 * i);
    }
    q[1] = static_cast<std::uint8_t>(packed >> 24);
    q[2] = static_cast<std::uint8_t>(packed >> 16);
    q[3] = static_cast<std::uint8_t>(packed >> 8);
    q[4] = static_cast<std::uint8_t>(packed);
    for (std::size_t i = 0; i < 7; ++i) {
        q[5 + i / 2] |= static_cast<std::uint8_t>(Digit(text[5 + i]) << (i % 2 == 0 ? 4 : 0));
    }
    return q;
}

// --- Lead-in ----------------------------------------------------------------------------

std::int32_t LeadInBuilder::FrameCount(MSF leadInStart) {
    if (leadInStart.minute <= kLeadInMinute) {
        return kLeadInFrames;
    }
    return MsfToFrames(kLastLeadInFrame) - MsfToFrames(leadInStart) + 1;
}

std::int32_t LeadInBuilder::Build(DrvLib::MMDevice& device, MSF leadInStart,
                                  const RawCueSession& entries, const KString& mcn,
                                  bool anotherSession) {
    const MSF unknown(kUnknownTime, kUnknownTime, kUnknownTime);
    if (leadInStart == unknown) {
        return ERR_SCSI_ERROR_DISK_29;
    }
    if (!DrvLib::GetLastPossibleLeadOut(device, lastLeadOut_)) {
        return DrvLib::GetDeviceErrorCode(device);
    }
    if (lastLeadOut_ == unknown) {
        return ERR_SCSI_ERROR_DISK_29;
    }
    leadInStart_ = leadInStart;

    // The track starts; the lead-out (INDEX 1 of AAh) comes last, the end marker is left out.
    std::vector<const MMCCueEntry*> tracks;
    for (const RawCueEntry& raw : entries) {
        if (raw.entry.IsAdr1() && raw.entry.indexNumber == 1 &&
            raw.entry.trackNumber != kEndMarker) {
            tracks.push_back(&raw.entry);
        }
    }
    if (tracks.size() < 2 || tracks.back()->trackNumber != MMCCueEntry::kLeadOutTrack) {
        return ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE;
    }
    const auto control = TrackControl;
    const MMCCueEntry& first = *tracks.front();
    const MMCCueEntry& last = *tracks[tracks.size() - 2];
    const MMCCueEntry& leadOut = *tracks.back();

    tocEntries_.clear();
    QRecord q = TocRecord(control(first), MMCCueEntry::kAdrPosition, kPointFirst);
    q[7] = ToBcd(first.trackNumber);
    tocEntries_.push_back(q);
    q = TocRecord(control(last), MMCCueEntry::kAdrPosition, kPointLast);
    q[7] = ToBcd(last.trackNumber);
    tocEntries_.push_back(q);
    q = TocRecord(control(last), MMCCueEntry::kAdrPosition, kPointLeadOut);
    PutBcdTime(&q[7], leadOut.GetMsf());
    tocEntries_.push_back(q);
    for (std::size_t t = 0; t + 1 < tracks.size(); ++t) {
        q = TocRecord(control(*tracks[t]), MMCCueEntry::kAdrPosition,
                      ToBcd(tracks[t]->trackNumber));
        PutBcdTime(&q[7], tracks[t]->GetMsf());
        tocEntries_.push_back(q);
    }

    pointerEntries_.clear();
    if (anotherSession) {
        const bool firstSession = leadInStart.minute > kLeadInMinute;
        const MSF nextArea =
            leadOut.GetMsf() + (firstSession ? kFirstLeadOut : kLaterLeadOut) + kLeadInLength;
        q = TocRecord(control(first), kAdrPointers, kPointNextArea);
        PutBcdTime(&q[3], nextArea);
        q[6] = firstSession ? 2 : 1;
        PutBcdTime(&q[7], lastLeadOut_);
        pointerEntries_.push_back(q);
        if (firstSession) {
            q = TocRecord(control(first), kAdrPointers, kPointFirstLeadIn);
            PutBcdTime(&q[7], leadInStart);
            pointerEntries_.push_back(q);
        }
    }
    mcnEntry_ = MakeMcnRecord(mcn);

    const auto frames = static_cast<std::size_t>(FrameCount(leadInStart));
    stream_.assign(frames * sizeof(QRecord), 0);
    std::size_t written = 0;
    MSF t = leadInStart;
    const auto emit = [&](QRecord record, bool timed) {
        if (written == frames) {
            return;
        }
        if (timed) {
            PutBcdTime(&record[3], t);
        } else {
            // The catalogue frame takes its place in the lead-in's clock too.
            record[9] = ToBcd(t.frame);
        }
        SetQCrc(record);
        std::memcpy(stream_.data() + written * sizeof(QRecord), record.data(), record.size());
        ++written;
        ++t;
    };
    const bool hasMcn = mcnEntry_[0] != 0;
    std::size_t toc = 0;
    std::size_t pointer = 0;
    std::size_t groups = 0;
    // emit advances written.
    while (written < frames) {
        for (int i = 0; i < 3; ++i) {
            emit(tocEntries_[toc], true);
        }
        toc = (toc + 1) % tocEntries_.size();
        if (!pointerEntries_.empty()) {
            for (int i = 0; i < 3; ++i) {
                emit(pointerEntries_[pointer], false);
            }
            pointer = (pointer + 1) % pointerEntries_.size();
        }
        if (hasMcn && ++groups % 2 == 0) {
            emit(mcnEntry_, false);
        }
    }
    return ERR_SDK_ERROR_NO;
}

// --- The task ---------------------------------------------------------------------------

RAWDAOTask::RAWDAOTask(std::vector<RawCueSession> sessions, AutoPtr<ICacher> cacher,
                       const WriteOptions* options, CallBacks* hub)
    : DaoTaskBase(std::move(cacher), options, hub), sessions_(std::move(sessions)),
      sectorBuffer_(std::size_t{kPacketSectors} * kBlockBytes) {}

KString RAWDAOTask::GetIsrc(std::size_t session, std::uint8_t track) const {
    const std::vector<KString>& isrc = texts_.at(session).isrc;
    return track < isrc.size() ? isrc[track] : KString();
}

void RAWDAOTask::NormalizeSessions() {
    const auto invalid = [] { throw KException(ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE); };
    std::vector<RawCueSession> normalized;
    texts_.assign(sessions_.size(), SessionTexts());
    for (std::size_t s = 0; s < sessions_.size(); ++s) {
        const RawCueSession& in = sessions_[s];
        SessionTexts& texts = texts_[s];
        RawCueSession out;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const MMCCueEntry& entry = in[i].entry;
            if (entry.IsAdr1()) {
                out.push_back(in[i]);
                continue;
            }
            if (entry.Adr() != MMCCueEntry::kAdrCatalog && !entry.IsIsrc()) {
                continue; // nothing this task writes
            }
            // Catalogue and ISRC entries come in pairs.
            if (i + 1 >= in.size() || in[i + 1].entry.Adr() != entry.Adr()) {
                invalid();
            }
            const MMCCueEntry& second = in[++i].entry;
            if (entry.Adr() == MMCCueEntry::kAdrCatalog) {
                const auto head = entry.GetText7();
                const auto tail = second.GetText7();
                texts.mcn = TextOf(head.data(), head.size()) + TextOf(tail.data(), 6);
            } else {
                const auto head = entry.GetText6();
                const auto tail = second.GetText6();
                if (texts.isrc.size() <= entry.trackNumber) {
                    texts.isrc.resize(std::size_t{entry.trackNumber} + 1);
                }
                texts.isrc[entry.trackNumber] =
                    TextOf(head.data(), head.size()) + TextOf(tail.data(), tail.size());
            }
        }
        // Lead-in, tracks 1 to 99 in rising time, the lead-out.
        if (out.size() < 3 || out.front().entry.trackNumber != 0 ||
            out.back().entry.trackNumber != MMCCueEntry::kLeadOutTrack) {
            invalid();
        }
        for (std::size_t i = 1; i < out.size(); ++i) {
            const MMCCueEntry& entry = out[i].entry;
            const bool track = entry.trackNumber >= 1 && entry.trackNumber <= 99;
            if ((!track && i + 1 < out.size()) || entry.minute >= kLeadInMinute ||
                entry.second > 59 || entry.frame > 74 ||
                (i > 1 && MsfToFrames(entry.GetMsf()) <= MsfToFrames(out[i - 1].entry.GetMsf()))) {
                invalid();
            }
        }
        if (s > 0) {
            const MSF start = normalized.back().back().entry.GetMsf();
            out.front().entry.minute = start.minute;
            out.front().entry.second = start.second;
            out.front().entry.frame = start.frame;
        }
        RawCueEntry end;
        end.entry.Set(0, kEndMarker, 1, 0, 0);
        const MSF endTime = out.back().entry.GetMsf() + (s == 0 ? kFirstLeadOut : kLaterLeadOut);
        end.entry.minute = endTime.minute;
        end.entry.second = endTime.second;
        end.entry.frame = endTime.frame;
        out.push_back(end);
        normalized.push_back(std::move(out));
    }
    if (normalized.empty()) {
        invalid();
    }
    sessions_ = std::move(normalized);
}

bool RAWDAOTask::SetWriteParameters(bool underrunProtection, std::uint8_t sessionFormat) {
    PageFields fields;
    fields.writeType = DrvLib::WriteParametersPage::kRaw;
    fields.underrunProtection = underrunProtection;
    fields.dataBlockType = kRawWithPW;
    fields.sessionFormat = sessionFormat;
    return SendWriteParameters(fields, 0, underrunProtection, 0);
}

void RAWDAOTask::Prepare() {
    NormalizeSessions();
    LogLine(u"Preparing DAO96 task");
    LogDevice();
    Device().TestUnitReady(kReadyTimeoutMs);
    if (!SetWriteParameters(options_.UnderrunProtection, 0)) {
        LogLine(KString(u"Setting the write parameters failed: ") + LastSense());
        ThrowDeviceError();
    }
    try {
        PrepareSteps();
    } catch (...) {
        ResetWriteParameters();
        throw;
    }
}

void RAWDAOTask::PrepareSteps() {
    DrvLib::MMDevice& device = Device();
    if (!device.SetDeviceWriteSpeed(options_.WriteSpeed)) {
        LogLine(KString(u"Error setting write speed: device reported error ") + LastSense());
        ThrowDeviceError();
    }
    MSF location;
    if (!DrvLib::GetLeadInLocation(device, location)) {
        LogLine(KString(u"GetLeadInLocation failed: ") + LastSense());
        ThrowDeviceError();
    }
    if (location == MSF(kUnknownTime, kUnknownTime, kUnknownTime)) {
        LogLine(u"Disc is complete.");
        throw KException(ERR_SCSI_ERROR_DISK_34);
    }
    startLba_ = MsfToFrames(location);
    if (startLba_ > 0) {
        throw KException(ERR_SCSI_ERROR_DISK_35);
    }
    MMCCueEntry& leadIn = sessions_.front().front().entry;
    leadIn.minute = location.minute;
    leadIn.second = location.second;
    leadIn.frame = location.frame;
    absoluteMsf_ = location;
    LogFormat("Starting address: %d", startLba_);
    cacheStartLba_ = leadIn.HasOtherDataForm()
                         ? startLba_
                         : MsfToFrames(sessions_.front()[1].entry.GetMsf()) - kPregap;

    leadInStreams_.assign(sessions_.size(), {});
    mcnEntries_.assign(sessions_.size(), QRecord{});
    for (std::size_t s = 0; s < sessions_.size(); ++s) {
        // The last session stays open for another unless the disc is to be finalised.
        const bool another = s + 1 < sessions_.size() || !options_.Finalize;
        LeadInBuilder builder;
        const std::int32_t code = builder.Build(device, sessions_[s].front().entry.GetMsf(),
                                                sessions_[s], texts_[s].mcn, another);
        if (code != ERR_SDK_ERROR_NO) {
            throw KException(code);
        }
        leadInStreams_[s] = builder.Stream();
        mcnEntries_[s] = builder.McnEntry();
    }
}

void RAWDAOTask::BeforeFirstPacket(const CachePacket&) {
    sessionIndex_ = 0;
    entryIndex_ = 0;
    inLeadOut_ = false;
    positionTrack_ = 0;
}

bool RAWDAOTask::Consumes(const RawCueEntry& entry) const {
    if (entryIndex_ == 0) {
        return entry.entry.HasOtherDataForm();
    }
    return entry.entry.trackNumber != MMCCueEntry::kLeadOutTrack &&
           entry.entry.trackNumber != kEndMarker;
}

std::uint8_t RAWDAOTask::ControlOf(std::size_t session, std::size_t index) const {
    const RawCueSession& entries = sessions_[session];
    std::size_t from = index;
    if (index == 0) {
        from = 1;
    } else if (index >= LeadOutIndex(session)) {
        from = LeadOutIndex(session) - 1;
    }
    return TrackControl(entries[from].entry);
}

bool RAWDAOTask::BuildSector(const std::uint8_t* source, std::uint8_t* out) {
    const RawCueEntry& raw = Current();
    const bool consumes = Consumes(raw);
    const std::uint32_t sourceParts = consumes ? raw.sourceParts : 0;
    const std::uint32_t taken = consumes ? raw.TakenParts() : 0;
    const std::uint8_t form = raw.entry.dataForm & 0x30u;

    SectorKind kind = SectorKind::Audio;
    if (form == 0x10) {
        kind = SectorKind::Mode1;
    } else if (form == 0x30) {
        kind = SectorKind::Mode2Formless;
    } else if (form == 0x20) {
        // The submode byte of the source's subheader decides the form.
        std::uint8_t submode = 0;
        if ((sourceParts & SectorPart::kSyncHeader) != 0) {
            submode = source[18];
        } else if ((sourceParts & SectorPart::kSubheader) != 0) {
            submode = source[2];
        }
        kind = (submode & 0x20u) != 0 ? SectorKind::Mode2Form2 : SectorKind::Mode2Form1;
    }
    SectorLayoutConverter(kind, SectorPart::kMainChannel).Convert(source, sourceParts, taken, out);
    SectorLayoutConverter(kind, sourceParts & SectorPart::kSubChannel)
        .Convert(source, sourceParts, taken, subSource_.data());

    const DrvLib::RawSectorSpan sector(out, DrvLib::kRawSectorSize);
    const bool header = (taken & SectorPart::kSyncHeader) == 0;
    const bool edc = (taken & SectorPart::kEdcEcc) == 0;
    switch (kind) {
        case SectorKind::Mode1:
            DrvLib::BuildMode1Sector(sector, absoluteMsf_, header, edc);
            break;
        case SectorKind::Mode2Form1:
            DrvLib::BuildMode2Form1Sector(sector, absoluteMsf_, header, edc);
            break;
        case SectorKind::Mode2Form2:
            DrvLib::BuildMode2Form2Sector(sector, absoluteMsf_, header, edc);
            break;
        case SectorKind::Mode2Formless:
            DrvLib::BuildMode2Header(sector, absoluteMsf_, header);
            break;
        case SectorKind::Audio:
            break;
    }
    if (kind != SectorKind::Audio && raw.noScramble == 0) {
        DrvLib::ScrambleSector(sector);
    }
    BuildSubChannel(raw, taken, out + kSubOffset);
    return consumes;
}

void RAWDAOTask::BuildSubChannel(const RawCueEntry& raw, std::uint32_t taken, std::uint8_t* out) {
    // Only the sub-channel parts decide; the main channel's are taken in every track.
    const std::uint32_t sub = taken & SectorPart::kSubChannel;
    if (sub == SectorPart::kFormattedQ) {
        const std::uint8_t p = (subSource_[15] & 0x80u) != 0 ? 0x80 : 0x00;
        std::memset(out, p, 96);
        PutQBits(subSource_.data(), out, 0x80);
        return;
    }
    if (sub == SectorPart::kRawPW) {
        std::memcpy(out, subSource_.data(), 96);
        return;
    }
    if (sub == SectorPart::kRW) {
        for (std::size_t i = 0; i < 96; ++i) {
            out[i] = subSource_[i] & 0x3Fu;
        }
    } else {
        std::memset(out, 0, 96);
    }

    if (entryIndex_ == 0) {
        const std::vector<std::uint8_t>& stream = leadInStreams_[sessionIndex_];
        const auto frames = static_cast<std::int32_t>(stream.size() / sizeof(QRecord));
        const std::int32_t frame =
            PositiveModulo(MsfToFrames(absoluteMsf_) - MsfToFrames(raw.entry.GetMsf()), frames);
        PutQBits(stream.data() + static_cast<std::size_t>(frame) * sizeof(QRecord), out, 0x3F);
        return;
    }

    const std::int32_t count = MsfToFrames(absoluteMsf_);
    const QRecord& mcn = mcnEntries_[sessionIndex_];
    QRecord q{};
    if (mcn[0] != 0 && PositiveModulo(count, 50) == 0) {
        q = mcn;
    } else if (isrcEntry_[0] != 0 && PositiveModulo(count + 25, 50) == 0 &&
               positionTrack_ == raw.entry.trackNumber) {
        // Only once a position frame has named the track: an ISRC frame carries no number.
        q = isrcEntry_;
    } else {
        positionTrack_ = raw.entry.trackNumber;
        const std::uint8_t tno = raw.entry.trackNumber;
        q[0] = static_cast<std::uint8_t>(ControlOf(sessionIndex_, entryIndex_) << 4 |
                                         MMCCueEntry::kAdrPosition);
        q[1] = tno <= 99 ? ToBcd(tno) : tno;
        q[2] = ToBcd(raw.entry.indexNumber);
        PutBcdTime(&q[3], relativeMsf_);
        PutBcdTime(&q[7], absoluteMsf_);
    }
    q[9] = ToBcd(absoluteMsf_.frame);
    SetQCrc(q);
    const bool pause = raw.entry.trackNumber == 1 && raw.entry.indexNumber == 0;
    for (std::size_t i = 0; i < 96; ++i) {
        out[i] = static_cast<std::uint8_t>((out[i] & 0x7Fu) | (pause ? 0x80u : 0u));
    }
    PutQBits(q.data(), out, 0xBF);
}

void RAWDAOTask::LoadIsrc() {
    isrcEntry_ = QRecord{};
    const std::uint8_t track = Current().entry.trackNumber;
    if (track == 0 || track == kEndMarker) {
        return;
    }
    const KString isrc = GetIsrc(sessionIndex_, track);
    if (!isrc.IsEmpty()) {
        isrcEntry_ = MakeIsrcRecord(ControlOf(sessionIndex_, entryIndex_), isrc);
    }
}

void RAWDAOTask::Advance() {
    ++absoluteMsf_;
    if (Current().entry.indexNumber == 0) {
        --relativeMsf_;
    } else {
        ++relativeMsf_;
    }
    const RawCueSession& session = sessions_[sessionIndex_];
    if (entryIndex_ + 1 >= session.size() ||
        !(absoluteMsf_ == session[entryIndex_ + 1].entry.GetMsf())) {
        return;
    }
    ++entryIndex_;
    if (Current().entry.trackNumber == kEndMarker && sessionIndex_ + 1 < sessions_.size()) {
        ++sessionIndex_;
        entryIndex_ = 0;
    }
    LoadIsrc();
    const RawCueSession& now = sessions_[sessionIndex_];
    if (Current().entry.indexNumber == 0) {
        relativeMsf_ = entryIndex_ + 1 < now.size()
                           ? now[entryIndex_ + 1].entry.GetMsf() - absoluteMsf_
                           : MSF();
    } else if (Current().entry.indexNumber == 1) {
        relativeMsf_ = MSF();
    }
}

bool RAWDAOTask::WritePacket(const CachePacket& packet, std::uint32_t& sectors) {
    const std::uint32_t k = std::min(kPacketSectors, packet.sectors);
    std::uint32_t consumed = 0;
    const std::uint8_t* source = packet.data;
    for (std::uint32_t i = 0; i < k; ++i) {
        const RawCueEntry& raw = Current();
        const bool lastSession = sessionIndex_ + 1 == sessions_.size();
        if (!inLeadOut_ && lastSession && entryIndex_ >= LeadOutIndex(sessionIndex_)) {
            // The source holds more sectors than the sheet has room for.
            LogLine(u"The data to burn does not fit its cue sheet");
            result_ = ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE;
            return false;
        }
        if (Consumes(raw) &&
            (source == nullptr || SourceSectorBytes(raw) != packet.bytesPerSector)) {
            LogFormat("The sectors to burn do not fit their cue sheet: %d bytes for data form %d",
                      static_cast<int>(packet.bytesPerSector), int{raw.entry.dataForm});
            result_ = ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE;
            return false;
        }
        if (BuildSector(source, sectorBuffer_.data() + std::size_t{i} * kBlockBytes)) {
            source += packet.bytesPerSector;
            ++consumed;
        }
        Advance();
    }
    if (!options_.TestWrite) {
        bool aborted = false;
        if (!WriteBlocks(currentLba_, k, sectorBuffer_.data(), k * kBlockBytes, aborted)) {
            if (!aborted) {
                result_ = DrvLib::GetDeviceErrorCode(Device());
            }
            return false;
        }
    } else if (CheckAbort()) {
        return false;
    }
    currentLba_ += static_cast<std::int32_t>(k);
    sectors = consumed;
    return true;
}

bool RAWDAOTask::Finish() {
    DrvLib::MMDevice& device = Device();
    if (ProgressAggregator* aggregator = GetAggregator()) {
        aggregator->TaskFinished();
    }
    if (!IsAborted()) {
        WriteLeadOut();
    }
    device.FlushCache(kFlushMs, true);
    WaitForDrive();
    device.WaitForReady(kFinalReadyMs, kFinalReadyPollMs);
    device.Rewind();
    return true;
}

void RAWDAOTask::WriteLeadOut() {
    if (result_ != ERR_SDK_ERROR_NO) {
        return; // the program area is incomplete: a lead-out would close it as if it were not
    }
    const std::size_t last = sessions_.size() - 1;
    if (sessionIndex_ != last || entryIndex_ != LeadOutIndex(last)) {
        LogLine(u"The data to burn ended before the lead-out");
        result_ = ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE;
        return;
    }
    const RawCueSession& session = sessions_[last];
    const std::int32_t length = MsfToFrames(session.back().entry.GetMsf()) -
                                MsfToFrames(session[LeadOutIndex(last)].entry.GetMsf());
    inLeadOut_ = true;
    for (std::int32_t remaining = length; remaining > 0;) {
        const auto step = static_cast<std::uint32_t>(
            std::min<std::int32_t>(remaining, static_cast<std::int32_t>(kPacketSectors)));
        CachePacket empty{nullptr, step, 2048};
        std::uint32_t sectors = step;
        if (!WritePacket(empty, sectors)) {
            break;
        }
        remaining -= static_cast<std::int32_t>(step);
        if (ProgressAggregator* aggregator = GetAggregator()) {
            aggregator->Report(1.0f - static_cast<float>(remaining) / static_cast<float>(length), 0,
                               0, 0, 0);
        }
    }
    inLeadOut_ = false;
}

bool RAWDAOTask::Finalize() {
    ResetWriteParameters();
    return true;
}

AutoPtr<RAWDAOTask> CreateRAWDAOTaskForSessions(std::vector<RawCueSession> sessions,
                                                AutoPtr<ICacher> cacher,
                                                const WriteOptions* options, CallBacks* hub) {
    return AutoPtr<RAWDAOTask>(
        new RAWDAOTask(std::move(sessions), std::move(cacher), options, hub));
}

AutoPtr<RAWDAOTask> CreateRAWDAOTask(const DrvLib::MMCCueSheet& cueSheet, AutoPtr<ICacher> cacher,
                                     const WriteOptions* options, CallBacks* hub) {
    RawCueSession session;
    for (std::size_t i = 0; i < cueSheet.Count(); ++i) {
        session.push_back(RawCueEntry::FromCueEntry(cueSheet.At(i)));
    }
    std::vector<RawCueSession> sessions;
    sessions.push_back(std::move(session));
    return CreateRAWDAOTaskForSessions(std::move(sessions), std::move(cacher), options, hub);
}

} // namespace Projects
