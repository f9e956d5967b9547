// The emulated recorder's identity and settings: INQUIRY, GET CONFIGURATION, the mode pages,
// GET PERFORMANCE, SET STREAMING and SET CD SPEED.
#include "drives/emulated/CdSectors.h"
#include "drives/emulated/EmulatedRecorder.h"
#include "drives/emulated/MmcBytes.h"
#include "drives/emulated/RecorderSense.h"

#include <algorithm>

namespace DrvLib::Emulated {
namespace {

constexpr std::uint8_t kPageErrorRecovery = 0x01;
constexpr std::uint8_t kPageWriteParameters = 0x05;
constexpr std::uint8_t kPageCapabilities = 0x2A;
constexpr std::uint8_t kPageAll = 0x3F;

constexpr std::size_t kModeHeaderSize = 8;
constexpr std::size_t kInquirySize = 96;
constexpr std::uint16_t kMaxCueSheetBytes = 1024 * 8;

void PutPadded(std::span<std::uint8_t> out, std::size_t at, std::size_t width,
               const std::string& text) {
    for (std::size_t i = 0; i < width; ++i) {
        out[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    }
}

// The bits MODE SELECT may change, from the page code on. CD, DVD-R and DVD-RW media take test
// writes.
WritePage WritePageMask(MediumKind kind) {
    const bool testWrite = TraitsOf(kind).IsCd() || kind == MediumKind::None ||
                           kind == MediumKind::DvdR || kind == MediumKind::DvdRw;
    WritePage mask{};
    mask[2] = testWrite ? 0x7F : 0x6F; // BUFE, LS_V, test write, write type
    mask[3] = 0xFF;                    // multi-session, FP, copy, track mode
    mask[4] = 0x0F;                    // data block type
    mask[5] = 0xFF;                    // link size
    mask[7] = 0x3F;                    // host application code
    mask[8] = 0xFF;                    // session format
    std::fill(mask.begin() + 10, mask.end(), std::uint8_t{0xFF});
    return mask;
}

ErrorPage ErrorPageMask() {
    ErrorPage mask{};
    mask[2] = 0xFF;  // recovery flags
    mask[3] = 0xFF;  // read retry count
    mask[8] = 0xFF;  // write retry count
    mask[10] = 0xFF; // recovery time limit
    mask[11] = 0xFF;
    return mask;
}

struct FeatureBlock {
    std::uint16_t code;
    std::uint8_t version;
    bool persistent;
    bool current;
    std::vector<std::uint8_t> data;
};

std::string SerialOf(char letter) {
    return std::string("EMULATED") + letter;
}

bool IsIsrcText(std::span<const std::uint8_t> text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t c = text[i];
        const bool upper = c >= 'A' && c <= 'Z';
        const bool digit = c >= '0' && c <= '9';
        if (i < 2 ? !upper : i < 5 ? !(upper || digit) : !digit) {
            return false;
        }
    }
    return true;
}

} // namespace

// --- INQUIRY ------------------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::Inquiry(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    const std::size_t allocation = Get16(cdb, 3);
    const std::uint8_t page = cdb[2];
    if ((cdb[1] & 0x01u) == 0) {
        if (page != 0) {
            return BadField(2);
        }
        std::array<std::uint8_t, kInquirySize> answer{};
        answer[0] = 0x05; // CD/DVD device
        answer[1] = 0x80; // removable medium
        answer[2] = 0x05; // SPC-3
        answer[3] = 0x02; // response data format
        answer[4] = static_cast<std::uint8_t>(kInquirySize - 5);
        PutPadded(answer, 8, 8, config_.vendor);
        PutPadded(answer, 16, 16, config_.product);
        PutPadded(answer, 32, 4, config_.revision);
        return SendData(command, answer, allocation);
    }
    std::vector<std::uint8_t> answer = {0x05, page, 0x00, 0x00};
    if (page == 0x00) {
        answer.insert(answer.end(), {0x00, 0x80});
    } else if (page == 0x80) {
        const std::string serial = SerialOf(config_.letter);
        answer.insert(answer.end(), serial.begin(), serial.end());
    } else {
        return BadField(2);
    }
    answer[3] = static_cast<std::uint8_t>(answer.size() - 4);
    return SendData(command, answer, allocation);
}

// --- GET CONFIGURATION --------------------------------------------------------------------

