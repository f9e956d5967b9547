#include "foundation/EErrorCode.h"
#include "foundation/MessageTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

TEST(MessageTable, CountMatchesEveryIdentifierThatAnswers) {
    EXPECT_EQ(BuiltinMessageCount(), 461u);

    // A lookup that skips or invents entries shows up as a different number of hits.
    std::size_t found = 0;
    for (std::int32_t id = -1000; id <= 2000; ++id) {
        if (const char16_t* text = BuiltinMessageText(id)) {
            EXPECT_NE(text[0], u'\0') << id;
            ++found;
        }
    }
    EXPECT_EQ(found, BuiltinMessageCount());
}

TEST(MessageTable, IdentifiersWithoutTextAnswerNull) {
    constexpr std::int32_t kMissing[] = {14,  30,  100, 125, 135, 183, 199, 294, 295,
                                         304, 406, 409, 423, 477, 489, 492, 499, 509,
                                         599, 615, 629, 684, 699, 703, -1};
    for (std::int32_t id : kMissing) {
        EXPECT_EQ(BuiltinMessageText(id), nullptr) << id;
    }
    EXPECT_EQ(BuiltinMessageText(std::numeric_limits<std::int32_t>::min()), nullptr);
    EXPECT_EQ(BuiltinMessageText(std::numeric_limits<std::int32_t>::max()), nullptr);
}

TEST(MessageTable, TextsAreExact) {
    struct Case {
        std::int32_t id;
        std::u16string_view text;
    };
    const Case cases[] = {
        {ERR_SDK_ERROR_NO, u"No error occured"},
        // Two blanks in a row.
        {ERR_SCSI_ERROR_ASPI_06, u"Invalid device ID or device is not a CD  or DVD drive."},
        {ERR_SDK_ERROR_UNKNOWN_TEXTID, u"The text ID that has been passed in is unknown."},
        {ERR_SDK_ERROR_FILEINUSE,
         u"Could not open file \"%ls\" (file may be in use by other software.)"},
        {ERR_SDK_ERROR_CREATEFILE, u"Couldn't create file \"%ls\""},
        {ERR_SDK_CUE_ERROR_FIELD, u"Invalid field \"%ls\" in parameter list"},
        {182, u"Medium is not supported by current project"},
        // En dash, not a hyphen.
        {ERR_SCSI_ERROR_ATT_05, u"Warning \u2013 background pre-scan detected medium error"},
        // Trailing blank.
        {ERR_SCSI_ERROR_119, u"RDZ is full "},
        {ERR_SDK_MESSAGE_EREASESTART, u"Starting erase process on %ls at %fX"},
        {683, u"Eject"},
        {ERR_SDK_VERIFY_ERROR_FILESDIFFERENT, u"The burned file differs from the source file."},
    };
    for (const Case& c : cases) {
        const char16_t* text = BuiltinMessageText(c.id);
        ASSERT_NE(text, nullptr) << c.id;
        EXPECT_EQ(std::u16string_view(text), c.text) << c.id;
    }
}

} // namespace
