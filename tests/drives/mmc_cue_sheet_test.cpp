#include "drives/MMCCueSheet.h"

#include "foundation/KException.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using DrvLib::MMCCueEntry;
using DrvLib::MMCCueSheet;
using Bytes = std::array<std::uint8_t, 8>;

Bytes BytesOf(const MMCCueEntry& entry) {
    Bytes bytes;
    std::memcpy(bytes.data(), &entry, sizeof entry);
    return bytes;
}

MMCCueEntry LeadIn() {
    MMCCueEntry entry;
    entry.Set(0, 0, 0, 0x01, 0);
    return entry;
}

// Throws KException with code 4 and the message, or fails.
template <class F>
void ExpectCheckFailure(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const KException& e) {
        EXPECT_EQ(e.GetCode(), 4);
        EXPECT_EQ(e.GetMessage().Utf8String(), message);
    }
}

TEST(MMCCueSheet, EntriesHoldTheDriveBytes) {
    MMCCueEntry track;
    track.Set(4, 1, 1, 0x10, 0);
    EXPECT_EQ(BytesOf(track), (Bytes{0x41, 0x01, 0x01, 0x10, 0, 0, 0, 0}));
    track.SetMsfBytes(0u | 2u << 8 | 0u << 16);
    EXPECT_EQ(BytesOf(track), (Bytes{0x41, 0x01, 0x01, 0x10, 0, 0x00, 0x02, 0x00}));
    EXPECT_EQ(track.GetMsf(), MSF(0, 2, 0));
    EXPECT_EQ(track.Describe().Utf8String(), "1\t1\t 0:2:0");

    // CDG: data form 21h with sub-channel form 1; a form wider than six bits is cut.
    MMCCueEntry cdg;
    cdg.Set(0, 2, 1, 0x21, 1);
    EXPECT_EQ(cdg.dataForm, 0x61);
    cdg.Set(0, 2, 1, 0xE1, 0);
    EXPECT_EQ(cdg.dataForm, 0x21);

    MMCCueEntry audio;
    audio.Set(8 | 2 | 1, 3, 0, 0x00, 0);
    audio.SetScms(true);
    audio.SetMsfBytes(12u | 34u << 8 | 56u << 16 | 0xFFu << 24);
    EXPECT_EQ(BytesOf(audio), (Bytes{0xB1, 0x03, 0x00, 0x00, 0x80, 12, 34, 56}));
    EXPECT_TRUE(audio.IsFourChannel());
    EXPECT_TRUE(audio.IsCopyPermitted());
    EXPECT_TRUE(audio.HasPreEmphasis());
    EXPECT_TRUE(audio.HasScms());
    EXPECT_TRUE(audio.IsAdr1());
    EXPECT_FALSE(track.IsFourChannel() || track.IsCopyPermitted() || track.HasPreEmphasis() ||
                 track.HasScms());
    audio.Clear();
    EXPECT_EQ(BytesOf(audio), Bytes{});
}

TEST(MMCCueSheet, CatalogueAndIsrcEntriesComeInPairs) {
    MMCCueSheet sheet;
    sheet.AddCatalogEntries(KString("0123456789012"));
    sheet.PushBack(LeadIn());
    sheet.AddIsrcEntries(2, 1, KString("USABC1234567"));
    ASSERT_EQ(sheet.Count(), 5u);
    const Bytes expected[] = {
        {0x02, '0', '1', '2', '3', '4', '5', '6'},  {0x02, '7', '8', '9', '0', '1', '2', 0x00},
        {0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},       {0x23, 0x01, 'U', 'S', 'A', 'B', 'C', '1'},
        {0x23, 0x01, '2', '3', '4', '5', '6', '7'},
    };
    for (std::size_t i = 0; i < sheet.Count(); ++i) {
        EXPECT_EQ(BytesOf(sheet.At(i)), expected[i]) << "entry " << i;
    }
    // The drive gets the entries back to back.
    EXPECT_EQ(std::memcmp(sheet.Data(), expected, sizeof expected), 0);

    EXPECT_TRUE(sheet.At(0).IsCatalog());
    EXPECT_FALSE(sheet.At(0).IsAdr1());
    EXPECT_EQ(sheet.At(1).GetText7(),
              (std::array<std::uint8_t, 7>{'7', '8', '9', '0', '1', '2', 0}));
    EXPECT_TRUE(sheet.At(3).IsIsrc());
    EXPECT_FALSE(sheet.At(3).IsCatalog());
    EXPECT_EQ(sheet.At(4).GetText6(), (std::array<std::uint8_t, 6>{'2', '3', '4', '5', '6', '7'}));

    // Only ADR 1 entries describe themselves.
    std::vector<KString> lines;
    sheet.DescribeLines(lines);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].IsEmpty() && lines[1].IsEmpty() && lines[3].IsEmpty());
    EXPECT_EQ(lines[2].Utf8String(), "0\t0\t 0:0:0");

    // Empty values add nothing.
    const std::size_t before = sheet.Count();
    sheet.AddIsrcEntries(0, 2, KString());
    EXPECT_EQ(sheet.Count(), before);
    MMCCueSheet empty;
    empty.AddCatalogEntries(KString());
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(MMCCueSheet, EntriesInTheWrongPlaceOrOfTheWrongLengthAreRefused) {
    MMCCueSheet sheet;
    ExpectCheckFailure([&] { sheet.AddIsrcEntries(0, 1, KString("USABC1234567")); }, "");
    sheet.PushBack(LeadIn());
    ExpectCheckFailure([&] { sheet.AddCatalogEntries(KString("0123456789012")); }, "");
    ExpectCheckFailure([&] { sheet.AddIsrcEntries(0, 1, KString("USABC123456")); },
                       "ISRC is too short");
    ExpectCheckFailure([&] { sheet.AddIsrcEntries(0, 1, KString("USABC12345678")); },
                       "ISRC is too short");
    MMCCueEntry entry;
    ExpectCheckFailure([&] { entry.SetIsrc(0, 1, KString("USABC")); }, "ISRC is too short");
    EXPECT_EQ(sheet.Count(), 1u);
}

