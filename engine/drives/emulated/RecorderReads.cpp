// What the emulated recorder reads back from its disc: blocks, the table of contents, the disc
// and track information, the sub-channel and the state of its buffer.
#include "drives/emulated/CdSectors.h"
#include "drives/emulated/CdSubChannel.h"
#include "drives/emulated/DiscStateFile.h"
#include "drives/emulated/EmulatedRecorder.h"
#include "drives/emulated/MmcBytes.h"
#include "drives/emulated/RecorderSense.h"
#include "foundation/MSF.h"

#include <algorithm>
#include <cstring>

namespace DrvLib::Emulated {
namespace {

constexpr std::size_t kUserBlock = 2048;
constexpr std::size_t kC2Bytes = 294;
constexpr std::size_t kSubChannelBytes = 96;
constexpr std::size_t kFormattedQBytes = 16;

std::array<std::uint8_t, 3> MsfOf(std::int32_t lba) {
    const MSF msf = MSF::FromFrames(lba, 150);
    return {msf.minute, msf.second, msf.frame};
}

// READ CD's main-channel selection: the fields in sector order must follow on from each other,
// except that the header may be followed by the user data when no sub-header is asked for.
bool IsValidSelection(std::uint8_t selection) {
    const bool sync = (selection & 0x80u) != 0;
    const bool header = (selection & 0x20u) != 0;
    const bool subheader = (selection & 0x40u) != 0;
    const bool user = (selection & 0x10u) != 0;
    const bool edc = (selection & 0x08u) != 0;
    const std::array<bool, 5> fields = {sync, header, subheader, user, edc};
    const auto contiguous = [](const std::array<bool, 5>& f) {
        int runs = 0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            runs += f[i] && (i == 0 || !f[i - 1]) ? 1 : 0;
        }
        return runs <= 1;
    };
    if (sync && !header) {
        return false;
    }
    if (contiguous(fields)) {
        return true;
    }
    return header && user && !subheader && contiguous({sync, header, true, user, edc});
}

} // namespace

void EmulatedRecorder::PutAddress(std::span<std::uint8_t> out, std::size_t at, std::int32_t lba,
                                  bool msf) const {
    if (msf) {
        const auto m = MsfOf(lba);
        out[at] = 0;
        out[at + 1] = m[0];
        out[at + 2] = m[1];
        out[at + 3] = m[2];
    } else {
        Put32(out, at, static_cast<std::uint32_t>(lba));
    }
}

EmulatedRecorder::Reply EmulatedRecorder::ReadStoredSector(std::int32_t lba,
                                                           std::span<std::uint8_t, 2352> sector,
                                                           const TrackRecord*& track) {
    track = disc_->TrackHolding(lba);
    Reply failed;
    if (track == nullptr) {
        failed = Fail(lba < kCdFirstSlot || lba >= disc_->RecordedEnd() ? Sense::kLbaOutOfRange
                                                                        : Sense::kReadError);
    } else if (!store_.Read(lba, sector)) {
        failed = Fail(Sense::kReadError);
    } else {
        lastReadLba_ = lba;
        return Good();
    }
    failed.information = static_cast<std::uint32_t>(lba);
    return failed;
}

// --- Blocks -------------------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::ReadCapacity(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    if ((cdb[8] & 0x01u) == 0 && Get32(cdb, 2) != 0) {
        return BadField(2);
    }
    std::int32_t last = 0;
    if (disc_->IsRandom()) {
        last = std::max(0, disc_->RandomReadEnd() - 1);
    } else {
        const std::vector<const TrackRecord*> closed = disc_->ClosedTracks();
        last = closed.empty() ? 0 : closed.back()->End() - 1;
    }
    std::array<std::uint8_t, 8> answer{};
    Put32(answer, 0, static_cast<std::uint32_t>(last));
    Put32(answer, 4, kUserBlock);
    return SendData(command, answer, answer.size());
}

