// The binary cue sheet that disc-at-once recording sends to the drive (SEND CUE SHEET).
#pragma once

#include "foundation/KString.h"
#include "foundation/MSF.h"

#include <array>
#include <cstdint>
#include <vector>

namespace DrvLib {

#pragma pack(push, 1)

// Byte 0: CTL in the high nibble (8 four-channel, 4 data, 2 digital copy permitted,
// 1 pre-emphasis), ADR in the low nibble (1 track/index point, 2 catalogue, 3 ISRC). Byte 1 TNO
// (0 lead-in, AAh lead-out), byte 2 INDEX, byte 3 data form in bits 0-5 and sub-channel data
// form in bits 6-7, byte 4 bit 7 SCMS, bytes 5-7 the absolute time (binary). A catalogue entry
// carries text in bytes 1-7, an ISRC entry in bytes 2-7.
struct MMCCueEntry {
    static constexpr std::uint8_t kAdrPosition = 1;
    static constexpr std::uint8_t kAdrCatalog = 2;
    static constexpr std::uint8_t kAdrIsrc = 3;
    static constexpr std::uint8_t kLeadOutTrack = 0xAA;

    std::uint8_t ctlAdr = 0;
    std::uint8_t trackNumber = 0;
    std::uint8_t indexNumber = 0;
    std::uint8_t dataForm = 0;
    std::uint8_t scms = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t frame = 0;

    // A track or index point (ADR 1); bytes 4-7 zero.
    void Set(std::uint8_t ctl, std::uint8_t tno, std::uint8_t index, std::uint8_t form,
             std::uint8_t subChannelForm);
    // Bytes 5-7 from minute | second << 8 | frame << 16.
    void SetMsfBytes(std::uint32_t packed);
    void SetScms(bool on) { scms = on ? 0x80 : 0x00; }
    void Clear() { *this = MMCCueEntry(); }
    // ADR 2, CTL 0: the first seven characters when the text has more than six, else the
    // first six and byte 7 zero (a shorter text leaves zeros).
    void SetCatalog(const KString& text);
    // ADR 3 with the CTL, the TNO and exactly six characters (else KException 4).
    void SetIsrc(std::uint8_t ctl, std::uint8_t tno, const KString& sixCharacters);

    std::uint8_t Ctl() const { return static_cast<std::uint8_t>(ctlAdr >> 4); }
    std::uint8_t Adr() const { return ctlAdr & 0x0Fu; }
    std::uint8_t DataFormOnly() const { return dataForm & 0x3Fu; }
    std::uint8_t SubChannelForm() const { return static_cast<std::uint8_t>(dataForm >> 6); }
    bool IsFourChannel() const { return (ctlAdr & 0x80u) != 0; }
    bool IsCopyPermitted() const { return (ctlAdr & 0x20u) != 0; }
    bool HasPreEmphasis() const { return (ctlAdr & 0x10u) != 0; }
    bool HasScms() const { return (scms & 0x80u) != 0; }
    bool IsAdr1() const { return Adr() == kAdrPosition; }
    bool IsCatalog() const { return ctlAdr == kAdrCatalog; }
    bool IsIsrc() const { return Adr() == kAdrIsrc; }
    // The six text bytes from byte 2 on, and the seven from byte 1 on.
    std::array<std::uint8_t, 6> GetText6() const;
    std::array<std::uint8_t, 7> GetText7() const;
    MSF GetMsf() const { return MSF(minute, second, frame); }

    // True when the data form is none that the drive generates (01h, 14h, 24h, 34h) or a
    // sub-channel form is set.
    bool HasOtherDataForm() const;
    // "TNO\tINDEX\t m:s:f" for a track or index point; empty for every other entry.
    KString Describe() const;

    friend bool operator==(const MMCCueEntry&, const MMCCueEntry&) = default;

private:
    // The eight bytes in order, for the text entries.
    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(this); }
};
static_assert(sizeof(MMCCueEntry) == 8);

#pragma pack(pop)

class MMCCueSheet {
public:
    MMCCueSheet() = default;

    // The two header values, 0 at construction.
    std::uint32_t HeaderValue(std::size_t index) const { return header_.at(index); }
    void SetHeaderValue(std::size_t index, std::uint32_t value) { header_.at(index) = value; }
    // Takes the other sheet's header values, not its entries.
    void CopyHeader(const MMCCueSheet& other) { header_ = other.header_; }

    void PushBack(const MMCCueEntry& entry) { entries_.push_back(entry); }
    std::size_t Count() const { return entries_.size(); }
    // An index outside the list is a programming error: the program stops.
    const MMCCueEntry& At(std::size_t index) const;
    MMCCueEntry& At(std::size_t index);
    bool IsEmpty() const { return entries_.empty(); }
    void Clear() { entries_.clear(); }
    // The entries as the drive takes them, 8 bytes each in order.
    const MMCCueEntry* Data() const { return entries_.data(); }

    // Two catalogue entries before anything else: the first seven characters, then the rest.
    // A sheet that is not empty is a failed check (KException 4); an empty number adds nothing.
    void AddCatalogEntries(const KString& mcn);
    // Two ISRC entries with the first and the next six characters, after the entries they
    // belong to: an empty sheet is a failed check, and so is an ISRC of other than twelve
    // characters ("ISRC is too short"). An empty ISRC adds nothing.
    void AddIsrcEntries(std::uint8_t ctl, std::uint8_t tno, const KString& isrc);

    // Describe() of every entry, in order, appended to texts.
    void DescribeLines(std::vector<KString>& texts) const;
    // HasOtherDataForm of the lead-in (the first ADR 1 entry with TNO 0); false without one.
    bool CheckLeadInDataForm() const;

private:
    std::array<std::uint32_t, 2> header_{};
    std::vector<MMCCueEntry> entries_;
};

// Empty, or exactly 13 decimal digits.
bool IsValidMCN(const KString& text);
// Empty, or exactly 12 characters: two letters A-Z, three digits or letters A-Z, seven digits.
bool IsValidISRC(const KString& text);

} // namespace DrvLib
