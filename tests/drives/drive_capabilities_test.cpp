// What a drive can do, from crafted answers: capability words, write modes, speed lists and
// setters, the medium code and the extended details. Answers with lengths that do not fit
// their buffers are read only as far as they go.
#include "FakePhysicalDevice.h"
#include "api/CallRecords.h"

#include <deque>
#include <gtest/gtest.h>
#include <map>

namespace {

using namespace fake;
using DrvLib::DeviceSpeed;
using DrvLib::DeviceSpeedSet;

// A feature descriptor: code, version and flags, additional length, data.
Bytes Feature(std::uint16_t code, bool current, Bytes data) {
    Bytes d = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code),
               static_cast<std::uint8_t>(current ? 0x01 : 0x00),
               static_cast<std::uint8_t>(data.size())};
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

Bytes ProfileList(std::vector<std::uint16_t> profiles, std::uint16_t current) {
    Bytes data;
    for (std::uint16_t p : profiles) {
        data.insert(data.end(), {static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p),
                                 static_cast<std::uint8_t>(p == current ? 1 : 0), 0});
    }
    return Feature(0x0000, true, data);
}

// A drive answering GET CONFIGURATION from its features, MODE SENSE 2Ah from its page (built
// from the current speeds), 01h and 05h from fixed pages, GET PERFORMANCE, REPORT KEY, and
// SET CD SPEED through the speed hooks.
struct ModelDrive {
    std::uint16_t profile = 0x0009;
    std::map<std::uint16_t, Bytes> features;
    int profileListFailures = 0;
    Bytes page2A = DefaultPage();
    std::optional<Bytes> modeSense2A; // the whole answer, when set
    bool errorPageReadable = true;
    Bytes performance;
    Bytes rpc;
    std::function<bool(std::int32_t read, std::int32_t write)> setSpeed;
    std::function<bool(const Bytes& page)> acceptWritePage = [](const Bytes&) { return true; };
    std::int32_t readSpeed = 7056, writeSpeed = 7056, maxRead = 7056, maxWrite = 7056;

    static Bytes DefaultPage() {
        Bytes page(28, 0);
        page[0] = 0x2A;
        page[1] = 26;
        return page;
    }

    Bytes Configuration(const Command& c) {
        const std::uint16_t code = c.Be16(2);
        Bytes answer(8, 0);
        Put16(answer, 6, profile);
        if (const auto found = features.find(code); found != features.end()) {
            answer.insert(answer.end(), found->second.begin(), found->second.end());
        }
        Put32(answer, 0, static_cast<std::uint32_t>(answer.size() - 4));
        return answer;
    }

    Bytes Capabilities() {
        if (modeSense2A) {
            return *modeSense2A;
        }
        Bytes page = page2A;
        Put16(page, 8, static_cast<std::uint32_t>(maxRead));
        Put16(page, 14, static_cast<std::uint32_t>(readSpeed));
        Put16(page, 18, static_cast<std::uint32_t>(maxWrite));
        Put16(page, 20, static_cast<std::uint32_t>(writeSpeed));
        Bytes answer(8, 0);
        Put16(answer, 0, static_cast<std::uint32_t>(6 + page.size()));
        answer.insert(answer.end(), page.begin(), page.end());
        return answer;
    }

    Device::Handler Handler() {
        return [this](const Command& c) {
            switch (c.Opcode()) {
                case 0x46:
                    if (c.Be16(2) == 0 && profileListFailures > 0) {
                        --profileListFailures;
                        return Reply::Fail(kNotReady);
                    }
                    return Reply::Good(Configuration(c));
                case 0x5A: {
                    const std::uint8_t page = c.cdb[2] & 0x3F;
                    if (page == 0x2A) {
                        return Reply::Good(Capabilities());
                    }
                    if (page == 0x01 && errorPageReadable) {
                        Bytes answer = {0, 18, 0, 0, 0, 0, 0, 0, 0x01, 10, 0, 0x20};
                        answer.resize(20, 0);
                        return Reply::Good(answer);
                    }
                    if (page == 0x05) {
                        Bytes answer(64, 0);
                        Put16(answer, 0, 58);
                        answer[8] = 0x05;
                        answer[9] = 50;
                        answer[10] = 0x01; // track at once
                        answer[12] = 0x08;
                        return Reply::Good(answer);
                    }
                    return Reply::Fail(kInvalidField);
                }
                case 0x55:
                    return acceptWritePage(c.sent) ? Reply::Good()
                                                   : Reply::Fail({0x05, 0x26, 0x00});
                case 0xAC:
                    return Reply::Good(performance);
                case 0xA4:
                    return rpc.empty() ? Reply::Fail(kInvalidField) : Reply::Good(rpc);
                case 0xBB: {
                    const std::int32_t read = c.Be16(2), write = c.Be16(4);
                    if (setSpeed && !setSpeed(read, write)) {
                        return Reply::Fail(kInvalidField);
                    }
                    return Reply::Good();
                }
                default:
                    return Reply::Good();
            }
        };
    }
};

