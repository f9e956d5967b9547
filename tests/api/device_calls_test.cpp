// The engine's device, medium and track calls through the exports, against emulated drives: E:
// a recorder with a blank CD-R, F: a reader without a disc.
#include "EngineLibrary.h"
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using testsupport::EngineLibrary;
using testsupport::U16;

class DeviceCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        ASSERT_EQ(
            testsupport::InitializeWithDrives(lib, dir.Path(),
                                              "[E]\nmedium = CD-R\nstate = e.state\n"
                                              "[F]\nproduct = EMULATED READER\nmedium = none\n",
                                              true),
            0);
    }
    void TearDown() override { (void)lib.DeInitialize(); }

    std::u16string BurnDevice() {
        std::int32_t length = 0;
        EXPECT_EQ(lib.GetBurnDevice(nullptr, &length), 26);
        std::u16string text(static_cast<std::size_t>(length), u'\0');
        EXPECT_EQ(lib.GetBurnDevice(text.data(), &length), 0);
        text.resize(static_cast<std::size_t>(length));
        return text;
    }

    testsupport::TempDir dir;
    EngineLibrary lib;
};

TEST_F(DeviceCalls, DeviceListAndSelection) {
    char16_t entries[26][50];
    std::int32_t count = 0;
    ASSERT_EQ(lib.GetDevices(&entries[0][0], &count, 0), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::u16string(entries[0]), u"#: Image device");
    EXPECT_EQ(std::u16string(entries[1]).substr(0, 2), u"E:");
    EXPECT_EQ(std::u16string(entries[2]).substr(0, 2), u"F:");
    EXPECT_EQ(lib.GetDevices(nullptr, &count, 0), 2);

    EXPECT_EQ(BurnDevice(), u""); // the image-file drive, selected first, has no image yet
    ASSERT_EQ(lib.SetBurnDevice('E'), 0);
    ASSERT_EQ(lib.AddBurnDevice('F'), 0);
    EXPECT_EQ(BurnDevice(), u"EF");
    std::int32_t active = 0;
    ASSERT_EQ(lib.GetActiveDevicesCount(&active), 0);
    EXPECT_EQ(active, 2);
    EXPECT_EQ(lib.GetActiveDevicesCount(nullptr), 2);

    // The image path's buffer needs room for the zero.
    ASSERT_EQ(lib.SetImageFilePath(u"/tmp/x.iso"), 0);
    char16_t path[16];
    std::int32_t length = 10;
    EXPECT_EQ(lib.GetImageFilePath(path, &length), 26);
    EXPECT_EQ(length, 11);
    ASSERT_EQ(lib.GetImageFilePath(path, &length), 0);
    EXPECT_EQ(std::u16string(path), u"/tmp/x.iso");
    EXPECT_EQ(length, 10);
}

TEST_F(DeviceCalls, DeviceIndexesIdentityAndReadiness) {
    ASSERT_EQ(lib.SetBurnDevice('E'), 0);
    char16_t vendor[9], product[17], revision[5];
    EXPECT_EQ(lib.GetDeviceInformation(-3, vendor, product, revision), 3);
    EXPECT_EQ(lib.GetDeviceInformation(1, vendor, product, revision), 3);
    EXPECT_EQ(lib.GetDeviceInformation(-1, vendor, nullptr, revision), 2);
    ASSERT_EQ(lib.GetDeviceInformation(0, vendor, product, revision), 0);
    EXPECT_EQ(std::u16string(vendor).substr(0, 7), u"TESSARY");
    EXPECT_EQ(std::u16string(product).substr(0, 11), u"EMULATED RW");

    std::uint8_t ready = 9;
    ASSERT_EQ(lib.IsDeviceReady(-1, &ready), 0);
    EXPECT_EQ(ready, 1);
    ASSERT_EQ(lib.SetReadDevice('F'), 0);
    ASSERT_EQ(lib.IsDeviceReady(-2, &ready), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(lib.IsDeviceReady(-3, &ready), 3);
    EXPECT_EQ(ready, 255);
}

TEST_F(DeviceCalls, MediumAndTheErrorDeviceName) {
    ASSERT_EQ(lib.SetBurnDevice('E'), 0);
    tagMediumInformation medium{};
    ASSERT_EQ(lib.GetMediumInformation(-1, &medium), 0);
    EXPECT_EQ(+medium.MediumStatus, 0);
    EXPECT_EQ(+medium.MediumUsedSize, 0.0);
    EXPECT_GT(+medium.MediumFreeSize, 0.0);
    EXPECT_EQ(+medium.MediumTypeCode, 2);
    EXPECT_EQ(std::u16string(medium.MediumType), u"CD-R");

    // F: has no disc. The medium call leaves the name alone; the session call keeps it.
    ASSERT_EQ(lib.SetReadDevice('F'), 0);
    EXPECT_EQ(lib.GetMediumInformation(-2, &medium), 23);
    char16_t name[8] = {u'x'};
    ASSERT_EQ(lib.GetErrorDeviceName(name, 8), 0);
    EXPECT_EQ(std::u16string(name), u"");
    tagSessionInformation session{};
    EXPECT_EQ(lib.GetSessionInformation(-2, 1, &session), 23);
    ASSERT_EQ(lib.GetErrorDeviceName(name, 8), 0);
    EXPECT_EQ(std::u16string(name), u"F:");
    ASSERT_EQ(lib.GetErrorDeviceName(name, 8), 0);
    EXPECT_EQ(std::u16string(name), u"");
    EXPECT_EQ(lib.GetErrorDeviceName(nullptr, 8), 1);
}

TEST_F(DeviceCalls, CapabilityHandlesAreNeverReused) {
    ASSERT_EQ(lib.SetBurnDevice('E'), 0);
    std::int32_t first = -1, second = -1, third = -1;
    ASSERT_EQ(lib.GetDeviceCapabilitiesHandle(-1, &first), 0);
    ASSERT_EQ(lib.GetDeviceCapabilitiesHandle(-1, &second), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    std::uint8_t has = 9;
    // CD-R writing: bit 0 of the high word in the capability words.
    EXPECT_EQ(lib.AnalyseDeviceCapability(second, 0, 0xFFFFFFFFu, &has), 491);
    EXPECT_EQ(has, 255);
    ASSERT_EQ(lib.ReleaseDeviceCapabilities(first), 0);
    EXPECT_EQ(lib.ReleaseDeviceCapabilities(first), 490);
    EXPECT_EQ(lib.AnalyseDeviceCapability(first, 1, 0, &has), 490);
    EXPECT_EQ(has, 255);
    ASSERT_EQ(lib.GetDeviceCapabilitiesHandle(-1, &third), 0);
    EXPECT_EQ(third, 2);
    std::uint32_t words[2] = {0, 0};
    ASSERT_EQ(lib.GetDeviceCapabilities(-1, words), 0);
    EXPECT_NE(words[0] | words[1], 0u);
}

} // namespace