std::uint16_t EmulatedRecorder::CurrentProfile() const {
    return MediumPresent() ? disc_->Profile() : 0;
}

std::vector<std::uint8_t> EmulatedRecorder::Features(std::uint8_t requestType,
                                                     std::uint16_t first) const {
    const bool present = MediumPresent();
    const DiscModel* disc = present ? &*disc_ : nullptr;
    const MediumKind kind = present ? disc->medium : MediumKind::None;
    const MediumFamily family = present ? disc->Traits().family : MediumFamily::None;
    const bool cd = family == MediumFamily::Cd;
    const bool writable = present && !disc->IsPressed() && !disc->finalized;
    const bool random = present && disc->IsRandom() && disc->format.formatted;
    const bool minus = kind == MediumKind::DvdR || kind == MediumKind::DvdRw;
    const bool bdR = kind == MediumKind::BdR;
    const std::uint16_t profile = CurrentProfile();
    const std::int32_t blocking = present ? disc->Blocking() : 1;
    const auto be32 = [](std::uint32_t v) {
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
    // Logical block size, blocking and the PP bit, as random reading and writing give them.
    const auto blocks = [&](std::vector<std::uint8_t> prefix) {
        std::vector<std::uint8_t> data = std::move(prefix);
        const std::vector<std::uint8_t> size = be32(2048);
        data.insert(data.end(), size.begin(), size.end());
        data.insert(data.end(), {static_cast<std::uint8_t>(blocking >> 8),
                                 static_cast<std::uint8_t>(blocking), 0x01, 0});
        return data;
    };

    std::vector<FeatureBlock> features;
    std::vector<std::uint8_t> profiles;
    static constexpr std::uint16_t kProfiles[] = {0x0043, 0x0042, 0x0041, 0x0040, 0x002B,
                                                  0x001B, 0x001A, 0x0014, 0x0013, 0x0012,
                                                  0x0011, 0x0010, 0x000A, 0x0009, 0x0008};
    for (std::uint16_t p : kProfiles) {
        profiles.insert(profiles.end(),
                        {static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p),
                         static_cast<std::uint8_t>(p == profile ? 1 : 0), 0});
    }
    features.push_back({0x0000, 0, true, true, profiles});
    // Core: SCSI family interface, INQUIRY with all its fields.
    features.push_back({0x0001, 2, true, true, {0, 0, 0, 1, 0x02, 0, 0, 0}});
    // Removable medium: a tray that loads, ejects and locks.
    features.push_back({0x0003, 0, true, true, {0x39, 0, 0, 0}});
    features.push_back({0x0010, 0, false, present && !disc->IsBlank(), blocks({})});
    features.push_back({0x001D, 0, false, cd, {}});
    // CD read: C2 error pointers.
    features.push_back({0x001E, 2, false, cd, {0x02, 0, 0, 0}});
    // DVD read: multi-read, dual-layer DVD-R.
    features.push_back({0x001F, 1, false, family == MediumFamily::Dvd, {0x01, 0, 0x01, 0}});
    const std::vector<std::uint8_t> lastBlock =
        be32(present ? static_cast<std::uint32_t>(std::max(0, disc->RandomWriteEnd() - 1)) : 0);
    features.push_back({0x0020, 0, false,
                        random && (kind == MediumKind::DvdRam || kind == MediumKind::BdRe || bdR),
                        blocks(lastBlock)});
    // Incremental streaming writing: data block type 8, BUF, ARSV, one link size of 16.
    features.push_back({0x0021,
                        1,
                        false,
                        writable && (minus || (bdR && !disc->IsRandom())),
                        {0x01, 0x00, 0x03, 0x01, 16, 0, 0, 0}});
    // Formattable: BD-R may choose random recording.
    features.push_back(
        {0x0023, 1, false, present && !FormatOffers().empty(), {0, 0, 0, 0, 0x01, 0, 0, 0}});
    features.push_back({0x0024,
                        1,
                        false,
                        present && disc->format.spare > 0 && family != MediumFamily::Cd,
                        {0x80, 0, 0, 0}});
    features.push_back({0x0025, 0, false, random && bdR, blocks({})});
    features.push_back({0x0026, 0, false, kind == MediumKind::DvdRwRo, {}});
    features.push_back({0x0027, 0, false, kind == MediumKind::CdRw, {0, 0, 0, 0}});
    // DVD+RW: writes, background format that can be closed quickly.
    features.push_back({0x002A, 1, false, kind == MediumKind::DvdPlusRw, {0x01, 0x03, 0, 0}});
    features.push_back({0x002B, 0, false, kind == MediumKind::DvdPlusR, {0x01, 0, 0, 0}});
    // Rigid restricted overwrite: intermediate state, blanking.
    features.push_back({0x002C, 0, false, kind == MediumKind::DvdRwRo, {0x0B, 0, 0, 0}});
    // Track at once: BUF, test write, CD-RW; data block types 0, 8 and 9.
    features.push_back({0x002D, 2, false, cd && writable, {0x46, 0, 0x03, 0x01}});
    // Session at once and raw: BUF, SAO, raw, test write, CD-RW, and the longest cue sheet.
    features.push_back({0x002E,
                        1,
                        false,
                        cd && writable,
                        {0x6E, 0, static_cast<std::uint8_t>(kMaxCueSheetBytes >> 8),
                         static_cast<std::uint8_t>(kMaxCueSheetBytes)}});
    // DVD-R/-RW writing: BUF, test write, DVD-RW.
    features.push_back({0x002F, 2, false, writable && minus, {0x46, 0, 0, 0}});
    features.push_back(
        {0x0038,
         0,
         false,
         bdR && !disc->IsRandom() && disc->format.formatted && disc->format.bdMode == 0,
         {}});
    features.push_back({0x003B, 0, false, kind == MediumKind::DvdPlusRDl, {0x01, 0, 0, 0}});
    // BD read and write: class 0, version 1 of BD-RE, BD-R and BD-ROM; the BD-RE and BD-R
    // classes are written.
    std::vector<std::uint8_t> bdRead(28, 0);
    bdRead[5] = bdRead[13] = bdRead[21] = 0x02;
    features.push_back({0x0040, 1, false, family == MediumFamily::Bd, bdRead});
    std::vector<std::uint8_t> bdWrite(20, 0);
    bdWrite[5] = bdWrite[13] = 0x02;
    features.push_back({0x0041, 1, false, family == MediumFamily::Bd && writable, bdWrite});
    features.push_back({0x0100, 0, true, true, {}});
    // Real-time streaming: SET STREAMING and the speeds of GET PERFORMANCE.
    features.push_back({0x0107, 3, false, present && !cd, {0x0B, 0, 0, 0}});
    std::string serial = SerialOf(config_.letter);
    serial.resize((serial.size() + 3) / 4 * 4, ' ');
    features.push_back({0x0108, 0, true, true, {serial.begin(), serial.end()}});

    std::vector<std::uint8_t> answer(8, 0);
    Put16(answer, 6, profile);
    for (const FeatureBlock& feature : features) {
        const bool wanted = requestType == 2   ? feature.code == first
                            : requestType == 1 ? feature.code >= first && feature.current
                                               : feature.code >= first;
        if (!wanted) {
            continue;
        }
        answer.insert(
            answer.end(),
            {static_cast<std::uint8_t>(feature.code >> 8), static_cast<std::uint8_t>(feature.code),
             static_cast<std::uint8_t>(feature.version << 2 | (feature.persistent ? 0x02 : 0x00) |
                                       (feature.current ? 0x01 : 0x00)),
             static_cast<std::uint8_t>(feature.data.size())});
        answer.insert(answer.end(), feature.data.begin(), feature.data.end());
    }
    Put32(answer, 0, static_cast<std::uint32_t>(answer.size() - 4));
    return answer;
}