// --- Capability words ---------------------------------------------------------------------

TEST(DriveCapabilities, PageBitsGiveTheirWordsWhateverTheMasksAsk) {
    ModelDrive drive;
    drive.features[0] = ProfileList({0x0009}, 0x0009);
    drive.page2A[2] = 0x3B; // reads CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM
    drive.page2A[3] = 0x37; // writes CD-R, CD-RW, test write, DVD-R, DVD-RAM
    drive.page2A[4] = 0xC0; // BUF, multi-session
    Device device;
    device.handler = drive.Handler();
    std::uint32_t w0 = 1, w1 = 1;
    ASSERT_TRUE(device.GetCapabilities(&w0, &w1, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(w0 & 0x00F8003F, 0x00F8003Fu);
    EXPECT_EQ(w1 & 0xB0, 0xB0u);

    // With both masks 0 only the profile list and the page are read.
    device.commands.clear();
    ASSERT_TRUE(device.GetCapabilities(&w0, &w1, 0, 0));
    EXPECT_EQ(w0, 0u);
    EXPECT_EQ(w1, 0u);
    EXPECT_EQ(device.Opcodes(), (std::vector<std::uint8_t>{0x46, 0x5A}));
    EXPECT_EQ(device.commands[0].Be16(2), 0x0000);

    ASSERT_TRUE(device.GetCapabilities(&w0, &w1, 0x00080001, 0x10));
    EXPECT_EQ(w0, 0x00080001u);
    EXPECT_EQ(w1, 0x10u);
}

TEST(DriveCapabilities, FeaturesAreAskedOnlyForWantedBits) {
    ModelDrive drive;
    drive.features[0] = ProfileList({0x0015, 0x0009}, 0x0009);
    drive.features[0x002A] = Feature(0x002A, false, {0x01, 0, 0, 0}); // DVD+RW, writes
    drive.features[0x003B] = Feature(0x003B, false, {0x00, 0, 0, 0}); // DVD+R DL, reads
    drive.features[0x001F] = Feature(0x001F, false, {0, 0, 0x01, 0}); // DVD read, dual
    drive.features[0x0027] = Feature(0x0027, false, {0, 0, 0, 0});    // CD-RW CAV
    Bytes bd(32, 0);
    bd[16] = 0x02; // BD-R class 0
    drive.features[0x0040] = Feature(0x0040, false, bd);
    drive.features[0x0101] = Feature(0x0101, false, {0, 0, 0, 0}); // SMART
    Device device;
    device.handler = drive.Handler();
    std::uint32_t w0 = 0, w1 = 0;
    ASSERT_TRUE(device.GetCapabilities(&w0, &w1, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(w0,
              0x000000C0u | 0x03000000u | 0x00000100u | 0x04000100u | 0x00040000u | 0x00000400u);
    EXPECT_EQ(w1, 0x00000800u | 0x00000008u | 0x00000040u);

    // The mask of the device list asks for the BD and HD DVD write features only.
    device.commands.clear();
    ASSERT_TRUE(device.GetCapabilities(&w0, &w1, 0x50B80000, 0));
    std::vector<std::uint16_t> asked;
    for (const Command& c : device.With(0x46)) {
        asked.push_back(c.Be16(2));
    }
    EXPECT_EQ(asked, (std::vector<std::uint16_t>{0x0000, 0x0041, 0x0051}));
}

TEST(DriveCapabilities, ProfileListIsAskedUpToFiveTimes) {
    ModelDrive drive;
    drive.features[0] = ProfileList({0x0009}, 0x0009);
    drive.page2A[2] = 0x01;
    drive.profileListFailures = 2;
    Device device;
    device.handler = drive.Handler();
    std::uint32_t w0 = 0, w1 = 0;
    ASSERT_TRUE(device.GetCapabilities(&w0, &w1, 1, 0));
    EXPECT_EQ(w0, 1u);

    drive.profileListFailures = 5;
    device.commands.clear();
    ClearLog();
    EXPECT_FALSE(device.GetCapabilities(&w0, &w1, 1, 0));
    EXPECT_EQ(device.With(0x46).size(), 5u);
    EXPECT_TRUE(device.With(0x5A).empty());
    EXPECT_EQ(LogLines().back(), "PhysicalDevice(E: TESSARY FAKE RW)::GetCapabilities failed : "
                                 "error reading profile list");
}

TEST(DriveCapabilities, FeatureAnswersAreReadOnlyAsFarAsTheyGo) {
    ModelDrive drive;
    // A profile list whose additional length claims far more than the answer holds.
    Bytes list = ProfileList({0x0009}, 0x0009);
    list[3] = 0xFC;
    drive.features[0] = list;
    Device device;
    device.handler = drive.Handler();
    std::uint32_t w0 = 0, w1 = 0;
    ASSERT_TRUE(device.GetCapabilities(&w0, &w1, 0x04000100, 0));
    EXPECT_EQ(w0, 0u);

    ClearLog();
    Bytes none(8, 0);
    Put32(none, 0, 4);
    device.handler = [&](const Command& c) {
        return c.Opcode() == 0x46 ? Reply::Good(none) : Reply::Good();
    };
    Bytes buffer(16);
    EXPECT_FALSE(device.GetFeature(0x002D, DrvLib::ByteBuffer(buffer.data(), 16)));
    Bytes other = none;
    Put32(other, 0, 0xFFFFFFF0);
    other.insert(other.end(), {0x00, 0x2E, 0x01, 0x04, 0x01, 0, 0, 0});
    device.handler = [&](const Command& c) {
        return c.Opcode() == 0x46 ? Reply::Good(other) : Reply::Good();
    };
    EXPECT_FALSE(device.GetFeature(0x002D, DrvLib::ByteBuffer(buffer.data(), 16)));
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "PhysicalDevice(E: TESSARY FAKE RW)::GetFeature failed : no feature 002D",
                  "PhysicalDevice(E: TESSARY FAKE RW)::GetFeature failed : invalid feature code. "
                  "002D expected, but 002E found.",
              }));
}

TEST(DriveCapabilities, MediumCodeComesFromTheCurrentProfile) {
    ModelDrive drive;
    drive.features[0] = ProfileList({0x0011, 0x0009}, 0x0011);
    drive.profile = 0x0011;
    Device device;
    device.handler = drive.Handler();
    EXPECT_EQ(device.GetMediumType(), DrvLib::MediumCode::DvdR);
    drive.profile = 0x0099;
    EXPECT_EQ(device.GetMediumType(), DrvLib::MediumCode::Unknown);
    drive.features.clear();
    EXPECT_EQ(device.GetMediumType(), DrvLib::MediumCode::Unknown);

    drive.features[0x0038] = Feature(0x0038, true, {0, 0, 0, 0});
    EXPECT_TRUE(device.IsPseudoOverwriteCurrent());
    drive.features[0x0038] = Feature(0x0038, false, {0, 0, 0, 0});
    EXPECT_FALSE(device.IsPseudoOverwriteCurrent());
}

// --- The capabilities page ----------------------------------------------------------------

TEST(DriveCapabilities, CapabilitiesPageFieldsPastItsLengthsReadAsZero) {
    ModelDrive drive;
    drive.maxRead = 8467;
    drive.maxWrite = 7056;
    drive.writeSpeed = 5645;
    drive.readSpeed = 4234;
    Device device;
    device.handler = drive.Handler();
    std::int32_t speed = 0;
    ASSERT_TRUE(device.GetMaxDeviceReadSpeed(speed));
    EXPECT_EQ(speed, 8467);
    ASSERT_TRUE(device.GetMaxDeviceWriteSpeed(speed));
    EXPECT_EQ(speed, 7056);
    ASSERT_TRUE(device.GetDeviceWriteSpeed(speed));
    EXPECT_EQ(speed, 5645);
    ASSERT_TRUE(device.GetDeviceReadSpeed(speed));
    EXPECT_EQ(speed, 4234);

    // A page length that ends before the write speeds, and a mode data length that ends
    // inside the read speed field.
    Bytes shortPage = drive.Capabilities();
    shortPage[9] = 14;
    drive.modeSense2A = shortPage;
    ASSERT_TRUE(device.GetMaxDeviceWriteSpeed(speed));
    EXPECT_EQ(speed, 0);
    ASSERT_TRUE(device.GetMaxDeviceReadSpeed(speed));
    EXPECT_EQ(speed, 8467);
    drive.modeSense2A.reset();
    Bytes shortMode = drive.Capabilities();
    Put16(shortMode, 0, 6 + 9);
    drive.modeSense2A = shortMode;
    ASSERT_TRUE(device.GetMaxDeviceReadSpeed(speed));
    EXPECT_EQ(speed, 0);

    // An answer longer than the block, and another page.
    drive.modeSense2A.reset();
    Bytes longAnswer = drive.Capabilities();
    longAnswer.resize(300, 0xEE);
    Put16(longAnswer, 0, 0xFFFF);
    longAnswer[9] = 0xFF;
    drive.modeSense2A = longAnswer;
    DrvLib::CapabilitiesBlock block;
    ASSERT_TRUE(device.GetCDDVDCapabilities(block));
    EXPECT_EQ(DrvLib::CapabilitiesField(block, 8), 8467);
    longAnswer[8] = 0x05;
    drive.modeSense2A = longAnswer;
    ClearLog();
    EXPECT_FALSE(device.GetDeviceReadSpeed(speed));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"PhysicalDevice(E: TESSARY FAKE "
                                                    "RW)::GetCDDVDCapabilities failed : invalid "
                                                    "page code"}));
}