EmulatedRecorder::Reply EmulatedRecorder::Read10(const Command& command) {
    const auto lba = static_cast<std::int32_t>(Get32(command.cdb, 2));
    const std::size_t count = Get16(command.cdb, 7);
    const std::span<std::uint8_t> in = command.In();
    if (in.size() < count * kUserBlock) {
        return BadField(7); // the host's buffer cannot take the blocks asked for
    }
    if (lba < 0 && count > 0) {
        return Fail(Sense::kLbaOutOfRange); // pregaps before LBA 0 are read with READ CD
    }
    if (!disc_->IsCd()) {
        // DVD and BD blocks are read as they are kept, as far as they are readable.
        const auto wanted = static_cast<std::int32_t>(count);
        const std::int32_t readable = ReadableBlocks(lba, wanted);
        const std::size_t bytes = static_cast<std::size_t>(readable) * kUserBlock;
        if (readable > 0 && !store_.Read(lba, in.first(bytes))) {
            return Fail(Sense::kReadError);
        }
        if (readable < wanted) {
            Reply reply = UnreadableBlock(lba + readable);
            reply.transferred = bytes;
            return reply;
        }
        lastReadLba_ = lba + wanted - 1;
        return Good(bytes);
    }
    std::array<std::uint8_t, kCdSlotSize> sector{};
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t at = lba + static_cast<std::int32_t>(i);
        const TrackRecord* track = nullptr;
        Reply reply = ReadStoredSector(at, sector, track);
        const SectorType type =
            reply.status == 0 ? ClassifySector(sector, track->IsData()) : SectorType::Any;
        if (reply.status == 0 && type != SectorType::Mode1 && type != SectorType::Mode2Form1) {
            reply = Fail(Sense::kIllegalMode);
            reply.information = static_cast<std::uint32_t>(at);
        }
        if (reply.status != 0) {
            reply.transferred = i * kUserBlock;
            return reply;
        }
        const SectorParts parts = PartsOf(type);
        std::memcpy(in.data() + i * kUserBlock, sector.data() + parts.userOffset, kUserBlock);
    }
    return Good(count * kUserBlock);
}

