#include "foundation/FileAttributes.h"
#include "foundation/RawNameAttribute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace FileSys;
using ISOLib::ISOInfoEx;

TEST(UDFRevision, CheckAndText) {
    struct Case {
        std::int32_t revision;
        std::int32_t partitionType;
        bool streams;
        EErrorCode result;
    };
    const Case cases[] = {
        {0x102, 0, false, ERR_SDK_ERROR_NO},
        {0x102, 1, false, ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_UDF_VERSION},
        {0x102, 0, true, ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_UDF_VERSION},
        {0x150, 2, false, ERR_SDK_ERROR_NO},
        {0x150, 2, true, ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_UDF_VERSION},
        {0x200, 1, true, ERR_SDK_ERROR_NO},
        {0x201, 0, true, ERR_SDK_ERROR_NO},
        {0x250, 2, false, ERR_SDK_ERROR_NO},
        {0x260, 2, true, ERR_SDK_ERROR_NO},
        {0x200, 3, false, ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_UDF_VERSION},
        {0x260, -1, false, ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_UDF_VERSION},
        {0x300, 0, false, ERR_SDK_ERROR_INVALID_UDF_VERSION},
        {0x100, 0, false, ERR_SDK_ERROR_INVALID_UDF_VERSION},
        {0x300, 3, false, ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_UDF_VERSION}, // type comes first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.revision << " type " << c.partitionType
                                        << " streams " << c.streams);
        EXPECT_EQ(CheckUDFRevision(c.revision, c.partitionType, c.streams), c.result);
    }

    struct Text {
        std::int32_t revision;
        const char16_t* text;
    };
    const Text texts[] = {
        {0x102, u"1.02"},
        {0x150, u"1.50"},
        {0x200, u"2.00"},
        {0x201, u"2.01"},
        {0x250, u"2.50"},
        {0x260, u"2.60"},
        {0x100, u"'unknown revision'"},
        {0x300, u"'unknown revision'"},
        {0, u"'unknown revision'"},
    };
    for (const Text& t : texts) {
        EXPECT_EQ(UDFRevisionText(t.revision), t.text) << std::hex << t.revision;
    }
}

// Every text of the settings, with its field length in the call record.
struct TextField {
    KString ISOInfoEx::*member;
    int length;
};
const TextField kTextFields[] = {
    {&ISOInfoEx::abstractFile, 36},  {&ISOInfoEx::application, 128},
    {&ISOInfoEx::bibliographic, 36}, {&ISOInfoEx::legalNotice, 36},
    {&ISOInfoEx::dataPreparer, 128}, {&ISOInfoEx::publisher, 128},
    {&ISOInfoEx::volumeSet, 128},    {&ISOInfoEx::system, 31},
};

TEST(ISOInfoEx, FullLengthTextsRoundTripWithinTheirFields) {
    ISOInfoEx source;
    for (std::size_t i = 0; i < std::size(kTextFields); ++i) {
        source.*kTextFields[i].member = KString(200, static_cast<char16_t>(u'A' + i));
    }
    tagISOInfoEx record{};
    std::memset(&record, 0x55, sizeof record); // nothing may stop a read that overruns
    source.ToApiRecord(record);
    // The record holds each text cut to its field, without a terminator.
    EXPECT_EQ(record.ISOAbstractFileIdentifier[35], u'A');
    EXPECT_EQ(record.ISOApplicationIdentifier[0], u'B');
    EXPECT_EQ(record.ISOSystemIdentifier[30], u'H');

    ISOInfoEx read;
    read.ApplyApiRecord(record);
    for (std::size_t i = 0; i < std::size(kTextFields); ++i) {
        const TextField& f = kTextFields[i];
        EXPECT_EQ(read.*f.member, KString(f.length, static_cast<char16_t>(u'A' + i))) << i;
    }
}

