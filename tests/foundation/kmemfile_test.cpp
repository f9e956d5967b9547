#include "foundation/KMemFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <sys/mman.h>
#include <vector>

// The failed-allocation test asks for more memory than exists; the address sanitizer must
// answer that with null, as the C library does, instead of stopping the program.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

std::vector<std::uint8_t> ReadBack(KMemFile& file, std::size_t at, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    EXPECT_EQ(file.Seek(static_cast<std::int64_t>(at), 0), 0);
    bytes.resize(file.Read(bytes.data(), n));
    return bytes;
}

TEST(KMemFile, GrowsInStepsAndGeometrically) {
    KMemFile file(1024);
    const auto first = Pattern(10);
    EXPECT_EQ(file.Write(first.data(), first.size()), 10u);
    EXPECT_EQ(file.GetCapacity(), 1024u);
    EXPECT_EQ(file.GetLength(), 10u);
    // At position 10, 2000 bytes ask for 2000 + 2 x 10 = 2020: two steps.
    const auto second = Pattern(2000, 7);
    EXPECT_EQ(file.Write(second.data(), second.size()), 2000u);
    EXPECT_EQ(file.GetCapacity(), 2048u);
    EXPECT_EQ(file.GetLength(), 2010u);
    EXPECT_EQ(file.GetPosition(), 2010u);
    EXPECT_EQ(ReadBack(file, 0, 10), first);
    EXPECT_EQ(ReadBack(file, 10, 5000), second);
    EXPECT_EQ(file.GetPosition(), 2010u);
    std::uint8_t byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(file.Read(nullptr, 1), 0u);
    EXPECT_EQ(file.Write(nullptr, 1), 0u);
    EXPECT_EQ(file.Write(&byte, 0), 0u);
    EXPECT_EQ(file.GetLength(), 2010u);
}

TEST(KMemFile, Seek) {
    KMemFile file(16);
    const auto bytes = Pattern(10);
    file.Write(bytes.data(), bytes.size());
    file.Seek(3, 0);
    EXPECT_EQ(file.Seek(5, 2), -1);
    EXPECT_EQ(file.GetPosition(), 3u);
    EXPECT_EQ(file.Seek(0, 2), 0);
    EXPECT_EQ(file.GetPosition(), 10u);
    EXPECT_EQ(file.Seek(-4, 1), 0);
    EXPECT_EQ(file.GetPosition(), 6u);
    EXPECT_EQ(file.Seek(-7, 1), -1);
    EXPECT_EQ(file.Seek(-1, 0), -1);
    EXPECT_EQ(file.Seek(2, 9), 0);
    EXPECT_EQ(file.GetPosition(), 6u);

    // Past the end: the capacity follows, the length waits for a write, the gap reads as zeros.
    EXPECT_EQ(file.Seek(40, 0), 0);
    EXPECT_EQ(file.GetPosition(), 40u);
    EXPECT_EQ(file.GetLength(), 10u);
    EXPECT_EQ(file.GetCapacity(), 48u);
    const std::uint8_t mark = 0xEE;
    EXPECT_EQ(file.Write(&mark, 1), 1u);
    EXPECT_EQ(file.GetLength(), 41u);
    auto expected = bytes;
    expected.resize(40, 0);
    expected.push_back(mark);
    EXPECT_EQ(ReadBack(file, 0, 100), expected);

    EXPECT_TRUE(file.SetLength(5));
    EXPECT_EQ(file.GetPosition(), 5u);
    EXPECT_TRUE(file.SetLength(8));
    EXPECT_EQ(ReadBack(file, 0, 100), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 0, 0, 0}));
}