EmulatedRecorder::Reply EmulatedRecorder::ReadCd(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    const auto expected = static_cast<SectorType>((cdb[1] >> 2) & 0x07u);
    const auto lba = static_cast<std::int32_t>(Get32(cdb, 2));
    const std::uint32_t count = Get24(cdb, 6);
    const std::uint8_t selection = cdb[9] & 0xF8u;
    const std::uint8_t c2 = (cdb[9] >> 1) & 0x03u;
    const std::uint8_t sub = cdb[10] & 0x07u;
    if (static_cast<std::uint8_t>(expected) > 5) {
        return BadField(1);
    }
    if (c2 == 3 || !IsValidSelection(selection)) {
        return BadField(9);
    }
    if (sub == 3 || sub > 4) {
        return BadField(10);
    }
    if (!disc_->IsCd()) {
        return Fail(Sense::kIllegalMode); // DVD and BD blocks have no CD sectors
    }
    if (selection == 0 && c2 == 0 && sub == 0) {
        return Good(); // nothing asked for
    }
    const std::span<std::uint8_t> in = command.In();
    std::size_t offset = 0;
    std::array<std::uint8_t, kCdSlotSize> sector{};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t at = lba + static_cast<std::int32_t>(i);
        const TrackRecord* track = nullptr;
        Reply reply = ReadStoredSector(at, sector, track);
        const SectorType type =
            reply.status == 0 ? ClassifySector(sector, track->IsData()) : SectorType::Any;
        if (reply.status == 0 && expected != SectorType::Any && expected != type) {
            reply = Fail(Sense::kIllegalMode);
            reply.information = static_cast<std::uint32_t>(at);
        }
        // The parts of this block, in sector order.
        std::array<std::pair<std::size_t, std::size_t>, 5> pieces{};
        std::size_t pieceCount = 0;
        std::size_t size = 0;
        if (reply.status == 0) {
            const SectorParts p = PartsOf(type);
            const auto add = [&](bool wanted, std::size_t from, std::size_t length) {
                if (wanted && length > 0) {
                    pieces[pieceCount++] = {from, length};
                    size += length;
                }
            };
            if (type == SectorType::Audio) {
                add(selection != 0, 0, kCdSlotSize);
            } else {
                add((selection & 0x80u) != 0, p.syncOffset, p.syncSize);
                add((selection & 0x20u) != 0, p.headerOffset, p.headerSize);
                add((selection & 0x40u) != 0, p.subheaderOffset, p.subheaderSize);
                add((selection & 0x10u) != 0, p.userOffset, p.userSize);
                add((selection & 0x08u) != 0, p.edcOffset, p.edcSize);
            }
            const std::size_t extra = (c2 == 1   ? kC2Bytes
                                       : c2 == 2 ? kC2Bytes + 2
                                                 : 0) +
                                      (sub == 1 || sub == 4 ? kSubChannelBytes
                                       : sub == 2           ? kFormattedQBytes
                                                            : 0);
            if (offset + size + extra > in.size()) {
                reply = BadField(6); // the host's buffer cannot take the blocks asked for
            }
            size += extra;
        }
        if (reply.status != 0) {
            reply.transferred = offset;
            return reply;
        }
        std::uint8_t* out = in.data() + offset;
        for (std::size_t k = 0; k < pieceCount; ++k) {
            std::memcpy(out, sector.data() + pieces[k].first, pieces[k].second);
            out += pieces[k].second;
        }
        if (c2 != 0) {
            const std::size_t c2Size = c2 == 1 ? kC2Bytes : kC2Bytes + 2;
            std::memset(out, 0, c2Size); // no errors to point at
            out += c2Size;
        }
        if (sub == 1 || sub == 2) {
            const SubChannelFrame frame = SubChannelAt(*disc_, at);
            if (sub == 1) {
                PackRawSubChannel(frame,
                                  std::span<std::uint8_t, kSubChannelBytes>(out, kSubChannelBytes));
                out += kSubChannelBytes;
            } else {
                PackFormattedQ(frame,
                               std::span<std::uint8_t, kFormattedQBytes>(out, kFormattedQBytes));
                out += kFormattedQBytes;
            }
        } else if (sub == 4) {
            std::memset(out, 0, kSubChannelBytes); // nothing is written in R to W
            out += kSubChannelBytes;
        }
        offset += size;
    }
    return Good(offset);
}

// --- Table of contents --------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::ReadToc(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    std::uint8_t format = cdb[2] & 0x0Fu;
    if (format == 0) {
        format = cdb[9] >> 6; // the format as early drives took it, in the control byte
    }
    return ReadTocFormatted(format, (cdb[1] & 0x02u) != 0, cdb[6], Get16(cdb, 7), command);
}

