#include "drives/MMCCueSheet.h"

#include "foundation/KException.h"

#include <cstdlib>

namespace DrvLib {
namespace {

constexpr int kIsrcPartLength = 6;
constexpr int kIsrcLength = 12;
constexpr int kMcnLength = 13;
constexpr int kCatalogFirstPart = 7;

// Entry text bytes; validated texts are ASCII.
std::uint8_t TextByte(const KString& text, int index) {
    return index < text.Length() ? static_cast<std::uint8_t>(text.CharAt(index)) : 0;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool IsUpperLetter(char16_t c) {
    return c >= u'A' && c <= u'Z';
}

[[noreturn]] void ThrowIsrcTooShort() {
    throw KException(KException::kCheckFailed, KString("ISRC is too short"));
}

} // namespace

void MMCCueEntry::Set(std::uint8_t ctl, std::uint8_t tno, std::uint8_t index, std::uint8_t form,
                      std::uint8_t subChannelForm) {
    ctlAdr = static_cast<std::uint8_t>(kAdrPosition | ctl << 4);
    trackNumber = tno;
    indexNumber = index;
    dataForm = static_cast<std::uint8_t>((form & 0x3Fu) | subChannelForm << 6);
    scms = 0;
    minute = 0;
    second = 0;
    frame = 0;
}

void MMCCueEntry::SetMsfBytes(std::uint32_t packed) {
    minute = static_cast<std::uint8_t>(packed);
    second = static_cast<std::uint8_t>(packed >> 8);
    frame = static_cast<std::uint8_t>(packed >> 16);
}

void MMCCueEntry::SetCatalog(const KString& text) {
    ctlAdr = kAdrCatalog;
    const int count = text.Length() > 6 ? 7 : 6;
    for (int i = 0; i < 7; ++i) {
        Bytes()[1 + i] = i < count ? TextByte(text, i) : 0;
    }
}

void MMCCueEntry::SetIsrc(std::uint8_t ctl, std::uint8_t tno, const KString& sixCharacters) {
    if (sixCharacters.Length() != kIsrcPartLength) {
        ThrowIsrcTooShort();
    }
    ctlAdr = static_cast<std::uint8_t>(kAdrIsrc | ctl << 4);
    trackNumber = tno;
    for (int i = 0; i < kIsrcPartLength; ++i) {
        Bytes()[2 + i] = TextByte(sixCharacters, i);
    }
}

std::array<std::uint8_t, 6> MMCCueEntry::GetText6() const {
    return {indexNumber, dataForm, scms, minute, second, frame};
}

std::array<std::uint8_t, 7> MMCCueEntry::GetText7() const {
    return {trackNumber, indexNumber, dataForm, scms, minute, second, frame};
}

bool MMCCueEntry::HasOtherDataForm() const {
    const std::uint8_t form = DataFormOnly();
    const bool driveGenerated = form == 0x01 || form == 0x14 || form == 0x24 || form == 0x34;
    return !driveGenerated || SubChannelForm() != 0;
}

KString MMCCueEntry::Describe() const {
    if (!IsAdr1()) {
        return KString();
    }
    return KString::FromFormat(u"%d\t%d\t %d:%d:%d", trackNumber, indexNumber, minute, second,
                               frame);
}

const MMCCueEntry& MMCCueSheet::At(std::size_t index) const {
    // A library must not end its host program: a bad index is a failed internal check.
    CheckOrThrow(index < entries_.size(), "MMCCueSheet index out of range");
    return entries_[index];
}

MMCCueEntry& MMCCueSheet::At(std::size_t index) {
    // A library must not end its host program: a bad index is a failed internal check.
    CheckOrThrow(index < entries_.size(), "MMCCueSheet index out of range");
    return entries_[index];
}

void MMCCueSheet::AddCatalogEntries(const KString& mcn) {
    CheckOrThrow(entries_.empty(), "");
    if (mcn.IsEmpty()) {
        return;
    }
    MMCCueEntry first;
    first.SetCatalog(mcn.Left(kCatalogFirstPart));
    MMCCueEntry second;
    second.SetCatalog(mcn.Mid(kCatalogFirstPart));
    PushBack(first);
    PushBack(second);
}

void MMCCueSheet::AddIsrcEntries(std::uint8_t ctl, std::uint8_t tno, const KString& isrc) {
    CheckOrThrow(!entries_.empty(), "");
    if (isrc.IsEmpty()) {
        return;
    }
    if (isrc.Length() != kIsrcLength) {
        ThrowIsrcTooShort();
    }
    MMCCueEntry first;
    first.SetIsrc(ctl, tno, isrc.Left(kIsrcPartLength));
    MMCCueEntry second;
    second.SetIsrc(ctl, tno, isrc.Mid(kIsrcPartLength));
    PushBack(first);
    PushBack(second);
}

void MMCCueSheet::DescribeLines(std::vector<KString>& texts) const {
    for (const MMCCueEntry& entry : entries_) {
        texts.push_back(entry.Describe());
    }
}

bool MMCCueSheet::CheckLeadInDataForm() const {
    for (const MMCCueEntry& entry : entries_) {
        if (entry.IsAdr1() && entry.trackNumber == 0) {
            return entry.HasOtherDataForm();
        }
    }
    return false;
}

bool IsValidMCN(const KString& text) {
    if (text.IsEmpty()) {
        return true;
    }
    if (text.Length() != kMcnLength) {
        return false;
    }
    for (int i = 0; i < kMcnLength; ++i) {
        if (!IsDigit(text.CharAt(i))) {
            return false;
        }
    }
    return true;
}

bool IsValidISRC(const KString& text) {
    if (text.IsEmpty()) {
        return true;
    }
    if (text.Length() != kIsrcLength) {
        return false;
    }
    for (int i = 0; i < kIsrcLength; ++i) {
        const char16_t c = text.CharAt(i);
        const bool ok = i < 2   ? IsUpperLetter(c)
                        : i < 5 ? IsDigit(c) || IsUpperLetter(c)
                                : IsDigit(c);
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace DrvLib