TEST(KMemFile, AFixedBufferNeverGrowsOrMovesPastItsEnd) {
    auto buffer = Pattern(8);
    const auto original = buffer;
    KMemFile file(buffer.data(), buffer.size(), 0);
    EXPECT_EQ(file.GetLength(), 8u);
    EXPECT_EQ(ReadBack(file, 2, 3), (std::vector<std::uint8_t>{2, 3, 4}));
    file.Seek(6, 0);
    const auto more = Pattern(4, 100);
    EXPECT_EQ(file.Write(more.data(), more.size()), 0u);
    EXPECT_EQ(file.GetPosition(), 6u);
    EXPECT_EQ(file.Seek(9, 0), -1);
    EXPECT_EQ(file.Seek(8, 0), 0);
    EXPECT_FALSE(file.SetLength(9));
    EXPECT_EQ(file.GetLength(), 8u);
    EXPECT_EQ(file.GetCapacity(), 8u);
    EXPECT_EQ(file.GetData(), buffer.data());
    EXPECT_EQ(buffer, original);
    file.Seek(6, 0);
    EXPECT_EQ(file.Write(more.data(), 2), 2u);
    EXPECT_EQ(buffer[7], 101);
    file.Free();
    EXPECT_EQ(file.GetData(), nullptr);
}

TEST(KMemFile, ACallerBufferIsCopiedNotReallocatedWhenItGrows) {
    std::uint8_t buffer[8] = {};
    KMemFile file(buffer, sizeof buffer, 16);
    EXPECT_EQ(file.GetLength(), 0u);
    const auto bytes = Pattern(12, 1);
    EXPECT_EQ(file.Write(bytes.data(), 8), 8u);
    EXPECT_EQ(file.GetData(), buffer);
    EXPECT_EQ(file.Write(bytes.data() + 8, 4), 4u);
    EXPECT_NE(file.GetData(), buffer);
    EXPECT_EQ(file.GetCapacity(), 24u);
    EXPECT_EQ(ReadBack(file, 0, 12), bytes);
    EXPECT_EQ(std::memcmp(buffer, bytes.data(), 8), 0);

    // The detached data is the caller's, freed with free; the file starts again empty.
    std::uint8_t* data = file.Detach();
    EXPECT_EQ(std::memcmp(data, bytes.data(), 12), 0);
    std::free(data);
    EXPECT_EQ(file.GetData(), nullptr);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.GetCapacity(), 0u);
    EXPECT_EQ(file.Write(bytes.data(), 3), 3u);
    EXPECT_EQ(file.GetCapacity(), 16u);
}

TEST(KMemFile, AFailedGrowthChangesNothing) {
    KMemFile file(4096);
    const auto bytes = Pattern(100);
    file.Write(bytes.data(), bytes.size());
    const std::uint8_t* data = file.GetData();
    constexpr std::size_t kHuge = std::size_t{1} << 62;
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // No memory for it, or more than size_t can count.
    EXPECT_EQ(file.Seek(static_cast<std::int64_t>(kHuge), 0), -1);
    EXPECT_FALSE(file.SetLength(kHuge));
    EXPECT_FALSE(file.SetLength(kMax - 10));
    EXPECT_EQ(file.Write(bytes.data(), kMax - 50), 0u);
    EXPECT_EQ(file.GetData(), data);
    EXPECT_EQ(file.GetCapacity(), 4096u);
    EXPECT_EQ(file.GetLength(), 100u);
    EXPECT_EQ(file.GetPosition(), 100u);
    EXPECT_EQ(ReadBack(file, 0, 200), bytes);
}

TEST(KMemFile, PositionsAndSizesPast4GiB) {
    // Address space only: the pages are never touched except the few the test writes.
    constexpr std::size_t kSize = std::size_t{5} << 30;
    void* memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        GTEST_SKIP() << "no 5 GiB of address space";
    }
    {
        KMemFile file(memory, kSize, 0);
        EXPECT_EQ(file.GetLength(), kSize);
        constexpr std::size_t kAt = (std::size_t{4} << 30) + 3;
        const auto bytes = Pattern(6, 40);
        EXPECT_EQ(file.Seek(static_cast<std::int64_t>(kAt), 0), 0);
        EXPECT_EQ(file.Write(bytes.data(), bytes.size()), 6u);
        EXPECT_EQ(file.GetPosition(), kAt + 6);
        EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(memory) + kAt, bytes.data(), 6), 0);
        EXPECT_EQ(file.Seek(-6, 1), 0);
        EXPECT_EQ(file.GetPosition(), kAt);
        EXPECT_EQ(ReadBack(file, kAt, 6), bytes);
        EXPECT_EQ(file.Seek(0, 2), 0);
        EXPECT_EQ(file.GetPosition(), kSize);
    }
    munmap(memory, kSize);
}

} // namespace