EmulatedRecorder::Reply EmulatedRecorder::ReadTocFormatted(std::uint8_t format, bool msf,
                                                           std::uint8_t number,
                                                           std::size_t allocation,
                                                           const Command& command) {
    const DiscModel& disc = *disc_;
    std::vector<const TrackRecord*> closed = disc.ClosedTracks();
    // A disc written at random shows one track over its readable area.
    TrackRecord whole;
    if (disc.IsRandom()) {
        whole.number = 1;
        whole.session = 1;
        whole.size = disc.RandomReadEnd();
        whole.control = 4;
        if (whole.size > 0) {
            closed.push_back(&whole);
        }
    }
    if (!disc.IsCd() && format != 0 && format != 1) {
        return BadField(2); // the full TOC and the ATIP are CD structures
    }
    std::vector<std::uint8_t> answer(4, 0);
    const auto addTrack = [&](std::uint8_t control, std::uint8_t trackNumber, std::int32_t lba) {
        const std::size_t at = answer.size();
        answer.resize(at + 8, 0);
        answer[at + 1] = static_cast<std::uint8_t>(0x10u | control);
        answer[at + 2] = trackNumber;
        PutAddress(answer, at + 4, lba, msf);
    };

    if (format == 0) {
        if (closed.empty()) {
            return BadField(2); // nothing is written that a TOC could list
        }
        const int first = closed.front()->number;
        const int last = closed.back()->number;
        if (number != 0xAA && number > last) {
            return BadField(6);
        }
        answer[2] = static_cast<std::uint8_t>(first);
        answer[3] = static_cast<std::uint8_t>(last);
        for (const TrackRecord* track : closed) {
            if (number != 0xAA && track->number >= number) {
                addTrack(track->control, static_cast<std::uint8_t>(track->number), track->start);
            }
        }
        addTrack(closed.back()->control, 0xAA, closed.back()->End());
    } else if (format == 1) {
        if ((disc.sessions.empty() && !disc.IsRandom()) || closed.empty()) {
            return BadField(2);
        }
        const int lastSession = disc.IsRandom() ? 1 : disc.sessions.back().number;
        const auto first = std::find_if(closed.begin(), closed.end(), [&](const TrackRecord* t) {
            return t->session == lastSession;
        });
        answer[2] = 1;
        answer[3] = static_cast<std::uint8_t>(lastSession);
        addTrack((*first)->control, static_cast<std::uint8_t>((*first)->number), (*first)->start);
    } else if (format == 2) {
        if (disc.sessions.empty()) {
            return BadField(2);
        }
        if (number > disc.sessions.back().number) {
            return BadField(6);
        }
        answer[2] = 1;
        answer[3] = static_cast<std::uint8_t>(disc.sessions.back().number);
        const auto addPoint = [&](int session, std::uint8_t adrControl, std::uint8_t point,
                                  std::array<std::uint8_t, 3> time, std::uint8_t zero,
                                  std::array<std::uint8_t, 3> pointTime) {
            answer.insert(answer.end(),
                          {static_cast<std::uint8_t>(session), adrControl, 0, point, time[0],
                           time[1], time[2], zero, pointTime[0], pointTime[1], pointTime[2]});
        };
        for (const SessionRecord& session : disc.sessions) {
            if (session.number < number) {
                continue;
            }
            std::vector<const TrackRecord*> tracks;
            for (const TrackRecord* track : closed) {
                if (track->session == session.number) {
                    tracks.push_back(track);
                }
            }
            const std::uint8_t firstControl =
                static_cast<std::uint8_t>(0x10u | tracks.front()->control);
            const std::uint8_t lastControl =
                static_cast<std::uint8_t>(0x10u | tracks.back()->control);
            addPoint(session.number, firstControl, 0xA0, {0, 0, 0}, 0,
                     {static_cast<std::uint8_t>(tracks.front()->number), session.format, 0});
            addPoint(session.number, lastControl, 0xA1, {0, 0, 0}, 0,
                     {static_cast<std::uint8_t>(tracks.back()->number), 0, 0});
            addPoint(session.number, lastControl, 0xA2, {0, 0, 0}, 0, MsfOf(session.leadOut));
            for (const TrackRecord* track : tracks) {
                addPoint(session.number, static_cast<std::uint8_t>(0x10u | track->control),
                         static_cast<std::uint8_t>(track->number), {0, 0, 0}, 0,
                         MsfOf(track->start));
            }
            if (session.nextAllowed) {
                const std::int32_t nextLeadIn =
                    session.leadOut + (session.number == 1 ? DiscModel::kFirstLeadOutLength
                                                           : DiscModel::kLaterLeadOutLength);
                const std::uint8_t pointers = session.number == 1 ? 2 : 1;
                addPoint(session.number, 0x50, 0xB0, MsfOf(nextLeadIn + DiscModel::kLeadInLength),
                         pointers, MsfOf(disc.capacity));
                if (session.number == 1) {
                    addPoint(session.number, 0x50, 0xC0, {0xA0, 0, 0}, 0, MsfOf(disc.firstLeadIn));
                }
            }
        }
    } else if (format == 4) {
        const bool rewritable = disc.medium == MediumKind::CdRw;
        answer.resize(28, 0);
        answer[4] = static_cast<std::uint8_t>(0xD0u | (rewritable ? 0x01u : 0x00u));
        answer[5] = 0x40; // unrestricted use
        answer[6] = static_cast<std::uint8_t>(0x80u | (rewritable ? 0x40u : 0x00u));
        const auto leadIn = MsfOf(disc.firstLeadIn);
        const auto leadOut = MsfOf(disc.capacity);
        std::copy(leadIn.begin(), leadIn.end(), answer.begin() + 8);
        std::copy(leadOut.begin(), leadOut.end(), answer.begin() + 12);
    } else {
        return BadField(2);
    }
    Put16(answer, 0, static_cast<std::uint32_t>(answer.size() - 2));
    return SendData(command, answer, allocation);
}