// --- Speeds -------------------------------------------------------------------------------

TEST(DriveCapabilities, WriteSpeedsWithinTwoKilobytesAreOneSpeed) {
    ModelDrive drive;
    // The write speed the drive reports after each SET CD SPEED.
    std::deque<std::int32_t> reported = {7056, 7055, 5645};
    drive.setSpeed = [&](std::int32_t, std::int32_t) {
        if (!reported.empty()) {
            drive.writeSpeed = reported.front();
            reported.pop_front();
        }
        return true;
    };
    Device device;
    device.handler = drive.Handler();
    DeviceSpeedSet speeds;
    ASSERT_TRUE(device.GetWriteSpeeds(speeds));
    std::vector<std::int32_t> found;
    for (DeviceSpeed s : speeds) {
        found.push_back(s.kbPerSecond);
    }
    EXPECT_EQ(found, (std::vector<std::int32_t>{5645, 7056}));
    // The read speed stays what the drive had.
    EXPECT_EQ(device.With(0xBB).front().Be16(2), 7056);

    // A set that is not empty is kept as it is.
    device.commands.clear();
    ASSERT_TRUE(device.GetWriteSpeeds(speeds));
    EXPECT_TRUE(device.With(0xBB).empty());
}

TEST(DriveCapabilities, SpeedSearchEndsOnADriveWhoseAnswersNeverSettle) {
    ModelDrive drive;
    bool high = false;
    drive.setSpeed = [&](std::int32_t, std::int32_t) {
        high = !high;
        drive.writeSpeed = high ? 7056 : 5645;
        drive.readSpeed = high ? 7056 : 5645;
        return true;
    };
    Device device;
    device.handler = drive.Handler();
    DeviceSpeedSet speeds;
    ASSERT_TRUE(device.GetWriteSpeeds(speeds));
    EXPECT_EQ(speeds.size(), 2u);
    DeviceSpeedSet reads;
    ASSERT_TRUE(device.GetReadSpeeds(reads));
    EXPECT_EQ(reads.size(), 2u);
}

