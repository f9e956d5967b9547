#include "drives/SenseCode.h"

#include "foundation/MessageTable.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <set>

namespace {

using DrvLib::SenseCode;
using DrvLib::SenseCodeConstants;
using DrvLib::SenseData;
using DrvLib::SenseToErrorCode;

TEST(SenseCode, TriplesGiveTheirResultCodes) {
    const struct {
        SenseCode sense;
        std::int32_t code;
    } cases[] = {
        // The key is not looked at.
        {{0x05, 0x24, 0x00}, 285},
        {{0x00, 0x24, 0x00}, 285},
        {{0x0B, 0x24, 0x00}, 285},
        {{0x25, 0x24, 0x00}, 285},
        {{0x02, 0x3A, 0x00}, 353},
        {{0x02, 0x3A, 0x01}, 354},
        {{0x02, 0x3A, 0x02}, 355},
        {{0x02, 0x3A, 0x05}, 4},
        {{0x02, 0x04, 0x04}, 214},
        {{0x02, 0x04, 0x05}, 4},
        {{0x02, 0x04, 0x06}, 4},
        {{0x02, 0x04, 0x07}, 215},
        {{0x05, 0x5D, 0xFF}, 426},
        {{0x05, 0x3F, 0x11}, 390},
        {{0x05, 0x73, 0x17}, 474},
        {{0x00, 0xFF, 0x00}, 4},
        {{0x00, 0xFF, 0x03}, 4},
        {{0x00, 0x00, 0x00}, 200},
        {{0x03, 0x11, 0x00}, 246},
        {{0x05, 0x20, 0x00}, 281},
        {{0x05, 0x21, 0x00}, 282},
        // Pairs that share a code, or give one outside 200-476.
        {{0x07, 0x0C, 0x01}, 302},
        {{0x07, 0x27, 0x00}, 302},
        {{0x07, 0x0C, 0x0F}, 306},
        {{0x07, 0x27, 0x03}, 306},
        {{0x05, 0x26, 0x06}, 242},
        {{0x05, 0x0D, 0x02}, 242},
        {{0x07, 0x27, 0x05}, 308},
        {{0x07, 0x27, 0x06}, 308},
        {{0x05, 0x51, 0x00}, 21},
        {{0x05, 0x51, 0x01}, 22},
        {{0x03, 0x5D, 0x01}, 123},
        {{0x02, 0x53, 0x00}, 460},
        {{0x02, 0x53, 0x01}, 4},
        {{0x02, 0x53, 0x02}, 461},
        {SenseCodeConstants::DiscsNotIdentical, 457},
        {SenseCodeConstants::InvalidWriteSpeed, 458},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SenseToErrorCode(c.sense), c.code) << c.sense.Format().Utf8String();
    }
}

// Over every {ASC, ASCQ} pair: 277 have a code of their own, each with a built-in text, and the
// codes that the table skips never come out.
TEST(SenseCode, MappingCoversExactlyItsPairsAndEveryCodeHasAText) {
    int mapped = 0;
    std::set<std::int32_t> codes;
    for (unsigned asc = 0; asc < 256; ++asc) {
        for (unsigned ascq = 0; ascq < 256; ++ascq) {
            const std::int32_t code = SenseToErrorCode(
                SenseCode(0x05, static_cast<std::uint8_t>(asc), static_cast<std::uint8_t>(ascq)));
            if (code == 4) {
                continue;
            }
            ++mapped;
            codes.insert(code);
            EXPECT_NE(BuiltinMessageText(code), nullptr) << "code " << code;
        }
    }
    EXPECT_EQ(mapped, 277);
    for (std::int32_t never : {294, 295, 304, 406, 407, 408, 409, 423}) {
        EXPECT_EQ(codes.count(never), 0u) << never;
    }
    for (std::int32_t code = 200; code <= 476; ++code) {
        if (code != 294 && code != 295 && code != 304 && (code < 406 || code > 409) &&
            code != 423 && code != 456 && code != 459) {
            EXPECT_EQ(codes.count(code), 1u) << "code " << code << " is never produced";
        }
    }
}

SenseData FixedSense(std::uint8_t byte2, std::uint8_t asc, std::uint8_t ascq,
                     std::uint8_t additionalLength = 10) {
    SenseData sense;
    sense.bytes[0] = 0x70;
    sense.bytes[2] = byte2;
    sense.bytes[7] = additionalLength;
    sense.bytes[12] = asc;
    sense.bytes[13] = ascq;
    return sense;
}

TEST(SenseCode, FromSenseDataTakesTheKeyByteWholeAndHonoursTheSenseFormat) {
    // Key 5 with the length-indication bit prints as 25.
    const SenseCode withIli = SenseCode::FromSenseData(FixedSense(0x25, 0x24, 0x00));
    EXPECT_EQ(withIli.Format().Utf8String(), "25/24/00");
    EXPECT_EQ(SenseToErrorCode(withIli), 285);
    EXPECT_EQ(FixedSense(0x25, 0x24, 0x00).SenseKey(), 5);

    // A short fixed-format record does not reach ASC or ASCQ.
    EXPECT_EQ(SenseCode::FromSenseData(FixedSense(0x03, 0x11, 0x05, 4)), SenseCode(3, 0, 0));
    EXPECT_EQ(SenseCode::FromSenseData(FixedSense(0x03, 0x11, 0x05, 5)), SenseCode(3, 0x11, 0));
    EXPECT_EQ(SenseCode::FromSenseData(FixedSense(0x03, 0x11, 0x05, 6)), SenseCode(3, 0x11, 0x05));

    // Descriptor format keeps key, ASC and ASCQ in bytes 1-3.
    SenseData descriptor;
    descriptor.bytes[0] = 0x72;
    descriptor.bytes[1] = 0x02;
    descriptor.bytes[2] = 0x3A;
    descriptor.bytes[3] = 0x01;
    descriptor.bytes[12] = 0x99;
    EXPECT_EQ(SenseCode::FromSenseData(descriptor), SenseCodeConstants::MediumNotPresentTrayClosed);

    // A record without a response code is read at the fixed places.
    SenseData bare;
    bare.bytes[12] = 0x20;
    EXPECT_EQ(SenseCode::FromSenseData(bare), SenseCode(0, 0x20, 0));
    EXPECT_EQ(SenseCode::FromSenseData(SenseData()), SenseCodeConstants::NoSense);
}

TEST(SenseCode, StoredDriveSenseKeepsAtMost32BytesAndByte32Zero) {
    std::uint8_t answer[40];
    for (std::uint8_t i = 0; i < 40; ++i) {
        answer[i] = static_cast<std::uint8_t>(i + 1);
    }
    SenseData sense;
    sense.Store(answer);
    EXPECT_EQ(sense.bytes[31], 32);
    EXPECT_EQ(sense.bytes[32], 0);
    sense.Store(std::span<const std::uint8_t>(answer, 3));
    EXPECT_EQ(sense.bytes[2], 3);
    EXPECT_EQ(sense.bytes[3], 0);
    EXPECT_EQ(sense.bytes[13], 0);
}

} // namespace