// --- Disc and track information -----------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::ReadDiscInformation(const Command& command) {
    if ((command.cdb[1] & 0x07u) != 0) {
        return BadField(1); // only the standard disc information
    }
    const DiscModel& disc = *disc_;
    std::array<std::uint8_t, 34> answer{};
    Put16(answer, 0, answer.size() - 2);
    const bool erasable = disc.Traits().erasable;
    answer[2] = static_cast<std::uint8_t>((erasable ? 0x10u : 0x00u) |
                                          disc.LastSessionState() << 2 | disc.DiscStatus());
    answer[3] = 1;
    int sessions = 1;
    int firstInLast = 1;
    int lastInLast = 1;
    if (!disc.IsRandom()) {
        sessions = static_cast<int>(disc.sessions.size()) + (disc.finalized ? 0 : 1);
        firstInLast = disc.NextTrackNumber();
        lastInLast = disc.NextTrackNumber();
        if (disc.finalized) {
            lastInLast = disc.tracks.back().number;
        } else if (const TrackRecord* open = disc.OpenTrack()) {
            lastInLast = open->number; // else the invisible track, also after a reserved one
        }
        const int lastSession =
            disc.finalized ? disc.sessions.back().number : disc.OpenSessionNumber();
        for (const TrackRecord& track : disc.tracks) {
            if (track.session == lastSession) {
                firstInLast = track.number;
                break;
            }
        }
    }
    answer[4] = static_cast<std::uint8_t>(sessions);
    answer[9] = static_cast<std::uint8_t>(sessions >> 8);
    answer[5] = static_cast<std::uint8_t>(firstInLast);
    answer[10] = static_cast<std::uint8_t>(firstInLast >> 8);
    answer[6] = static_cast<std::uint8_t>(lastInLast);
    answer[11] = static_cast<std::uint8_t>(lastInLast >> 8);
    // Unrestricted use; a DVD+RW tells how far its background format is.
    answer[7] = static_cast<std::uint8_t>(0x20u | disc.format.background);
    if (disc.IsCd()) {
        answer[8] = disc.IsBlank()          ? 0xFF
                    : disc.sessions.empty() ? disc.writePage[8]
                                            : disc.sessions.front().format;
    }
    if (disc.finalized || disc.IsRandom() || disc.IsPressed()) {
        std::fill(answer.begin() + 16, answer.begin() + 24, std::uint8_t{0xFF});
    } else if (disc.IsCd()) {
        PutAddress(answer, 16, disc.OpenSessionLeadIn(), true);
        PutAddress(answer, 20, disc.capacity, true);
    } else {
        Put32(answer, 16, static_cast<std::uint32_t>(disc.OpenSessionLeadIn()));
        Put32(answer, 20, static_cast<std::uint32_t>(disc.UserCapacity()));
    }
    return SendData(command, answer, Get16(command.cdb, 7));
}