TEST(DriveCapabilities, ReadSpeedsStepByTheMediumsStep) {
    for (const auto& [profile, step] : {std::pair{0x0011, 700}, std::pair{0x0009, 176}}) {
        ModelDrive drive;
        drive.features[0] = ProfileList({0x0011, 0x0009}, static_cast<std::uint16_t>(profile));
        drive.profile = static_cast<std::uint16_t>(profile);
        // The drive has 5540, 2770 and 1385 KB/s and takes the fastest not above the request.
        drive.maxRead = 5540;
        drive.setSpeed = [&](std::int32_t read, std::int32_t write) {
            EXPECT_EQ(write, 0xFFFF);
            drive.readSpeed = read >= 5540 ? 5540 : read >= 2770 ? 2770 : 1385;
            return true;
        };
        Device device;
        device.handler = drive.Handler();
        DeviceSpeedSet speeds;
        ASSERT_TRUE(device.GetReadSpeeds(speeds));
        EXPECT_EQ(speeds.size(), 3u);
        std::vector<std::int32_t> tried;
        for (const Command& c : device.With(0xBB)) {
            tried.push_back(c.Be16(2));
        }
        ASSERT_GE(tried.size(), 3u);
        EXPECT_EQ(tried[0], 5540);
        EXPECT_EQ(tried[1], 5540);
        EXPECT_EQ(tried[2], 5540 - step) << profile;
    }

    ModelDrive refusing;
    refusing.setSpeed = [](std::int32_t, std::int32_t) { return false; };
    Device device;
    device.handler = refusing.Handler();
    DeviceSpeedSet speeds;
    EXPECT_FALSE(device.GetReadSpeeds(speeds));
}