EmulatedRecorder::Reply EmulatedRecorder::GetConfiguration(const Command& command) {
    const std::uint8_t requestType = command.cdb[1] & 0x03u;
    if (requestType == 3) {
        return BadField(1);
    }
    const std::vector<std::uint8_t> answer = Features(requestType, Get16(command.cdb, 2));
    return SendData(command, answer, Get16(command.cdb, 7));
}

// --- Mode pages ---------------------------------------------------------------------------

std::vector<std::uint8_t> EmulatedRecorder::WritePageBytes(std::uint8_t control) const {
    const MediumKind kind = disc_ ? disc_->medium : MediumKind::None;
    WritePage page = control == 1   ? WritePageMask(kind)
                     : control == 2 ? DefaultWritePage(kind)
                     : disc_        ? disc_->writePage
                                    : DefaultWritePage();
    page[0] = kPageWriteParameters;
    page[1] = static_cast<std::uint8_t>(kWritePageSize - 2);
    return {page.begin(), page.end()};
}

std::vector<std::uint8_t> EmulatedRecorder::ErrorPageBytes(std::uint8_t control) const {
    ErrorPage page = control == 1   ? ErrorPageMask()
                     : control == 2 ? DefaultErrorPage()
                     : disc_        ? disc_->errorPage
                                    : DefaultErrorPage();
    page[0] = kPageErrorRecovery;
    page[1] = static_cast<std::uint8_t>(kErrorPageSize - 2);
    return {page.begin(), page.end()};
}

