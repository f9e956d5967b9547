#include "foundation/KException.h"
#include "foundation/WaveFileWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::ReadAll;
using testsupport::TempDir;

KString Host(const std::filesystem::path& p) {
    return KString(std::string_view(p.string()));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

std::vector<std::uint8_t> ExpectedHeader(std::uint32_t dataSize) {
    std::vector<std::uint8_t> h = {'R', 'I', 'F', 'F'};
    PutLe32(h, dataSize + 36);
    for (char c : std::string("WAVEfmt ")) {
        h.push_back(static_cast<std::uint8_t>(c));
    }
    const std::uint8_t format[] = {16,   0,    0,    0, 1, 0, 2,  0, 0x44, 0xAC, 0,   0,
                                   0x10, 0xB1, 0x02, 0, 4, 0, 16, 0, 'd',  'a',  't', 'a'};
    h.insert(h.end(), std::begin(format), std::end(format));
    PutLe32(h, dataSize);
    return h;
}

std::vector<std::uint8_t> Samples(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    }
    return bytes;
}

TEST(WaveFileWriter, HeaderByteForByte) {
    TempDir dir;
    const auto path = dir / "one.wav";
    const auto sector = Samples(2352, 3);
    {
        WaveFileWriter writer;
        ASSERT_TRUE(writer.Open(Host(path), "wb"));
        EXPECT_EQ(writer.Write(sector.data(), sector.size()), 2352u);
        EXPECT_TRUE(writer.Close());
        EXPECT_EQ(+writer.GetHeader().dataSize, 2352u);
        EXPECT_EQ(+writer.GetHeader().riffSize, 2388u);
    }
    auto expected = ExpectedHeader(2352);
    expected.insert(expected.end(), sector.begin(), sector.end());
    const auto file = ReadAll(path);
    EXPECT_EQ(file.size(), 2396u);
    EXPECT_EQ(file, expected);

    // An independent reader agrees: 588 stereo frames of 16 bits at 44100 Hz.
    if (testsupport::HaveTool("soxi")) {
        const std::string p = path.string();
        EXPECT_EQ(testsupport::Run("test \"$(soxi -s '" + p + "')\" = 588"), 0);
        EXPECT_EQ(testsupport::Run("test \"$(soxi -r '" + p + "')\" = 44100"), 0);
        EXPECT_EQ(testsupport::Run("test \"$(soxi -c '" + p + "')\" = 2"), 0);
        EXPECT_EQ(testsupport::Run("test \"$(soxi -b '" + p + "')\" = 16"), 0);
    }
}

TEST(WaveFileWriter, TwoWritesGiveOneHeader) {
    TempDir dir;
    const auto path = dir / "two.wav";
    const auto a = Samples(1000, 1);
    const auto b = Samples(1000, 2);
    {
        WaveFileWriter writer(Host(path), "wb");
        EXPECT_EQ(writer.Write(a.data(), a.size()), 1000u);
        EXPECT_EQ(writer.Write(b.data(), b.size()), 1000u);
    } // the destructor finishes the file
    auto expected = ExpectedHeader(2000);
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(ReadAll(path), expected);
}

TEST(WaveFileWriter, WithoutDataTheFileStaysEmpty) {
    TempDir dir;
    { WaveFileWriter writer(Host(dir / "none.wav"), "wb"); }
    EXPECT_TRUE(std::filesystem::exists(dir / "none.wav"));
    EXPECT_EQ(std::filesystem::file_size(dir / "none.wav"), 0u);

    // Finished on purpose, it is a valid file of no samples.
    WaveFileWriter writer(Host(dir / "finished.wav"), "wb");
    EXPECT_TRUE(writer.Finish());
    EXPECT_EQ(ReadAll(dir / "finished.wav"), ExpectedHeader(0));
    EXPECT_TRUE(writer.Close());
}

TEST(WaveFileWriter, TextModeIsRefused) {
    TempDir dir;
    for (const char* mode : {"w", "wt", "r+"}) {
        SCOPED_TRACE(mode);
        WaveFileWriter writer;
        try {
            writer.Open(Host(dir / "text.wav"), mode);
            ADD_FAILURE() << "no exception";
        } catch (const KException& e) {
            EXPECT_EQ(e.GetCode(), KException::kCheckFailed);
            EXPECT_EQ(e.GetMessage(), u"Opening WAVE file is allowed in binary mode only.");
        }
        const std::uint8_t byte = 0;
        EXPECT_EQ(writer.Write(&byte, 1), 0u);
        EXPECT_FALSE(std::filesystem::exists(dir / "text.wav"));
    }
}

TEST(WaveFileWriter, OpenFailsForAMissingFolder) {
    TempDir dir;
    WaveFileWriter writer;
    EXPECT_FALSE(writer.Open(Host(dir / "missing" / "x.wav"), "wb"));
    const std::uint8_t byte = 0;
    EXPECT_EQ(writer.Write(&byte, 1), 0u);
    EXPECT_TRUE(writer.Close());
}

TEST(WaveFileWriter, AFullDiskIsReported) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const auto big = Samples(1 << 20, 5);
    {
        WaveFileWriter writer(u"/dev/full", "wb");
        EXPECT_EQ(writer.Write(big.data(), big.size()), 0u);
        EXPECT_EQ(writer.Write(big.data(), 100), 0u);
        EXPECT_FALSE(writer.Close());
    }
    {
        // Small enough to sit in the buffer: the header rewrite and the close find the loss.
        WaveFileWriter writer(u"/dev/full", "wb");
        EXPECT_EQ(writer.Write(big.data(), 100), 100u);
        EXPECT_FALSE(writer.Finish());
        EXPECT_TRUE(writer.Close()) << "nothing left open";
    }
}

} // namespace