EmulatedRecorder::Reply EmulatedRecorder::ReadTrackInformation(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    const DiscModel& disc = *disc_;
    const std::uint8_t type = cdb[1] & 0x03u;
    const std::uint32_t value = Get32(cdb, 2);
    if (type == 3) {
        return BadField(1);
    }
    std::array<std::uint8_t, 48> answer{};
    Put16(answer, 0, answer.size() - 2);
    const auto putNumbers = [&](int number, int session) {
        answer[2] = static_cast<std::uint8_t>(number);
        answer[32] = static_cast<std::uint8_t>(number >> 8);
        answer[3] = static_cast<std::uint8_t>(session);
        answer[33] = static_cast<std::uint8_t>(session >> 8);
    };
    const auto putLastRecorded = [&](std::int32_t start, std::int32_t recorded) {
        if (!disc.IsCd() && recorded > 0) {
            answer[7] |= 0x02;
            Put32(answer, 28, static_cast<std::uint32_t>(start + recorded - 1));
        }
    };
    if (disc.IsRandom()) {
        // One track over the formatted area.
        const bool found = type == 0   ? value < static_cast<std::uint32_t>(disc.UserCapacity())
                           : type == 1 ? value == 1 || value == 0xFF
                                       : value == 1;
        if (!found) {
            return BadField(2);
        }
        const bool ro = disc.medium == MediumKind::DvdRwRo;
        const std::int32_t written = disc.format.written;
        const std::int32_t size = ro                      ? RoundUp(written, disc.Blocking())
                                  : disc.format.formatted ? disc.RandomWriteEnd()
                                                          : disc.UserCapacity();
        answer[5] = 0x04;
        answer[6] = static_cast<std::uint8_t>((disc.format.formatted ? 0x00u : 0x40u) |
                                              (ro ? 0x10u : 0x00u) | 0x01u);
        if (ro && disc.format.growable) {
            answer[7] = 0x01;
            Put32(answer, 12, static_cast<std::uint32_t>(size));
            Put32(answer, 16, static_cast<std::uint32_t>(disc.UserCapacity() - size));
        }
        Put32(answer, 20, static_cast<std::uint32_t>(disc.Blocking()));
        Put32(answer, 24, static_cast<std::uint32_t>(size));
        putLastRecorded(0, written);
        putNumbers(1, 1);
        return SendData(command, answer, Get16(cdb, 7));
    }

    const bool appendable = !disc.finalized;
    const TrackRecord* track = nullptr;
    bool invisible = false;
    if (type == 0) {
        const auto lba = static_cast<std::int32_t>(value);
        track = disc.TrackSpanning(lba);
        invisible = track == nullptr && appendable && disc.OpenTrack() == nullptr &&
                    lba >= disc.NextWritableAddress() - disc.PregapLength() &&
                    lba < disc.UserCapacity();
    } else if (type == 1) {
        const int number = static_cast<int>(value);
        if (value == 0xFF && appendable) {
            track = disc.OpenTrack();
            invisible = track == nullptr;
        } else if (number >= 1 && number <= static_cast<int>(disc.tracks.size())) {
            track = disc.FindTrack(number);
        } else {
            invisible =
                appendable && number == disc.NextTrackNumber() && disc.OpenTrack() == nullptr;
        }
    } else {
        const int session = static_cast<int>(value);
        for (const TrackRecord& t : disc.tracks) {
            if (t.session == session) {
                track = &t;
                break;
            }
        }
        invisible = track == nullptr && appendable && session == disc.OpenSessionNumber();
    }
    if (track == nullptr && !invisible) {
        return BadField(2);
    }

    if (invisible) {
        const std::int32_t nwa = disc.NextWritableAddress();
        const std::int32_t free = std::max(0, disc.UserCapacity() - nwa);
        std::uint8_t form = 0x10;
        FormOfBlockType(disc.writePage[4] & 0x0Fu, form);
        const bool minus = disc.medium == MediumKind::DvdR || disc.medium == MediumKind::DvdRw;
        answer[5] = disc.IsCd() || minus ? disc.writePage[3] & 0x0Fu : 0x04;
        answer[6] = static_cast<std::uint8_t>(0x40u | (disc.IsCd() ? DataForm::DataMode(form) : 1));
        answer[7] = free > 0 ? 0x01 : 0x00;
        Put32(answer, 8, static_cast<std::uint32_t>(nwa));
        Put32(answer, 12, static_cast<std::uint32_t>(nwa));
        Put32(answer, 16, static_cast<std::uint32_t>(free));
        Put32(answer, 24, static_cast<std::uint32_t>(free));
        putNumbers(disc.NextTrackNumber(), disc.OpenSessionNumber());
        return SendData(command, answer, Get16(cdb, 7));
    }
    answer[5] = track->control;
    answer[6] = track->dataMode;
    if (!disc.IsCd()) {
        // Reserved track, blank.
        answer[6] = static_cast<std::uint8_t>((track->reserved ? 0x80u : 0x00u) |
                                              (track->recorded == 0 ? 0x40u : 0x00u) | 0x01u);
    }
    Put32(answer, 8, static_cast<std::uint32_t>(track->start));
    if (track->open) {
        const std::int32_t nwa = track->RecordedEnd();
        const std::int32_t end = track->reserved ? track->start + track->size : disc.UserCapacity();
        const std::int32_t free = std::max(0, end - nwa);
        answer[7] = 0x01;
        Put32(answer, 12, static_cast<std::uint32_t>(nwa));
        Put32(answer, 16, static_cast<std::uint32_t>(free));
        Put32(answer, 24, static_cast<std::uint32_t>(track->recorded + free));
    } else {
        Put32(answer, 24, static_cast<std::uint32_t>(track->size));
    }
    putLastRecorded(track->start, track->recorded);
    putNumbers(track->number, track->session);
    return SendData(command, answer, Get16(cdb, 7));
}