std::vector<std::uint8_t> EmulatedRecorder::CapabilitiesPageBytes() const {
    std::vector<std::uint8_t> page(32 + 4 * writeSpeeds_.size(), 0);
    page[0] = kPageCapabilities;
    page[1] = static_cast<std::uint8_t>(page.size() - 2);
    page[2] = 0x3F; // reads CD-R, CD-RW, fixed packets (method 2), DVD-ROM, DVD-R, DVD-RAM
    page[3] = 0x37; // writes CD-R, CD-RW, DVD-R, DVD-RAM; test write
    page[4] = 0xF0; // BUF, multi-session, Mode 2 Form 2 and Form 1
    page[5] = 0x77; // CD-DA commands, accurate stream, R-W, C2 pointers, ISRC, UPC
    page[6] = static_cast<std::uint8_t>(0x29u | (locked_ ? 0x02u : 0x00u)); // tray, eject, lock
    Put16(page, 8, maxReadSpeed_);
    Put16(page, 12, static_cast<std::uint16_t>(std::min<std::uint32_t>(config_.bufferKb, 0xFFFF)));
    Put16(page, 14, readSpeed_);
    Put16(page, 18, MaxWriteSpeed());
    Put16(page, 20, writeSpeed_);
    Put16(page, 28, writeSpeed_);
    Put16(page, 30, static_cast<std::uint32_t>(writeSpeeds_.size()));
    for (std::size_t i = 0; i < writeSpeeds_.size(); ++i) {
        Put16(page, 32 + 4 * i + 2, writeSpeeds_[i]);
    }
    return page;
}

EmulatedRecorder::Reply EmulatedRecorder::ModeSense(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    const std::uint8_t control = cdb[2] >> 6;
    const std::uint8_t code = cdb[2] & 0x3Fu;
    if (control == 3) {
        return Fail(Sense::kSavingNotSupported);
    }
    if (cdb[3] != 0) {
        return BadField(3);
    }
    std::vector<std::uint8_t> answer(kModeHeaderSize, 0);
    const auto add = [&](const std::vector<std::uint8_t>& page) {
        answer.insert(answer.end(), page.begin(), page.end());
    };
    if (code == kPageErrorRecovery || code == kPageAll) {
        add(ErrorPageBytes(control));
    }
    if (code == kPageWriteParameters || code == kPageAll) {
        add(WritePageBytes(control));
    }
    if (code == kPageCapabilities || code == kPageAll) {
        std::vector<std::uint8_t> page = CapabilitiesPageBytes();
        if (control == 1) {
            std::fill(page.begin() + 2, page.end(), std::uint8_t{0});
        }
        add(page);
    }
    if (answer.size() == kModeHeaderSize) {
        return BadField(2);
    }
    Put16(answer, 0, static_cast<std::uint32_t>(answer.size() - 2));
    return SendData(command, answer, Get16(cdb, 7));
}

