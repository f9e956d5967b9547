// labels: tsan
// Burn items and their readers over real files, memory, sector images and devices: the exact
// bytes each delivers, where zeros stand in, sizes, names and the failures.
#include "jobs/BurnItems.h"

#include "RecordingHub.h"
#include "TestDiscDevice.h"
#include "TestSupport.h"
#include "drives/VDImageDevice.h"
#include "foundation/FSObject.h"
#include "foundation/KException.h"
#include "foundation/MessageTable.h"
#include "jobs/BlockCount.h"
#include "jobs/CachedAttr.h"
#include "jobs/FileReaders.h"
#include "jobs/SectorImage.h"
#include "jobs/SectorReaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Projects;
using testsupport::RecordingHub;
using testsupport::TempDir;
namespace fs = std::filesystem;

KString Host(const fs::path& path) {
    return KString(path.u16string());
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

std::unique_ptr<FileSys::File> Node(const fs::path& source, std::uint64_t size) {
    auto node = FileSys::File::Create(Host(source), FileTimes(), 0, size);
    node->SetName(KString(source.filename().u16string()));
    return node;
}

// Everything a reader delivers, asked for chunk bytes at a time; sizes holds each answer.
struct Delivered {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> sizes;
};

Delivered ReadAll(IReader& reader, std::uint32_t chunk = 65536) {
    Delivered out;
    std::vector<std::uint8_t> buffer(chunk, 0xEE);
    for (int guard = 0; guard < 100000; ++guard) {
        const std::uint32_t n = reader.Read(buffer.data(), chunk);
        if (n == 0) {
            break;
        }
        EXPECT_LE(n, chunk);
        out.sizes.push_back(n);
        out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                std::size_t count) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

std::int32_t CodeOf(const std::function<void()>& action, KString* message = nullptr) {
    try {
        action();
    } catch (const KException& error) {
        if (message != nullptr) {
            *message = error.GetMessage();
        }
        return error.GetCode();
    }
    return 0;
}

TEST(FileReaders, DeliverTheRangeOfTheFileExactly) {
    TempDir dir;
    const std::vector<std::uint8_t> data = Pattern(200000);
    testsupport::WriteAll(dir / "data.bin", data);
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
        std::uint32_t chunk;
    };
    for (const Case& c : {Case{0, 200000, 65536}, Case{2048, 4096, 65536}, Case{0, 10000, 65536},
                          Case{12345, 100000, 6144}, Case{199999, 1, 2048}, Case{7, 0, 2048}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        KFileReader reader(Host(dir / "data.bin"), c.offset, c.length, nullptr);
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_EQ(reader.GetBlockSize(), 2048u);
        const Delivered got = ReadAll(reader, c.chunk);
        EXPECT_EQ(got.bytes, Slice(data, c.offset, c.length));
        // Every answer is the whole chunk but the last.
        for (std::size_t i = 0; i + 1 < got.sizes.size(); ++i) {
            EXPECT_EQ(got.sizes[i], c.chunk);
        }
    }
}

TEST(FileReaders, AFileThatShrankIsCompletedWithZeros) {
    TempDir dir;
    const std::vector<std::uint8_t> data = Pattern(3000);
    testsupport::WriteAll(dir / "short.bin", data);
    KFileReader reader(Host(dir / "short.bin"), 1000, 9000, nullptr);
    const Delivered got = ReadAll(reader);
    ASSERT_EQ(got.bytes.size(), 9000u);
    EXPECT_EQ(Slice(got.bytes, 0, 2000), Slice(data, 1000, 2000));
    EXPECT_TRUE(std::all_of(got.bytes.begin() + 2000, got.bytes.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(FileReaders, AFileThatCannotBeOpenedIsToldAndReadsAsZeros) {
    RecordingHub recorder;
    ASSERT_TRUE(recorder.Started());
    TempDir dir;
    const fs::path missing = dir / "gone.iso";
    const auto node = Node(missing, 5000);
    const AutoPtr<IBurnItem> item = CreateFileItem(*node, recorder.Hub());
    AutoPtr<IReader> reader = item->OpenReader(0);
    ASSERT_TRUE(reader);
    const Delivered got = ReadAll(*reader);
    EXPECT_EQ(got.bytes, std::vector<std::uint8_t>(5000, 0));

    const std::u16string text = KString::FromFormat(BuiltinMessageText(139), Host(missing)).Str();
    EXPECT_NE(text.find(u"gone.iso"), std::u16string::npos);
    EXPECT_EQ(recorder.Drain(), std::vector<std::u16string>{u"InfoText 0 " + text});
}

TEST(FileReaders, CachedContentsAreReadFromMemory) {
    TempDir dir;
    const std::vector<std::uint8_t> data = Pattern(70000);
    auto node = Node(dir / "not-on-disk.bin", data.size());
    auto cached = std::make_unique<FileSys::CachedAttr>();
    cached->data = data;
    ASSERT_TRUE(node->AddAttribute(FileSys::kCachedAttrKind, std::move(cached)));

    AutoPtr<IReader> whole = CreateFileReader(*node, nullptr, 0, kWholeFile);
    EXPECT_NE(dynamic_cast<KMemReader*>(whole.get()), nullptr);
    EXPECT_EQ(ReadAll(*whole).bytes, data);
    AutoPtr<IReader> range = CreateFileReader(*node, nullptr, 65535, 3000);
    EXPECT_EQ(ReadAll(*range, 2048).bytes, Slice(data, 65535, 3000));

    KString message;
    EXPECT_EQ(CodeOf([&] { CreateFileReader(*node, nullptr, 70001, 0); }, &message), 4);
    EXPECT_EQ(message.Str(), u"Invalid cached file offset");
    EXPECT_EQ(CodeOf([&] { CreateFileReader(*node, nullptr, 60000, 10001); }, &message), 4);
    EXPECT_EQ(message.Str(), u"Invalid cached file size");
    EXPECT_EQ(CodeOf([&] { CreateFileReader(*node, nullptr, 1, ~std::uint64_t{0} - 1); }), 4);

    // An empty file held in memory is an empty range, not a bad offset.
    auto empty = Node(dir / "empty.bin", 0);
    ASSERT_TRUE(
        empty->AddAttribute(FileSys::kCachedAttrKind, std::make_unique<FileSys::CachedAttr>()));
    AutoPtr<IReader> none = CreateFileReader(*empty, nullptr, 0, kWholeFile);
    ASSERT_TRUE(none);
    EXPECT_TRUE(ReadAll(*none).bytes.empty());
}

TEST(FileItems, SizesNamesRangesAndCopies) {
    TempDir dir;
    const std::vector<std::uint8_t> data = Pattern(8192);
    testsupport::WriteAll(dir / "eight.bin", data);
    const auto node = Node(dir / "eight.bin", data.size());

    for (const auto& [length, sectors] : std::vector<std::pair<std::uint64_t, std::int64_t>>{
             {0, 0}, {1, 1}, {2048, 1}, {2049, 2}, {8192, 4}}) {
        const AutoPtr<IBurnItem> item = CreateFileRangeItem(*node, nullptr, 0, length);
        EXPECT_EQ(item->GetSectorCount(), sectors) << length;
    }
    const auto big = Node(dir / "absent.bin", 10000);
    EXPECT_EQ(CreateFileItem(*big, nullptr)->GetSectorCount(), 5);

    const AutoPtr<IBurnItem> range = CreateFileRangeItem(*node, nullptr, 2048, 4096);
    EXPECT_EQ(range->GetName().Str(), u"eight.bin");
    const AutoPtr<IBurnItem> copy = range->Clone();
    ASSERT_TRUE(copy);
    for (IBurnItem* item : {range.get(), copy.get()}) {
        AutoPtr<IReader> reader = item->OpenReader(0);
        EXPECT_EQ(ReadAll(*reader).bytes, Slice(data, 2048, 4096));
    }

    EXPECT_EQ(CodeOf([&] { CreateFileRangeItem(*node, nullptr, 4096, 4097); }), 4);
    EXPECT_EQ(CodeOf([&] { CreateFileRangeItem(*node, nullptr, 8193, 0); }), 4);
    EXPECT_EQ(CodeOf([&] { CreateFileRangeItem(*node, nullptr, 1, ~std::uint64_t{0}); }), 4);
    EXPECT_EQ(CodeOf([&] { CreateFileRangeItem(*node, nullptr, 8192, 0); }), 0);
}

TEST(BlockCounts, RoundUpAndTakeTheCountForZero) {
    EXPECT_EQ(BlockCount(0, 0, 2048), 0u);
    EXPECT_EQ(BlockCount(0, 1, 2048), 1u);
    EXPECT_EQ(BlockCount(2047, 0, 2048), 1u);
    EXPECT_EQ(BlockCount(4096, 0, 2048), 2u);
    EXPECT_EQ(BlockCount(std::uint64_t{1} << 40, 0, 2048), std::uint64_t{1} << 29);
    EXPECT_EQ(BlockCount(~std::uint64_t{0}, 0, 2048), (~std::uint64_t{0} >> 11) + 1);
}

TEST(BlankReaders, DeliverWholeZeroSectors) {
    BlankReader reader(2352, 3);
    std::vector<std::uint8_t> buffer(65536, 0xEE);
    EXPECT_EQ(reader.Read(buffer.data(), 65536), 7056u);
    EXPECT_TRUE(
        std::all_of(buffer.begin(), buffer.begin() + 7056, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(buffer[7056], 0xEE);
    EXPECT_EQ(reader.Read(buffer.data(), 65536), 0u);

    BlankReader many(2048, 40);
    EXPECT_EQ(ReadAll(many, 65536).sizes, (std::vector<std::uint32_t>{65536, 16384}));
    EXPECT_EQ(CodeOf([] { BlankReader(0, 1); }), 4);
    EXPECT_EQ(CodeOf([] { BlankReader(65537, 1); }), 4);

    const AutoPtr<IBurnItem> pregap = CreatePregapItem(150, 2352);
    EXPECT_EQ(pregap->GetSectorCount(), 150);
    EXPECT_EQ(pregap->GetName().Str(), u"pregap");
    EXPECT_EQ(ReadAll(*pregap->OpenReader(0)).bytes.size(), 150u * 2352);
    EXPECT_EQ(CodeOf([&] { pregap->Clone(); }), 4);
}

ImageSectorPtr Filled(std::uint8_t value) {
    auto sector = std::make_unique<ImageSector>();
    sector->fill(value);
    return sector;
}

TEST(SectorImages, DiscImageGrowsInStepsAndRefusesASecondWrite) {
    DiscImage image(2, 8);
    EXPECT_EQ(image.GetSectorCount(), 2);
    EXPECT_TRUE(image.IsAllocated(1));
    EXPECT_EQ(image.ReadSector(1), nullptr);
    image.WriteSector(10, Filled(7), false);
    EXPECT_EQ(image.GetSectorCount(), 16);
    ASSERT_NE(image.ReadSector(10), nullptr);
    EXPECT_EQ((*image.ReadSector(10))[2047], 7);
    EXPECT_EQ(image.ReadSector(16), nullptr);
    EXPECT_FALSE(image.IsAllocated(16));
    EXPECT_FALSE(image.IsAllocated(-1));

    KString message;
    EXPECT_EQ(CodeOf([&] { image.WriteSector(10, Filled(8), false); }, &message), 4);
    EXPECT_EQ(message.Str(), u"Sector allocation conflict");
    EXPECT_EQ((*image.ReadSector(10))[0], 7);
    image.WriteSector(10, Filled(9), true);
    EXPECT_EQ((*image.ReadSector(10))[0], 9);
    EXPECT_EQ(CodeOf([&] { image.WriteSector(-1, Filled(1), true); }), 4);
    EXPECT_EQ(image.Grow(20), 20u);
    EXPECT_EQ(image.Grow(3), 20u);
    image.Clear();
    EXPECT_EQ(image.GetSectorCount(), 0);
}

TEST(SectorImages, FileSysImageRoutesHeadAndTail) {
    FileSysImage image;
    EXPECT_EQ(image.GetSectorCount(), -1);
    EXPECT_EQ(image.Head().Length(), 16u);
    image.SetHeadStart(100);
    image.WriteSector(116, Filled(1), false);
    EXPECT_EQ(image.Head().Length(), 17u);
    KString message;
    EXPECT_EQ(CodeOf([&] { image.WriteSector(99, Filled(1), false); }, &message), 4);
    EXPECT_EQ(message.Str(), u"Logical block address is out of range");
    EXPECT_EQ(CodeOf([&] { image.ReadSector(99); }), 4);
    EXPECT_FALSE(image.IsAllocated(99));

    image.SetTailStart(500);
    EXPECT_EQ(image.GetSectorCount(), 400);
    image.WriteSector(502, Filled(2), false);
    EXPECT_EQ(image.Tail().Length(), 3u);
    EXPECT_EQ(image.GetSectorCount(), 403);
    EXPECT_EQ((*image.ReadSector(502))[0], 2);
    EXPECT_EQ(image.ReadSector(501), nullptr);
    EXPECT_EQ((*image.ReadSector(116))[0], 1);
    EXPECT_EQ(image.GrowTail(10), 10u);
    EXPECT_EQ(image.GrowHead(4), 17u);

    image.AddItem(CreatePregapItem(5, 2048));
    image.AddItem(CreateFileSysItem(image, true));
    image.AddItem(CreateFileSysRangeItem(image, 100, 3));
    EXPECT_EQ(image.ItemSectorCount(), 5 + 10 + 3);

    // The image project's preparation: everything cleared, one file item.
    image.Clear();
    TempDir dir;
    const auto node = Node(dir / "a.iso", 4096);
    image.AddItem(CreateFileItem(*node, nullptr));
    EXPECT_EQ(image.Head().Length(), 0u);
    EXPECT_EQ(image.Tail().Length(), 0u);
    EXPECT_EQ(image.GetSectorCount(), -1);
    EXPECT_EQ(image.HeadStart(), 0);
    ASSERT_EQ(image.ItemList().size(), 1u);
    EXPECT_EQ(image.ItemList()[0]->GetName().Str(), u"a.iso");
}

TEST(SectorImages, FileSysReadersDeliverHeadTailAndRanges) {
    FileSysImage image;
    image.SetHeadStart(16);
    image.WriteSector(16, Filled(0x11), false);
    image.WriteSector(18, Filled(0x12), false);

    const AutoPtr<IBurnItem> head = CreateFileSysItem(image, false);
    const AutoPtr<IBurnItem> tail = CreateFileSysItem(image, true);
    EXPECT_EQ(head->GetName().Str(), u"file system");
    EXPECT_EQ(head->GetSectorCount(), 16);
    EXPECT_EQ(tail->GetSectorCount(), 0);
    EXPECT_FALSE(tail->OpenReader(0));
    EXPECT_EQ(CodeOf([&] { head->Clone(); }), 4);

    const Delivered got = ReadAll(*head->OpenReader(0), 6144);
    ASSERT_EQ(got.bytes.size(), 16u * 2048);
    std::vector<std::uint8_t> expected(16 * 2048, 0);
    std::fill_n(expected.begin(), 2048, 0x11);
    std::fill_n(expected.begin() + 2 * 2048, 2048, 0x12);
    EXPECT_EQ(got.bytes, expected);

    image.SetTailStart(40);
    image.WriteSector(41, Filled(0x21), false);
    AutoPtr<IReader> tailReader = tail->OpenReader(0);
    ASSERT_TRUE(tailReader);
    const Delivered tailBytes = ReadAll(*tailReader);
    ASSERT_EQ(tailBytes.bytes.size(), 2u * 2048);
    EXPECT_EQ(tailBytes.bytes[0], 0);
    EXPECT_EQ(tailBytes.bytes[2048], 0x21);

    const AutoPtr<IBurnItem> range = CreateFileSysRangeItem(image, 17, 2);
    EXPECT_EQ(range->GetSectorCount(), 2);
    const Delivered two = ReadAll(*range->OpenReader(0));
    EXPECT_EQ(two.bytes, Slice(expected, 2048, 4096));

    // Less than a sector asked: nothing, and nothing is used up.
    KFileSysReader reader(image, 16, 1);
    std::vector<std::uint8_t> small(3000);
    EXPECT_EQ(reader.Read(small.data(), 2047), 0u);
    EXPECT_EQ(reader.Read(small.data(), 3000), 2048u);
    EXPECT_EQ(small[0], 0x11);
    EXPECT_EQ(reader.Read(small.data(), 3000), 0u);

    // Below the head: the image's own failure, out of the reader.
    const AutoPtr<IBurnItem> below = CreateFileSysRangeItem(image, 10, 2);
    AutoPtr<IReader> belowReader = below->OpenReader(0);
    EXPECT_EQ(CodeOf([&] { ReadAll(*belowReader); }), 4);
}

// Counts what the range reader reports.
struct ErrorSink final : DrvLib::IReadErrorsCallBacks {
    void OnReadErrors(std::int32_t firstLba, std::uint32_t count) noexcept override {
        ranges.push_back({firstLba, count});
    }
    void OnReadError(std::int32_t lba) noexcept override { sectors.push_back(lba); }
    std::vector<std::pair<std::int32_t, std::uint32_t>> ranges;
    std::vector<std::int32_t> sectors;
};

TEST(DiscReaders, UserDataOfAnIsoImageThroughTheImageDrive) {
    const fs::path iso = testsupport::SharedFixtures() / "external" / "copying.iso";
    if (!fs::exists(iso)) {
        GTEST_SKIP() << "no shared fixtures at " << iso;
    }
    const std::vector<std::uint8_t> file = testsupport::ReadAll(iso);
    DrvLib::VDImageDevice device(Host(iso), false);
    const auto sectors = static_cast<std::uint32_t>(file.size() / 2048);

    const AutoPtr<IBurnItem> item =
        CreateDiscReaderItem(KString(u"copying"), &device, 3, sectors - 3, 2048, {});
    EXPECT_EQ(item->GetName().Str(), u"copying");
    EXPECT_EQ(item->GetSectorCount(), sectors - 3);
    const Delivered got = ReadAll(*item->OpenReader(0), 40960);
    EXPECT_EQ(got.bytes, Slice(file, 3 * 2048, file.size() - 3 * 2048));
    EXPECT_EQ(got.sizes.front(), 40960u);

    // A range past the end of the disc cannot be read at all.
    const AutoPtr<IBurnItem> past = CreateDiscReaderItem(KString(), &device, 3, sectors, 2048, {});
    KString message;
    EXPECT_EQ(CodeOf([&] { past->OpenReader(0); }, &message), 4);
    EXPECT_EQ(message.Str(), u"Invalid number of sectors");
    EXPECT_EQ(CodeOf([&] { past->Clone(); }), 4);
}

TEST(DiscReaders, RawSectorsOfABinImageThroughTheImageDrive) {
    const fs::path bin = testsupport::SharedFixtures() / "generated" / "bincue" / "fixture.bin";
    if (!fs::exists(bin)) {
        GTEST_SKIP() << "no shared fixtures at " << bin;
    }
    const std::vector<std::uint8_t> file = testsupport::ReadAll(bin);
    DrvLib::VDImageDevice device(Host(bin), false);
    const auto sectors = static_cast<std::uint32_t>(file.size() / 2352);
    ASSERT_EQ(sectors, 1157u);

    KDiscReader reader(&device, 0, sectors, 2352, {});
    EXPECT_EQ(reader.GetBlockSize(), 2352u);
    const Delivered got = ReadAll(reader, 27 * 2352);
    EXPECT_EQ(got.bytes, file);
    EXPECT_EQ(got.sizes.size(), (sectors + 26) / 27);
}

TEST(DiscReaders, UnreadableSectorsComeAsZerosAndKeepTheLength) {
    const std::vector<std::uint8_t> disc = Pattern(100 * 2048, 7);
    for (const bool correction : {false, true}) {
        SCOPED_TRACE(correction ? "with error correction" : "without");
        auto device = testsupport::TestDiscDevice::ForBytes(disc);
        device->failing = {40, 41};
        ErrorSink sink;
        DiscReadSettings settings;
        settings.errorParams.ErrorCorrection = correction ? 1 : 0;
        settings.errorParams.SoftwareRetryCount = 1;
        settings.errors = &sink;
        const AutoPtr<IBurnItem> item =
            CreateDiscReaderItem(KString(u"disc"), device.get(), 10, 80, 2048, settings);
        const Delivered got = ReadAll(*item->OpenReader(0));
        ASSERT_EQ(got.bytes.size(), 80u * 2048);

        std::vector<std::uint8_t> expected = Slice(disc, 10 * 2048, 80 * 2048);
        // Without correction the whole first chunk (sectors 10 to 41) is passed over; with it
        // only the two sectors.
        const std::size_t from = correction ? 30 : 0;
        const std::size_t count = correction ? 2 : 32;
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(from * 2048), count * 2048, 0);
        EXPECT_EQ(got.bytes, expected);
        if (correction) {
            EXPECT_EQ(sink.sectors, (std::vector<std::int32_t>{40, 41}));
            EXPECT_TRUE(sink.ranges.empty());
        } else {
            EXPECT_EQ(sink.ranges, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{10, 32}}));
        }
    }
}

} // namespace