TEST(ISOInfoEx, ApplyTakesOnlyTheSetFields) {
    ISOInfoEx settings;
    settings.publisher = u"Publisher";
    settings.level = 3;
    settings.allowLongJolietNames = true;
    ISOInfoEx before = settings;

    tagISOInfoEx record{};
    before.ToApiRecord(record);
    SetRecordText(record.ISOAbstractFileIdentifier, kNotSetText);
    SetRecordText(record.ISOApplicationIdentifier, kNotSetText);
    SetRecordText(record.ISOBiblioIdentifier, kNotSetText);
    SetRecordText(record.ISOCopyrightFileIdentifier, kNotSetText);
    SetRecordText(record.ISODataPreparerIdentifier, kNotSetText);
    SetRecordText(record.ISOPublisherIdentifier, kNotSetText);
    SetRecordText(record.ISOSetIdentifier, kNotSetText);
    SetRecordText(record.ISOSystemIdentifier, kNotSetText);
    for (std::uint8_t* flag :
         {&record.ISOAddSuffix, &record.ISOAllowManyDirectories, &record.ISOAllowLowercaseNames,
          &record.ISOAllowLongISO9660Names, &record.ISOAllowLongJolietNames,
          &record.ISOUseCreationDateTime, &record.ISOUseModificationDateTime,
          &record.ISOUseExpirationDateTime, &record.ISOUseEffectiveDateTime}) {
        *flag = kNotSetSwitch;
    }
    record.ISOLevel = 7;
    record.ISOCreationDateTime.Time.Year = 99;
    record.ISOEffectiveDateTime.Reserved[7] = 0xEE;

    settings.ApplyApiRecord(record);
    EXPECT_EQ(settings.publisher, u"Publisher");
    EXPECT_TRUE(settings.abstractFile.IsEmpty());
    EXPECT_EQ(settings.level, 3);
    EXPECT_TRUE(settings.allowLongJolietNames);
    EXPECT_FALSE(settings.addSuffix);
    EXPECT_FALSE(settings.creation.use);
    // The dates are always taken, with their carried bytes.
    EXPECT_EQ(+settings.creation.date.Time.Year, 99);
    EXPECT_EQ(+settings.effective.date.Reserved[7], 0xEE);

    struct Level {
        std::int32_t given;
        std::int32_t kept;
    };
    for (const Level l : {Level{4, 4}, Level{1, 1}, Level{0, 1}, Level{5, 1}, Level{-1, 1}}) {
        record.ISOLevel = l.given;
        settings.ApplyApiRecord(record);
        EXPECT_EQ(settings.level, l.kept) << l.given;
    }

    record.ISOAddSuffix = 2; // any other non-zero value is true, and goes back as 1
    record.ISOAllowLongJolietNames = 0;
    SetRecordText(record.ISOSystemIdentifier, u"LINUX");
    settings.ApplyApiRecord(record);
    EXPECT_TRUE(settings.addSuffix);
    EXPECT_FALSE(settings.allowLongJolietNames);
    EXPECT_EQ(settings.system, u"LINUX");
    tagISOInfoEx out{};
    settings.ToApiRecord(out);
    EXPECT_EQ(+out.ISOAddSuffix, 1);
    EXPECT_EQ(+out.ISOLevel, 1);
    EXPECT_EQ(RecordText(out.ISOSystemIdentifier), u"LINUX");
}

struct TestPartition final : UDFLib::PartitionInfo {
    explicit TestPartition(int v) : value(v) {}
    std::unique_ptr<PartitionInfo> Clone() const override {
        return std::make_unique<TestPartition>(*this);
    }
    int value;
};