EmulatedRecorder::Reply EmulatedRecorder::CheckWritePage(std::span<const std::uint8_t> page,
                                                         std::size_t at) {
    const std::uint8_t writeType = page[2] & 0x0Fu;
    const std::uint8_t multiSession = page[3] >> 6;
    const bool dataTrack = (page[3] & 0x04u) != 0;
    const std::uint8_t blockType = page[4] & 0x0Fu;
    if (multiSession == 2) {
        return BadParameter(at + 3);
    }
    if (!disc_->IsCd()) {
        // DVD-R and DVD-RW write incrementally or disc at once; the other kinds do not use the
        // page and take what a host sends them, in 2048-byte blocks.
        const bool minus = disc_->medium == MediumKind::DvdR || disc_->medium == MediumKind::DvdRw;
        if (writeType > 2 || (minus && writeType == 1)) {
            return BadParameter(at + 2);
        }
        if (blockType != 8) {
            return BadParameter(at + 4);
        }
        if (minus && !dataTrack) {
            return BadParameter(at + 3);
        }
        return Good();
    }
    // Track at once, session at once and raw; packet writing is not emulated.
    if (writeType < 1 || writeType > 3) {
        return BadParameter(at + 2);
    }
    std::uint8_t form = 0;
    if (writeType == 3) {
        if (blockType != 3) {
            return BadParameter(at + 4); // raw blocks carry their raw P-W sub-channel
        }
    } else if (writeType == 1) {
        if (!FormOfBlockType(blockType, form)) {
            return BadParameter(at + 4);
        }
        if (dataTrack == (blockType == 0)) {
            return BadParameter(at + 3); // audio blocks in a data track or the other way
        }
    } else if ((blockType >= 4 && blockType <= 7) || blockType >= 14) {
        return BadParameter(at + 4);
    }
    if (page[8] != 0x00 && page[8] != 0x10 && page[8] != 0x20) {
        return BadParameter(at + 8);
    }
    if ((page[16] & 0x80u) != 0) {
        for (std::size_t i = 17; i < 30; ++i) {
            if (page[i] < '0' || page[i] > '9') {
                return BadParameter(at + i);
            }
        }
    }
    if ((page[32] & 0x80u) != 0 && !IsIsrcText(page.subspan(33, 12))) {
        return BadParameter(at + 33);
    }
    return Good();
}

EmulatedRecorder::Reply EmulatedRecorder::ModeSelect(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    if ((cdb[1] & 0x10u) == 0 || (cdb[1] & 0x01u) != 0) {
        return BadField(1); // pages in the standard form only; nothing can be saved
    }
    const std::size_t length = Get16(cdb, 7);
    if (length == 0) {
        return Good();
    }
    const std::span<const std::uint8_t> data = command.Out();
    if (data.size() < length || length < kModeHeaderSize) {
        return Fail(Sense::kParameterLength);
    }
    if (!disc_) {
        return NoMedium(); // the pages are kept with the disc
    }
    if (Get16(data, 6) != 0) {
        return BadParameter(6); // no block descriptors
    }
    WritePage writePage = disc_->writePage;
    ErrorPage errorPage = disc_->errorPage;
    for (std::size_t at = kModeHeaderSize; at < length;) {
        if (at + 2 > length) {
            return Fail(Sense::kParameterLength);
        }
        const std::uint8_t code = data[at] & 0x3Fu;
        const std::size_t size = std::size_t{data[at + 1]} + 2;
        if ((data[at] & 0x40u) != 0) {
            return BadParameter(at);
        }
        if (at + size > length) {
            return Fail(Sense::kParameterLength);
        }
        const std::span<const std::uint8_t> page = data.subspan(at, size);
        if (code == kPageWriteParameters) {
            if (size != kWritePageSize) {
                return BadParameter(at + 1);
            }
            const WritePage mask = WritePageMask(disc_->medium);
            for (std::size_t i = 2; i < size; ++i) {
                if ((page[i] & ~mask[i]) != 0) {
                    return BadParameter(at + i);
                }
            }
            if (Reply checked = CheckWritePage(page, at); checked.status != 0) {
                return checked;
            }
            std::copy(page.begin() + 2, page.end(), writePage.begin() + 2);
        } else if (code == kPageErrorRecovery) {
            if (size != kErrorPageSize) {
                return BadParameter(at + 1);
            }
            const ErrorPage mask = ErrorPageMask();
            for (std::size_t i = 2; i < size; ++i) {
                if ((page[i] & ~mask[i]) != 0) {
                    return BadParameter(at + i);
                }
            }
            std::copy(page.begin() + 2, page.end(), errorPage.begin() + 2);
        } else {
            return BadParameter(at);
        }
        at += size;
    }
    if (faults_.DropsTestWrite()) {
        writePage[2] &= static_cast<std::uint8_t>(~0x10u); // the drive does not test
    }
    disc_->writePage = writePage;
    disc_->errorPage = errorPage;
    if ((writePage[2] & 0x10u) == 0) {
        testNext_.reset();
    }
    if ((writePage[2] & 0x0Fu) != 3) {
        raw_.reset(); // a raw session ends when the host stops writing raw
    }
    Reply saved = Persist();
    saved.transferred = length;
    return saved;
}