TEST(MMCCueSheet, AnIndexOutsideTheListIsAFailedCheck) {
    MMCCueSheet sheet;
    sheet.PushBack(LeadIn());
    ExpectCheckFailure([&] { (void)sheet.At(1); }, "MMCCueSheet index out of range");
}

TEST(MMCCueSheet, HeaderValuesAreCopiedWithoutEntries) {
    MMCCueSheet a;
    EXPECT_EQ(a.HeaderValue(0), 0u);
    EXPECT_EQ(a.HeaderValue(1), 0u);
    a.SetHeaderValue(0, 7);
    a.SetHeaderValue(1, 9);
    a.PushBack(LeadIn());
    MMCCueSheet b;
    b.CopyHeader(a);
    EXPECT_EQ(b.HeaderValue(0), 7u);
    EXPECT_EQ(b.HeaderValue(1), 9u);
    EXPECT_TRUE(b.IsEmpty());
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
}

TEST(MMCCueSheet, LeadInDataForm) {
    const struct {
        std::uint8_t form;
        std::uint8_t subChannel;
        bool other;
    } cases[] = {
        {0x01, 0, false}, {0x14, 0, false}, {0x24, 0, false}, {0x34, 0, false},
        {0x00, 0, true},  {0x10, 0, true},  {0x01, 1, true},  {0x01, 3, true},
    };
    for (const auto& c : cases) {
        MMCCueEntry leadIn;
        leadIn.Set(0, 0, 0, c.form, c.subChannel);
        EXPECT_EQ(leadIn.HasOtherDataForm(), c.other) << int(c.form) << "/" << int(c.subChannel);
        MMCCueSheet sheet;
        sheet.AddCatalogEntries(KString("1234567890123"));
        MMCCueEntry track;
        track.Set(4, 1, 1, 0x10, 0);
        sheet.PushBack(track); // not the lead-in: TNO 1
        sheet.PushBack(leadIn);
        EXPECT_EQ(sheet.CheckLeadInDataForm(), c.other);
    }
    // Catalogue entries have TNO bytes of text, never a lead-in.
    MMCCueSheet noLeadIn;
    noLeadIn.AddCatalogEntries(KString("0000000000000"));
    EXPECT_FALSE(noLeadIn.CheckLeadInDataForm());
}

TEST(MMCCueSheet, CatalogueNumberAndIsrcTexts) {
    const struct {
        const char* text;
        bool valid;
    } mcn[] = {
        {"", true},
        {"0123456789012", true},
        {"012345678901", false},
        {"01234567890123", false},
        {"012345678901A", false},
        {" 123456789012", false},
    };
    for (const auto& c : mcn) {
        EXPECT_EQ(DrvLib::IsValidMCN(KString(c.text)), c.valid) << c.text;
    }
    const struct {
        const char* text;
        bool valid;
    } isrc[] = {
        {"", true},
        {"USABC1234567", true},
        {"US12A1234567", true},
        {"usabc1234567", false},
        {"US1231234", false},
        {"USAB-1234567", false},
        {"1SABC1234567", false},
        {"USABC123456A", false},
        {"USABC12345678", false},
    };
    for (const auto& c : isrc) {
        EXPECT_EQ(DrvLib::IsValidISRC(KString(c.text)), c.valid) << c.text;
    }
}

} // namespace