TEST(SessionAttributes, CloneOfASessionRootIsDeep) {
    auto root = Directory::Create(FileTimes(), 0);
    ISOLib::ISOSessionInfoAttr& iso = GetOrCreateISOSessionInfoAttr(*root);
    EXPECT_EQ(&GetOrCreateISOSessionInfoAttr(*root), &iso);
    iso.volumeLabel = u"LABEL";
    iso.rootAddress = 20;
    for (std::size_t i = 0; i < std::size(kTextFields); ++i) {
        iso.settings.*kTextFields[i].member = KString::FromFormat(u"text %d", int(i));
    }
    ISOLib::BootSessionInfoAttr& boot = GetOrCreateBootSessionInfoAttr(*root);
    EXPECT_EQ(+boot.bootInfo.LoadSegment, 0x7C0);
    EXPECT_EQ(+boot.bootInfo.SectorCount, 1);
    boot.volumeDescriptorAddress = 17;
    boot.bootInfo.Reserved[79] = 0xAB;
    auto udf = std::make_unique<UDFLib::UDFSessionInfo>();
    udf->revision = 0x250;
    udf->volumeLabel = u"UDF";
    udf->partitions[1] = std::make_unique<TestPartition>(5);
    ASSERT_TRUE(SetUDFSessionInfo(*root, std::move(udf)));
    auto second = std::make_unique<UDFLib::UDFSessionInfo>();
    EXPECT_FALSE(SetUDFSessionInfo(*root, std::move(second)));
    EXPECT_NE(second, nullptr);

    auto copy = root->Clone();
    ISOLib::ISOSessionInfoAttr* isoCopy = FindISOSessionInfoAttr(*copy);
    ASSERT_NE(isoCopy, nullptr);
    EXPECT_EQ(isoCopy->volumeLabel, u"LABEL");
    EXPECT_EQ(isoCopy->rootAddress, 20);
    for (std::size_t i = 0; i < std::size(kTextFields); ++i) {
        EXPECT_EQ(isoCopy->settings.*kTextFields[i].member,
                  KString::FromFormat(u"text %d", int(i)));
    }
    const ISOLib::BootSessionInfoAttr* bootCopy = FindBootSessionInfoAttr(*copy);
    ASSERT_NE(bootCopy, nullptr);
    EXPECT_EQ(bootCopy->volumeDescriptorAddress, 17U);
    EXPECT_EQ(std::memcmp(&bootCopy->bootInfo, &boot.bootInfo, sizeof boot.bootInfo), 0);
    UDFLib::UDFSessionInfo* udfCopy = FindUDFSessionInfo(*copy);
    ASSERT_NE(udfCopy, nullptr);
    EXPECT_EQ(udfCopy->revision, 0x250);
    EXPECT_EQ(udfCopy->partitions[0], nullptr);
    ASSERT_NE(udfCopy->partitions[1], nullptr);
    EXPECT_NE(udfCopy->partitions[1].get(), FindUDFSessionInfo(*root)->partitions[1].get());

    isoCopy->settings.publisher = u"changed";
    static_cast<TestPartition&>(*udfCopy->partitions[1]).value = 9;
    EXPECT_EQ(iso.settings.publisher, u"text 5");
    EXPECT_EQ(static_cast<TestPartition&>(*FindUDFSessionInfo(*root)->partitions[1]).value, 5);
}

TEST(SessionAttributes, FindChecksTheClass) {
    auto file = File::Create(KString(), FileTimes(), 0, 0);
    EXPECT_EQ(FindDirectoryAllocAttr(*file), nullptr);
    // Something else stored under a kind's name is not taken for it.
    ASSERT_TRUE(
        file->AddAttribute(kISOSessionInfoAttrKind, std::make_unique<DirectoryAllocAttr>()));
    EXPECT_EQ(FindISOSessionInfoAttr(*file), nullptr);
    GetOrCreateISOSessionInfoAttr(*file).volumeSize = 5;
    EXPECT_EQ(FindISOSessionInfoAttr(*file)->volumeSize, 5);

    auto alloc = std::make_unique<DirectoryAllocAttr>();
    alloc->startSector = 261;
    ASSERT_TRUE(SetDirectoryAllocAttr(*file, std::move(alloc)));
    EXPECT_EQ(FindDirectoryAllocAttr(*file)->startSector, 261U);
    ASSERT_TRUE(SetUDFAllocAttributes(*file, std::make_unique<UDFLib::AllocAttributes>()));
    EXPECT_NE(FindUDFAllocAttributes(*file), nullptr);
    EXPECT_EQ(FindJolietAttributes(*file), nullptr);
}

TEST(RawName, UnsafeNamesAreEscaped) {
    struct Case {
        std::u16string raw;
        const char16_t* tree;
        bool unsafe;
    };
    const Case cases[] = {
        {u"plain.txt", u"plain.txt", false},
        {u"100%", u"100%", false},
        {u"...", u"...", false},
        {u"a/b", u"a%2Fb", true},
        {u"a\\b", u"a%5Cb", true},
        {std::u16string(u"a\0b", 3), u"a%00b", true},
        {u"50%/x", u"50%25%2Fx", true},
        {u".", u"%2E", true},
        {u"..", u"%2E%2E", true},
        {u"", u"%", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KString(c.tree).Utf8String());
        EXPECT_EQ(IsUnsafeName(c.raw), c.unsafe);
        const KString tree = MakeTreeName(c.raw);
        EXPECT_EQ(tree, c.tree);
        EXPECT_FALSE(IsUnsafeName(tree.View()));

        auto file = File::Create(KString(), FileTimes(), 0, 0);
        NameFromRaw(*file, c.raw);
        EXPECT_EQ(file->Name(), c.tree);
        const RawNameAttribute* kept = FindRawNameAttribute(*file);
        ASSERT_EQ(kept != nullptr, c.unsafe);
        if (kept != nullptr) {
            EXPECT_EQ(kept->raw, c.raw);
            EXPECT_TRUE(kept->unsafeAsHostPath);
            EXPECT_EQ(FindRawNameAttribute(*file->Clone())->raw, c.raw);
        }
    }
}

} // namespace