// --- Speeds -------------------------------------------------------------------------------

EmulatedRecorder::Reply EmulatedRecorder::GetPerformance(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    const std::uint8_t dataType = cdb[1] & 0x1Fu;
    const std::size_t maximum = Get16(cdb, 8);
    const std::uint8_t type = cdb[10];
    std::vector<std::uint8_t> answer(8, 0);
    if (type == 0x00) {
        const bool write = (dataType & 0x04u) != 0;
        const std::uint8_t except = dataType & 0x03u;
        if (((dataType >> 3) & 0x03u) != 2 || except == 3) {
            return BadField(1); // nominal tolerance only
        }
        answer[4] = static_cast<std::uint8_t>((write ? 0x02 : 0x00) | (except != 0 ? 0x01 : 0x00));
        if (except == 0 && maximum > 0) {
            // Constant linear velocity: one speed over the whole disc.
            const std::uint32_t speed = write ? writeSpeed_ : readSpeed_;
            std::array<std::uint8_t, 16> d{};
            Put32(d, 4, speed);
            Put32(d, 8, static_cast<std::uint32_t>(disc_->capacity - 1));
            Put32(d, 12, speed);
            answer.insert(answer.end(), d.begin(), d.end());
        }
    } else if (type == 0x03) {
        if (dataType != 0) {
            return BadField(1);
        }
        for (std::size_t i = 0; i < writeSpeeds_.size() && i < maximum; ++i) {
            std::array<std::uint8_t, 16> d{};
            Put32(d, 4, static_cast<std::uint32_t>(disc_->capacity));
            Put32(d, 8, maxReadSpeed_);
            Put32(d, 12, writeSpeeds_[i]);
            answer.insert(answer.end(), d.begin(), d.end());
        }
    } else {
        return BadField(10);
    }
    Put32(answer, 0, static_cast<std::uint32_t>(answer.size() - 4));
    return SendData(command, answer, answer.size());
}

EmulatedRecorder::Reply EmulatedRecorder::SetStreaming(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    constexpr std::size_t kDescriptorSize = 28;
    if (cdb[8] != 0) {
        return BadField(8); // performance descriptors only
    }
    const std::size_t length = Get16(cdb, 9);
    if (length == 0) {
        return Good();
    }
    if (length != kDescriptorSize) {
        return BadField(9);
    }
    const std::span<const std::uint8_t> data = command.Out();
    if (data.size() < length) {
        return Fail(Sense::kParameterLength);
    }
    DrainBuffer(); // what was written so far drained at the old speed
    if ((data[0] & 0x04u) != 0) {
        // Restore the drive's defaults.
        readSpeed_ = maxReadSpeed_;
        writeSpeed_ = MaxWriteSpeed();
        return Good(length);
    }
    // Sizes in KB over times in milliseconds.
    const std::uint32_t readTime = Get32(data, 16);
    const std::uint32_t writeTime = Get32(data, 24);
    if (readTime == 0) {
        return BadParameter(16);
    }
    if (writeTime == 0) {
        return BadParameter(24);
    }
    const std::uint64_t read = std::uint64_t{Get32(data, 12)} * 1000 / readTime;
    const std::uint64_t write = std::uint64_t{Get32(data, 20)} * 1000 / writeTime;
    readSpeed_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(read, 1, maxReadSpeed_));
    writeSpeed_ =
        PickWriteSpeed(static_cast<std::uint32_t>(std::min<std::uint64_t>(write, 0xFFFF)));
    return Good(length);
}

EmulatedRecorder::Reply EmulatedRecorder::SetCdSpeed(const Command& command) {
    const std::span<const std::uint8_t> cdb = command.cdb;
    if ((cdb[1] & 0x03u) > 1) {
        return BadField(1);
    }
    const std::uint32_t read = Get16(cdb, 2);
    const std::uint32_t write = Get16(cdb, 4);
    DrainBuffer(); // what was written so far drained at the old speed
    readSpeed_ =
        read == 0xFFFF ? maxReadSpeed_ : std::clamp<std::uint32_t>(read, 176, maxReadSpeed_);
    writeSpeed_ = write == 0xFFFF ? MaxWriteSpeed() : PickWriteSpeed(write);
    return Good();
}

} // namespace DrvLib::Emulated