// GET PERFORMANCE write speed descriptors with the data length given.
Bytes Performance(std::vector<std::uint32_t> speeds, std::uint32_t dataLength) {
    Bytes answer(8, 0);
    for (std::uint32_t speed : speeds) {
        Bytes d(16, 0);
        Put32(d, 12, speed);
        answer.insert(answer.end(), d.begin(), d.end());
    }
    Put32(answer, 0, dataLength);
    return answer;
}

TEST(DriveCapabilities, DvdWriteSpeedsComeFromTheDescriptorsTheAnswerHolds) {
    const struct {
        const char* what;
        Bytes answer;
        std::size_t count;
    } cases[] = {
        {"two", Performance({11080, 5540}, 4 + 32), 2},
        {"odd length", Performance({11080, 5540, 2770}, 4 + 32 + 7), 2},
        {"length beyond the buffer", Performance(std::vector<std::uint32_t>(40, 5540), 0xFFFFFFF0),
         1},
        {"none", Performance({}, 4), 0},
        {"length below the header", Performance({11080}, 0), 0},
    };
    for (const auto& c : cases) {
        ModelDrive drive;
        drive.features[0] = ProfileList({0x001B}, 0x001B);
        drive.profile = 0x001B;
        drive.performance = c.answer;
        Device device;
        device.handler = drive.Handler();
        DeviceSpeedSet speeds;
        ASSERT_TRUE(device.GetWriteSpeeds(speeds)) << c.what;
        EXPECT_EQ(speeds.size(), c.count) << c.what;
        EXPECT_EQ(device.With(0xAC).at(0).Hex(), "AC0000000000000000200300") << c.what;
    }
}

TEST(DriveCapabilities, WriteSpeedOfACdIsSetWithSetCdSpeedAndOfADvdWithStreaming) {
    ModelDrive cd;
    cd.features[0] = ProfileList({0x0009}, 0x0009);
    cd.readSpeed = 4234;
    Device device;
    device.handler = cd.Handler();
    ASSERT_TRUE(device.SetDeviceWriteSpeed(2822));
    EXPECT_EQ(device.With(0xBB).at(0).Hex(), "BB00108A0B06000000000000");
    ASSERT_TRUE(device.SetDeviceReadSpeed(1764));
    EXPECT_EQ(device.With(0xBB).at(1).Hex(), "BB0006E41B90000000000000");

    ModelDrive dvd;
    dvd.features[0] = ProfileList({0x001B}, 0x001B);
    dvd.profile = 0x001B;
    dvd.readSpeed = 8310;
    Device other;
    bool refuse = true;
    other.handler = [&](const Command& c) {
        if (c.Opcode() == 0x23) {
            Bytes answer(12, 0);
            answer[3] = 8;
            Put32(answer, 4, 2295104);
            answer[8] = 2;
            return Reply::Good(answer);
        }
        if (c.Opcode() == 0xB6 && refuse) {
            return Reply::Fail(kInvalidField);
        }
        return dvd.Handler()(c);
    };
    EXPECT_TRUE(other.SetDeviceWriteSpeed(11080));
    const Command streaming = other.With(0xB6).at(0);
    Bytes expected(28, 0);
    Put32(expected, 8, 2295103);
    Put32(expected, 12, 8310);
    Put32(expected, 16, 1000);
    Put32(expected, 20, 11080);
    Put32(expected, 24, 1000);
    EXPECT_EQ(streaming.sent, expected);
}

// --- Write modes --------------------------------------------------------------------------