// --- Sub-channel and buffer ---------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::ReadSubChannel(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    const DiscModel& disc = *disc_;
    const bool msf = (cdb[1] & 0x02u) != 0;
    const bool subQ = (cdb[2] & 0x40u) != 0;
    const std::uint8_t format = cdb[3];
    if (format < 1 || format > 3) {
        return BadField(3);
    }
    std::vector<std::uint8_t> answer(4, 0);
    answer[1] = 0x15; // no audio status to report
    if (subQ) {
        answer.resize(format == 1 ? 16 : 24, 0);
        answer[4] = format;
        if (format == 1) {
            if (const TrackRecord* track = disc.TrackSpanning(lastReadLba_)) {
                int index = lastReadLba_ < track->start ? 0 : 1;
                for (const auto& [n, start] : track->indexes) {
                    index = lastReadLba_ >= start ? n : index;
                }
                answer[5] = static_cast<std::uint8_t>(0x10u | track->control);
                answer[6] = static_cast<std::uint8_t>(track->number);
                answer[7] = static_cast<std::uint8_t>(index);
                PutAddress(answer, 8, lastReadLba_, msf);
                const std::int32_t relative = lastReadLba_ - track->start;
                if (msf) {
                    const MSF m = MSF::FromFrames(std::abs(relative), 0);
                    answer[13] = m.minute;
                    answer[14] = m.second;
                    answer[15] = m.frame;
                } else {
                    Put32(answer, 12, static_cast<std::uint32_t>(relative));
                }
            }
        } else if (format == 2) {
            if (!disc.mcn.empty()) {
                answer[8] = 0x80;
                std::copy(disc.mcn.begin(), disc.mcn.end(), answer.begin() + 9);
            }
        } else {
            const TrackRecord* track = disc.FindTrack(cdb[6]);
            if (track == nullptr) {
                return BadField(6);
            }
            answer[5] = static_cast<std::uint8_t>(0x10u | track->control);
            answer[6] = static_cast<std::uint8_t>(track->number);
            if (!track->isrc.empty()) {
                answer[8] = 0x80;
                std::copy(track->isrc.begin(), track->isrc.end(), answer.begin() + 9);
            }
        }
    }
    Put16(answer, 2, static_cast<std::uint32_t>(answer.size() - 4));
    return SendData(command, answer, Get16(cdb, 7));
}

EmulatedRecorder::Reply EmulatedRecorder::ReadBufferCapacity(const Command& command) {
    DrainBuffer();
    const auto size = static_cast<std::uint32_t>(config_.bufferKb * 1024u);
    const auto free = static_cast<std::uint32_t>(size - std::min<double>(size, bufferLevel_));
    std::array<std::uint8_t, 12> answer{};
    Put16(answer, 0, answer.size() - 2);
    if ((command.cdb[1] & 0x01u) != 0) {
        answer[3] = 0x01;
        Put32(answer, 8, free / kUserBlock);
    } else {
        Put32(answer, 4, size);
        Put32(answer, 8, free);
    }
    return SendData(command, answer, Get16(command.cdb, 7));
}

} // namespace DrvLib::Emulated
