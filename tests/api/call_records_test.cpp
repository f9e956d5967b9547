// Sizes and offsets of the call records are checked at compile time in the header; these tests
// check the bytes the fillers leave, the text rules, the capability flags, and that the header
// builds on its own, beside Qt and with 4-byte pointers.
#include "api/CallRecords.h"

#include "TestSupport.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every record starts out filled with this byte, so bytes a filler must not touch stay visible.
constexpr std::uint8_t kStale = 0xA5;

struct Field {
    std::size_t offset;
    std::size_t size;          // bytes; for a text, the whole array
    std::int64_t value = 0;    // integers, little-endian over size bytes
    const char16_t* text = {}; // a text field: the text, then zero units
};

template <class Record>
Bytes FillFromStale(const std::function<void(Record&)>& fill) {
    Record record;
    Bytes stale(sizeof(Record), kStale);
    std::memcpy(static_cast<void*>(&record), stale.data(), sizeof(Record));
    fill(record);
    Bytes out(sizeof(Record));
    std::memcpy(out.data(), static_cast<const void*>(&record), sizeof(Record));
    return out;
}

Bytes Expected(std::size_t size, const std::vector<Field>& fields) {
    Bytes bytes(size, kStale);
    for (const Field& f : fields) {
        if (f.text != nullptr) {
            std::u16string_view text(f.text);
            for (std::size_t i = 0; i < f.size / 2; ++i) {
                char16_t unit = i < text.size() ? text[i] : u'\0';
                bytes[f.offset + 2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
                bytes[f.offset + 2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
            }
        } else {
            auto value = static_cast<std::uint64_t>(f.value);
            for (std::size_t i = 0; i < f.size; ++i) {
                bytes[f.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
            }
        }
    }
    return bytes;
}

struct FillerCase {
    const char* name;
    Bytes actual;
    Bytes expected;
};

std::vector<FillerCase> FillerCases() {
    constexpr std::size_t p = sizeof(void*);
    const std::int64_t floatMinusOne = 0xBF800000; // -1.0F
    return {
        {"SetDefaultOptions", FillFromStale<tagOptions>(SetDefaultOptions),
         Expected(sizeof(tagOptions), {{0, 256, 0, kNotSetText},
                                       {256, 4, -1},
                                       {260, 1, 255},
                                       {261, 1, 255},
                                       {262, 520, 0, kNotSetText},
                                       {782, 1, 255},
                                       {783, 1, 255},
                                       {784, 1, 255},
                                       {785, 1, 255},
                                       {786, 4, -1},
                                       {790, 1, 255},
                                       {791, 1, 255},
                                       {792, 1, 255},
                                       {793, 1, 255},
                                       {794, 4, -1},
                                       {798, 1, 255}})},
        {"SetDefaultReadErrorParams",
         FillFromStale<tagReadErrorCorrectionParams>(SetDefaultReadErrorParams),
         Expected(4, {{0, 1, 1}, {1, 1, 1}, {2, 1, 20}, {3, 1, 0}})},
        {"SetDefaultSessionInformation",
         FillFromStale<tagSessionInformation>(SetDefaultSessionInformation),
         Expected(45, {{0, 4, -1}, {4, 1, 255}, {5, 4, -1}, {9, 4, -1}, {13, 4, -1}})},
        {"SetDefaultTrackInformation",
         FillFromStale<tagTrackInformation>(SetDefaultTrackInformation),
         Expected(14,
                  {{0, 2, -1}, {2, 2, -1}, {4, 4, -1}, {8, 4, -1}, {12, 1, 255}, {13, 1, 255}})},
        {"SetDefaultBootInfo", FillFromStale<tagBootInfoEx>(SetDefaultBootInfo),
         Expected(145, {{0, 48, 0, kNotSetText},
                        {48, 1, 255},
                        {49, 4, 0x7C0},
                        {53, 4, 0},
                        {57, 4, 2},
                        {61, 4, 1}})},
        {"SetDefaultUDFOptions", FillFromStale<tagUDFOptions>(SetDefaultUDFOptions),
         Expected(25, {{0, 4, 0x102}, {4, 4, 0}, {8, 1, 0}})},
        {"SetDefaultCompressEncryptInfo",
         FillFromStale<tagCompressEncryptInfo>(SetDefaultCompressEncryptInfo),
         Expected(sizeof(tagCompressEncryptInfo),
                  {{0, 1, 255}, {1, 4, 0}, {5, 1, 255}, {6, p, 0}})},
        {"SetDefaultSpeed", FillFromStale<TSSpeed>(SetDefaultSpeed),
         Expected(16, {{0, 4, floatMinusOne}, {4, 4, -1}})},
        {"ClearExtendedDeviceInformation",
         FillFromStale<tagExtendedDeviceInformation>(ClearExtendedDeviceInformation),
         Bytes(4228, 0)},
    };
}

// Each filler sets exactly the fields it owns, byte for byte, and leaves reserved bytes alone.
TEST(CallRecords, FillersLeaveTheDefaultBytes) {
    for (const FillerCase& c : FillerCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.actual.size(), c.expected.size());
        for (std::size_t i = 0; i < c.actual.size(); ++i) {
            ASSERT_EQ(c.actual[i], c.expected[i]) << "byte " << i;
        }
    }
}

TEST(CallRecords, OptionsAreNotSetFromConstruction) {
    const tagOptions options;
    EXPECT_TRUE(IsNotSetText(options.VolumeLabel));
    EXPECT_TRUE(IsNotSetText(options.BootImage));
    // Packed fields are read by value: a reference to one may be misaligned.
    EXPECT_EQ(+options.WriteMethod, -1);
    EXPECT_EQ(+options.CacheSize, -1);
    EXPECT_EQ(+options.Copies, -1);
    for (std::uint8_t flag : {options.JolietFileSystem, options.Bootable, options.Finalize,
                              options.TestBurn, options.PerformOPC, options.VerifyAfterBurn,
                              options.UnderrunProtection, options.EjectAfterBurn, options.AutoErase,
                              options.RockRidgeFileSystem, options.PadDataTracks}) {
        EXPECT_EQ(flag, 255);
    }
}

TEST(CallRecords, TextsFillTheirArrays) {
    tagOptions options;
    const std::u16string full(128, u'L');
    EXPECT_TRUE(SetRecordText(options.VolumeLabel, full));
    EXPECT_EQ(options.VolumeLabel[127], u'L'); // no room and no terminator
    EXPECT_EQ(+options.WriteMethod, -1);       // the next field is untouched
    EXPECT_EQ(RecordText(options.VolumeLabel), full);
    EXPECT_FALSE(IsNotSetText(options.VolumeLabel));

    // Shorter texts are terminated and leave nothing of an earlier, longer one.
    EXPECT_TRUE(SetRecordText(options.VolumeLabel, u"DISC"));
    EXPECT_EQ(RecordText(options.VolumeLabel), u"DISC");
    EXPECT_EQ(options.VolumeLabel[4], u'\0');
    EXPECT_EQ(options.VolumeLabel[127], u'\0');

    // Longer texts are cut to the array, never between the halves of a surrogate pair.
    tagMediumInformation medium{};
    EXPECT_FALSE(SetRecordText(medium.UPCEANCode, u"12345678901234567"));
    EXPECT_EQ(RecordText(medium.UPCEANCode), u"12345678901234");
    EXPECT_FALSE(SetRecordText(medium.UPCEANCode, u"1234567890123\U0001F4BF"));
    EXPECT_EQ(RecordText(medium.UPCEANCode), u"1234567890123");
    EXPECT_EQ(medium.UPCEANCode[13], u'\0');
}

// The flags carry the two words the program asks for each entry of its capability list.
TEST(CallRecords, CapabilityFlagsMatchTheProgramsNumbering) {
    std::set<std::uint64_t> seen;
    for (std::uint32_t n = 0; n < 77; ++n) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        if (n <= 15) {
            low = 1U << n;
        } else if (n <= 30) {
            low = 1U << (n + 1);
        } else if (n <= 44) {
            high = 1U << (n - 29);
        } else {
            low = n - 44;
            high = 0xFFFF;
        }
        EXPECT_EQ(CapabilityLowWord(kDeviceCapabilities[n]), low) << "flag " << n;
        EXPECT_EQ(CapabilityHighWord(kDeviceCapabilities[n]), high) << "flag " << n;
        seen.insert(static_cast<std::uint64_t>(kDeviceCapabilities[n]));
    }
    EXPECT_EQ(seen.size(), 77U);
    EXPECT_EQ(CapabilityLowWord(EDeviceCapability::WriteCDRW), 0x00100000U);
    EXPECT_EQ(CapabilityHighWord(EDeviceCapability::DAORaw), 0xFFFFU);
}

// Compiles a source that includes the header with the given compiler flags.
int CompileWithHeader(const testsupport::TempDir& dir, const std::string& prelude,
                      const std::string& flags) {
    const auto source = dir / "records.cpp";
    std::ofstream(source) << prelude << "#include \"api/CallRecords.h\"\n";
    return testsupport::CompileCxx(source, "-fsyntax-only " + flags);
}

TEST(CallRecords, HeaderBuildsAloneAndBesideQt) {
    if (!testsupport::HaveTool("g++")) {
        GTEST_SKIP() << "no g++";
    }
    testsupport::TempDir dir;
    EXPECT_EQ(CompileWithHeader(dir, "", ""), 0);
    if (testsupport::Run("pkg-config --exists Qt6Widgets") != 0) {
        GTEST_SKIP() << "no Qt 6 development files";
    }
    EXPECT_EQ(
        CompileWithHeader(dir, "#include <QtWidgets>\n", "-fPIC $(pkg-config --cflags Qt6Widgets)"),
        0);
}

// The static_asserts of the header give the original sizes when pointers are 4 bytes.
TEST(CallRecords, HeaderBuildsWith32BitPointers) {
    if (!testsupport::HaveTool("g++") ||
        testsupport::Run("echo '#include <cstdint>' | g++ -m32 -std=c++20 -fsyntax-only -x c++ - "
                         ">/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no 32-bit C++ headers (g++-multilib)";
    }
    testsupport::TempDir dir;
    EXPECT_EQ(CompileWithHeader(dir, "static_assert(sizeof(void*) == 4);\n", "-m32"), 0);
}

} // namespace