TEST(DriveCapabilities, WriteModesAreTriedAndTheDrivesPageIsPutBack) {
    ModelDrive drive;
    drive.features[0x001E] = Feature(0x001E, true, {0x01, 0, 0, 0});
    drive.features[0x002E] = Feature(0x002E, true, {0x00, 0, 0, 0});
    drive.acceptWritePage = [](const Bytes& sent) { return (sent.at(10) & 0x0F) == 1; };
    Device device;
    device.handler = drive.Handler();
    DrvLib::WriteModeFlags modes;
    modes.raw2352 = 1;
    ASSERT_TRUE(device.GetWriteModes(&modes));
    EXPECT_EQ(modes.cdTextRead, 1);
    EXPECT_EQ(modes.rwSubChannelWrite, 0);
    EXPECT_EQ(modes.raw2352 + modes.rawPq + modes.rawPwPacked + modes.rawPw + modes.packetMode1, 0);
    const std::vector<Command> selects = device.With(0x55);
    ASSERT_EQ(selects.size(), 6u);
    EXPECT_EQ(selects[0].sent.at(10) & 0x0F, 3);
    EXPECT_EQ(selects[0].sent.at(12) & 0x0F, 0);
    EXPECT_EQ(selects[4].sent.at(10) & 0x0F, 0);
    EXPECT_EQ(selects[4].sent.at(12) & 0x0F, 8);
    // The last one is the drive's page as it was.
    EXPECT_EQ(selects[5].sent.at(10), 0x01);
    EXPECT_EQ(selects[5].sent.at(12), 0x08);

    drive.acceptWritePage = [](const Bytes& sent) {
        return (sent.at(10) & 0x0F) != 3 || (sent.at(12) & 0x0F) == 2;
    };
    ASSERT_TRUE(device.GetWriteModes(&modes));
    EXPECT_EQ(modes.rawPwPacked, 1);
    EXPECT_EQ(modes.packetMode1, 1);
    EXPECT_EQ(modes.raw2352, 0);
    EXPECT_FALSE(device.GetWriteModes(nullptr));
}

// --- Details ------------------------------------------------------------------------------

TEST(DriveCapabilities, DetailsCollectIdentityInterfaceLoaderRegionAndSerial) {
    ModelDrive drive;
    drive.features[0x0001] = Feature(0x0001, true, {0, 0, 0, 2, 0, 0, 0, 0});
    // A serial number whose length runs past the answer: only the bytes there are read.
    Bytes serial = Feature(0x0108, true, {' ', 'S', 'N', '1', '2', ' ', ' ', ' '});
    serial[3] = 0xFF;
    drive.features[0x0108] = serial;
    drive.page2A[6] = 0x21; // tray
    Put16(drive.page2A, 10, 256);
    Put16(drive.page2A, 12, 2048);
    drive.rpc = {0, 6, 0, 0, 0x44, 0xFF, 1, 0};
    Device device(Record("TESSARY ", "FAKE RW         "));
    device.handler = drive.Handler();
    tagExtendedDeviceInformation details{};
    ASSERT_TRUE(device.GetDeviceDetails(details));
    EXPECT_EQ(RecordText(details.Name), u"TESSARY  FAKE RW         ");
    EXPECT_EQ(RecordText(details.Revision), u"1.00");
    EXPECT_EQ(RecordText(details.PhysicalInterface), u"ATAPI");
    EXPECT_EQ(RecordText(details.SerialNumber), u"SN12");
    EXPECT_EQ(RecordText(details.LoaderType), u"Tray");
    EXPECT_EQ(+details.BufferSize, 2048);
    EXPECT_EQ(+details.NumberOfVolumeLevels, 256);
    // Every region blocked: the first one not blocked is "9".
    EXPECT_EQ(+details.RegionCode, 9);
    EXPECT_EQ(+details.RegionCodeChangesLeft, 4);
    EXPECT_EQ(+details.ReadRetryCount, 0x20);

    // A region never set (type code 0) has five changes left; mask F7h gives region 4.
    drive.rpc = {0, 6, 0, 0, 0x00, 0xF7, 1, 0};
    drive.features[0x0001] = Feature(0x0001, true, {0, 0, 0, 9, 0, 0, 0, 0});
    ASSERT_TRUE(device.GetDeviceDetails(details));
    EXPECT_EQ(+details.RegionCodeChangesLeft, 5);
    EXPECT_EQ(+details.RegionCode, 0);
    EXPECT_EQ(RecordText(details.PhysicalInterface), u"ATAPI");
    drive.rpc = {0, 6, 0, 0, 0x42, 0xF7, 1, 0};
    ASSERT_TRUE(device.GetDeviceDetails(details));
    EXPECT_EQ(+details.RegionCode, 4);

    drive.errorPageReadable = false;
    EXPECT_FALSE(device.GetDeviceDetails(details));
}

} // namespace
