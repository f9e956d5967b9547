// Device selection: drives chosen by letter among emulated recorders, the image-file drive "#"
// and the image file ">", the device of each engine call's index, the ready test, the device
// list and media-change notification along the selection.
#include "../drives/FakePhysicalDevice.h"
#include "TestSupport.h"
#include "api/CallEnums.h"
#include "api/DeviceSelector.h"
#include "api/ErrorDeviceName.h"
#include "drives/Driver.h"
#include "drives/ImageDeviceFactory.h"
#include "drives/SystemTransport.h"
#include "drives/VDImageDevice.h"
#include "foundation/Utf8.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using DrvLib::MMDevice;
using NewSDK::DeviceSelector;

// The image-file drive of an existing file, as the engine makes it.
class FileImages : public NewSDK::IImageDeviceFactory {
public:
    AutoPtr<MMDevice> CreateImageDevice(const KString& path) override {
        paths.push_back(path.Utf8String());
        return DrvLib::CreateImageDeviceForFile(path, true, DrvLib::MediumCode::CdRw, {});
    }
    std::vector<std::string> paths;
};

// Emulated drives E: (a blank CD-R) and F: (no disc) behind a selector that was initialised
// and given its driver as the engine does it.
class EmulatedPair {
public:
    explicit EmulatedPair(bool imageDevice = false, const std::string& faultsOfE = "") {
        std::ofstream(dir_ / "drives.ini")
            << "[E]\nmedium = CD-R\nstate = e.state\n"
            << (faultsOfE.empty() ? "" : "faults = " + faultsOfE + "\n")
            << "[F]\nproduct = EMULATED READER\nmedium = none\n";
        selector.Init(imageDevice, &images);
        ::setenv(DrvLib::kEmulatedDrivesVariable, (dir_ / "drives.ini").c_str(), 1);
        selector.SetASPI(ASPI_INTERNAL);
        ::unsetenv(DrvLib::kEmulatedDrivesVariable);
    }

private:
    testsupport::TempDir dir_;

public:
    FileImages images;
    DeviceSelector selector;
};

std::string ShortName(const AutoPtr<MMDevice>& device) {
    return device ? device->GetShortName().Utf8String() : "(none)";
}

// --- A driver of crafted drives -------------------------------------------------------------

enum class Kind { Burner, Reader, CapabilitiesFail, CannotOpen };

// Answers GET CONFIGURATION with a CD profile list and MODE SENSE 2Ah with a page that writes
// CD-R (Burner) or nothing (Reader); CapabilitiesFail refuses the page. Media-change
// notification calls go into the shared log as "E-" (disabled) and "E+" (enabled).
class CraftedDrive : public fake::Device {
public:
    CraftedDrive(const DrvLib::DeviceRecord& record, Kind kind, std::vector<std::string>& log)
        : Device(record), log_(log) {
        handler = [kind](const fake::Command& c) {
            if (c.Opcode() == 0x46) {
                if (c.Be16(2) != 0) {
                    return fake::Reply::Good({0, 0, 0, 4, 0, 0, 0, 0x09});
                }
                return fake::Reply::Good(
                    {0, 0, 0, 12, 0, 0, 0, 0x09, 0, 0, 0x03, 4, 0, 0x09, 1, 0});
            }
            if (c.Opcode() == 0x5A && kind != Kind::CapabilitiesFail) {
                fake::Bytes answer(8 + 28, 0);
                fake::Put16(answer, 0, 6 + 28);
                answer[8] = 0x2A;
                answer[9] = 26;
                answer[10] = 0x03;
                answer[11] = kind == Kind::Burner ? 0x01 : 0x00;
                return fake::Reply::Good(answer);
            }
            return c.Opcode() == 0x5A ? fake::Reply::Fail(fake::kInvalidField)
                                      : fake::Reply::Good();
        };
    }
    bool EnableMediaChangeNotification(bool enable) override {
        log_.push_back(GetDeviceRecord().name.Left(1).Utf8String() + (enable ? "+" : "-"));
        return true;
    }

private:
    std::vector<std::string>& log_;
};

class CraftedDriver final : public DrvLib::Driver {
public:
    struct Entry {
        char letter;
        Kind kind;
    };

    static DrvLib::DriverRef<DrvLib::Driver> Create(std::vector<Entry> entries,
                                                    std::vector<std::string>& log) {
        return DrvLib::DriverRef<DrvLib::Driver>::Adopt(new CraftedDriver(std::move(entries), log));
    }

    bool Enumerate() override { return true; }
    int Count() const override { return static_cast<int>(entries_.size()); }
    DrvLib::DeviceRecord GetDeviceRecord(int index) const override {
        const Entry& entry = entries_.at(static_cast<std::size_t>(index));
        DrvLib::DeviceRecord record =
            fake::Record("TESSARY", entry.kind == Kind::Reader ? "FAKE READER" : "FAKE RW",
                         (std::string(1, entry.letter) + ":").c_str());
        record.adapter = 2;
        record.target = static_cast<std::uint8_t>(index);
        record.logicalUnit = 1;
        return record;
    }
    AutoPtr<MMDevice> CreateDevice(int index) override {
        const Entry& entry = entries_.at(static_cast<std::size_t>(index));
        if (entry.kind == Kind::CannotOpen) {
            return nullptr;
        }
        return AutoPtr<MMDevice>(
            std::make_unique<CraftedDrive>(GetDeviceRecord(index), entry.kind, log_));
    }
    KString GetDeviceName(const MMDevice&) const override { return KString(); }
    std::int32_t GetDriverValue() const override { return 7; }

private:
    CraftedDriver(std::vector<Entry> entries, std::vector<std::string>& log)
        : Driver(0), entries_(std::move(entries)), log_(log) {}
    ~CraftedDriver() override = default;

    std::vector<Entry> entries_;
    std::vector<std::string>& log_;
};

DeviceSelector::DriverFactory Crafted(std::vector<CraftedDriver::Entry> entries,
                                      std::vector<std::string>& log) {
    return [entries, &log] { return CraftedDriver::Create(entries, log); };
}

// --- Selection by letter ---------------------------------------------------------------------

TEST(DeviceSelection, LettersChooseTheRecordersAndTheReader) {
    EmulatedPair drives;
    DeviceSelector& s = drives.selector;
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{1})) << "the first drive";
    EXPECT_EQ(s.GetReadDeviceIndex(), 1);
    std::int32_t value = -1;
    EXPECT_EQ(s.GetASPI(value), ERR_SDK_ERROR_NO);
    EXPECT_EQ(value, 0);

    EXPECT_EQ(s.SetBurnDevice(u'f'), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(s.AddBurnDevice(u'E'), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.AddBurnDevice(u'e'), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{2, 1})) << "no device twice";
    EXPECT_EQ(ShortName(s.CurrentBurnDevice()), "F:\tE:");

    EXPECT_EQ(s.RemoveBurnDevice(u'F'), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.RemoveBurnDevice(u'F'), ERR_SDK_ERROR_NO) << "not selected: nothing to do";
    EXPECT_EQ(s.RemoveBurnDevice(u'E'), ERR_SDK_ERROR_NOT_ALLOWED) << "the last one stays";
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{1}));

    for (const char16_t unknown : {u'Z', u'#', u'>', u'\0', u':'}) {
        EXPECT_EQ(s.SetBurnDevice(unknown), ERR_SCSI_ERROR_ASPI_06) << int(unknown);
        EXPECT_EQ(s.AddBurnDevice(unknown), ERR_SCSI_ERROR_ASPI_06) << int(unknown);
        EXPECT_EQ(s.RemoveBurnDevice(unknown), ERR_SCSI_ERROR_ASPI_06) << int(unknown);
    }
    EXPECT_EQ(s.SetReadDevice(u'Z'), ERR_SCSI_ERROR_ASPI_06);
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{1}));

    char16_t letter = 0;
    EXPECT_EQ(s.SetReadDevice(u'f'), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.GetReadDevice(letter), ERR_SDK_ERROR_NO);
    EXPECT_EQ(letter, u'F');
    EXPECT_EQ(s.SetReadDevice(u'>'), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.GetReadDeviceIndex(), DeviceSelector::kImageFile);
    EXPECT_EQ(s.GetReadDevice(letter), ERR_SDK_ERROR_NO);
    EXPECT_EQ(letter, u'>');

    EXPECT_EQ(s.Rescan(), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{1})) << "a rescan starts over";
    EXPECT_EQ(s.GetReadDeviceIndex(), 1);
}

TEST(DeviceSelection, TheImageFileDriveIsALetterWhileItIsEnabled) {
    EmulatedPair drives(true);
    DeviceSelector& s = drives.selector;
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(s.GetReadDeviceIndex(), 0);
    EXPECT_EQ(s.SetBurnDevice(u'f'), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(s.RemoveBurnDevice(u'F'), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(s.SetBurnDevice(u'#'), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(s.SetReadDevice(u'#'), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.GetReadDeviceIndex(), 0);
    EXPECT_EQ(s.GetDeviceList(false).front().Utf8String(), "#: Image device");

    EXPECT_EQ(s.EnableImageDevice(false), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(s.GetReadDeviceIndex(), 1);
    EXPECT_EQ(s.FindDevice(u'#'), -1);
    EXPECT_EQ(s.SetBurnDevice(u'#'), ERR_SCSI_ERROR_ASPI_06);
    EXPECT_EQ(s.GetDeviceList(false).front().Left(2).Utf8String(), "E:");

    EXPECT_EQ(s.EnableImageDevice(true), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{0}));
}

TEST(DeviceSelection, WithoutADriverOnlyTheImageFileDriveIsThere) {
    FileImages images;
    DeviceSelector s([] { return DrvLib::DriverRef<DrvLib::Driver>(); });
    s.Init(true, &images);
    EXPECT_EQ(s.SetASPI(ASPI_INTERNAL), ERR_SDK_ERROR_NO);
    std::int32_t value = 0;
    EXPECT_EQ(s.GetASPI(value), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(s.GetSelection(), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(s.SetBurnDevice(u'#'), ERR_SDK_ERROR_NO);
    EXPECT_EQ(s.SetBurnDevice(u'E'), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(s.SetReadDevice(u'E'), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(s.AddBurnDevice(u'#'), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(s.RemoveBurnDevice(u'#'), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(s.GetDeviceList(false).size(), 1u);

    EXPECT_EQ(s.EnableImageDevice(false), ERR_SDK_ERROR_NO);
    EXPECT_TRUE(s.GetSelection().empty());
    EXPECT_EQ(s.GetReadDeviceIndex(), -1);
    EXPECT_EQ(s.DeviceFor(-1), nullptr);
    AutoPtr<MMDevice> device;
    EXPECT_EQ(s.OpenDevice(-1, device), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(s.OpenDevice(-2, device), ERR_SDK_ERROR_NOT_ALLOWED);
    char16_t letter = u'x';
    EXPECT_EQ(s.GetReadDevice(letter), ERR_SDK_ERROR_NO);
    EXPECT_EQ(letter, 0);
    EXPECT_TRUE(images.paths.empty()) << "no image was asked for";
}

// --- The image file ------------------------------------------------------------------------

TEST(DeviceSelection, ImagePathsAreStoredAsTheImageFileDriveOpensThem) {
    struct Case {
        const char* path;
        bool accepted;
        const char* stored;
    };
    const Case cases[] = {
        {"/img/disc.iso", true, "/img/disc.iso"},
        {"/img/disc.cue", true, "/img/disc.bin"},
        {"/img/disc.CUE", true, "/img/disc.bin"},
        {"/img/disc.Cue.cue", true, "/img/disc.Cue.bin"},
        {"/img/disc.cue.iso", true, "/img/disc.cue.iso"},
        {"/img/disc.cuex", true, "/img/disc.cuex"},
        {"/img/disc", false, "/img/disc"},
        {"/img.d/disc", false, "/img.d/disc"},
        {"/img/disc.", true, "/img/disc."},
        {"", true, ""},
    };
    DeviceSelector s([] { return DrvLib::DriverRef<DrvLib::Driver>(); });
    for (const Case& c : cases) {
        EXPECT_EQ(s.SetImageFilePath(KString(c.path)), c.accepted) << c.path;
        EXPECT_EQ(s.GetImageFilePath().Utf8String(), c.stored) << c.path;
    }
}

TEST(DeviceSelection, TheImageFileOpensAnIsoAndABinBesideItsSheet) {
    EmulatedPair drives;
    DeviceSelector& s = drives.selector;
    const auto external = testsupport::SharedFixtures() / "external";
    ASSERT_EQ(s.SetReadDevice(u'>'), ERR_SDK_ERROR_NO);

    ASSERT_TRUE(s.SetImageFilePath(KString((external / "copying.iso").c_str())));
    AutoPtr<MMDevice> device;
    ASSERT_EQ(s.OpenDevice(-2, device), ERR_SDK_ERROR_NO);
    std::uint32_t lastLba = 0, blockLength = 0;
    ASSERT_TRUE(device->ReadCapacity(&lastLba, &blockLength));
    EXPECT_EQ(lastLba + 1, 131072u / 2048);
    EXPECT_EQ(ShortName(device), "#:");

    ASSERT_TRUE(s.SetImageFilePath(KString((external / "p1.cue").c_str())));
    EXPECT_EQ(s.GetImageFilePath().Utf8String(), (external / "p1.bin").string());
    ASSERT_EQ(s.OpenDevice(-2, device), ERR_SDK_ERROR_NO);
    const auto* image = dynamic_cast<const DrvLib::VDImageDevice*>(device.Get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetTrackTable().tracks.size(), 2u) << "the sheet's two audio tracks";
    EXPECT_EQ(drives.images.paths.back(), (external / "p1.bin").string());

    // A file that is there but is no image: its code reaches the caller.
    testsupport::TempDir dir;
    std::ofstream(dir / "notes.txt") << "not an image";
    ASSERT_TRUE(s.SetImageFilePath(KString((dir / "notes.txt").c_str())));
    EXPECT_EQ(s.OpenDevice(-2, device), ERR_SDK_ERROR_INVALID_FILE_FORMAT);
    EXPECT_EQ(device, nullptr);
    // A file that is not there: no device.
    ASSERT_TRUE(s.SetImageFilePath(KString((dir / "missing.iso").c_str())));
    EXPECT_EQ(s.OpenDevice(-2, device), ERR_SDK_ERROR_NOT_ALLOWED);
}

// --- Device indexes ------------------------------------------------------------------------

TEST(DeviceSelection, DeviceIndexesResolveToTheirDevicesOrToCodes) {
    EmulatedPair drives;
    DeviceSelector& s = drives.selector;
    ASSERT_EQ(s.SetBurnDevice(u'E'), ERR_SDK_ERROR_NO);
    ASSERT_EQ(s.AddBurnDevice(u'F'), ERR_SDK_ERROR_NO);
    ASSERT_EQ(s.SetReadDevice(u'F'), ERR_SDK_ERROR_NO);

    struct Case {
        std::int32_t index;
        EErrorCode checked;
        EErrorCode unchecked;
        const char* device;
    };
    const Case cases[] = {
        {-1, ERR_SDK_ERROR_NO, ERR_SDK_ERROR_NO, "E:\tF:"},
        {-2, ERR_SDK_ERROR_NO, ERR_SDK_ERROR_NO, "F:"},
        {0, ERR_SDK_ERROR_NO, ERR_SDK_ERROR_NO, "E:"},
        {1, ERR_SDK_ERROR_NO, ERR_SDK_ERROR_NO, "F:"},
        {2, ERR_SDK_ERROR_BAD_REQUEST, ERR_SDK_ERROR_NOT_ALLOWED, "(none)"},
        {-3, ERR_SDK_ERROR_BAD_REQUEST, ERR_SDK_ERROR_NOT_ALLOWED, "(none)"},
        {INT_MAX, ERR_SDK_ERROR_BAD_REQUEST, ERR_SDK_ERROR_NOT_ALLOWED, "(none)"},
        {INT_MIN, ERR_SDK_ERROR_BAD_REQUEST, ERR_SDK_ERROR_NOT_ALLOWED, "(none)"},
    };
    for (const Case& c : cases) {
        AutoPtr<MMDevice> device;
        EXPECT_EQ(s.OpenDevice(c.index, device), c.checked) << c.index;
        EXPECT_EQ(ShortName(device), c.device) << c.index;
        EXPECT_EQ(s.OpenDevice(c.index, device, DeviceSelector::IndexCheck::Unchecked), c.unchecked)
            << c.index;
        EXPECT_EQ(s.IsValidDeviceIndex(c.index), c.checked == ERR_SDK_ERROR_NO) << c.index;
    }

    // n follows the selection.
    ASSERT_EQ(s.RemoveBurnDevice(u'E'), ERR_SDK_ERROR_NO);
    AutoPtr<MMDevice> device;
    EXPECT_EQ(s.OpenDevice(1, device), ERR_SDK_ERROR_BAD_REQUEST);
    EXPECT_EQ(s.OpenDevice(0, device), ERR_SDK_ERROR_NO);
    EXPECT_EQ(ShortName(device), "F:");
    EXPECT_EQ(s.OpenDevice(-1, device), ERR_SDK_ERROR_NO);
    EXPECT_EQ(ShortName(device), "F:") << "one selected device is itself";
}

// --- The ready test ------------------------------------------------------------------------

TEST(DeviceSelection, TheReadyTestGives23AndKeepsTheFailingDrivesShortName) {
    EmulatedPair drives(false, "not-ready 2 on 00");
    DeviceSelector& s = drives.selector;
    AutoPtr<MMDevice> e;
    ASSERT_EQ(s.OpenDevice(-1, e), ERR_SDK_ERROR_NO);

    NewSDK::ErrorDeviceName name;
    EXPECT_EQ(NewSDK::TestDeviceReady(*e, &name), ERR_SCSI_ERROR_DISK_31);
    EXPECT_EQ(name.Get().Utf8String(), "E:");
    EXPECT_EQ(DrvLib::SenseCode::FromSenseData(e->GetLastSense()),
              (DrvLib::SenseCode{0x02, 0x04, 0x01}));

    char16_t buffer[8] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(name.Take(buffer, 8), ERR_SDK_ERROR_NO);
    EXPECT_EQ(std::u16string(buffer), u"E:");
    EXPECT_EQ(name.Take(buffer, 8), ERR_SDK_ERROR_NO);
    EXPECT_EQ(std::u16string(buffer), u"") << "taken once";

    EXPECT_EQ(NewSDK::TestDeviceReady(*e), ERR_SCSI_ERROR_DISK_31) << "the second fault";
    EXPECT_TRUE(name.Get().IsEmpty()) << "nothing kept without a name to keep it in";
    EXPECT_EQ(NewSDK::TestDeviceReady(*e, &name), ERR_SDK_ERROR_NO);
    EXPECT_TRUE(name.Get().IsEmpty()) << "a ready drive leaves no name";

    // F: has no disc.
    ASSERT_EQ(s.SetBurnDevice(u'F'), ERR_SDK_ERROR_NO);
    AutoPtr<MMDevice> f;
    ASSERT_EQ(s.OpenDevice(0, f), ERR_SDK_ERROR_NO);
    EXPECT_EQ(NewSDK::TestDeviceReady(*f, &name), ERR_SCSI_ERROR_DISK_31);
    EXPECT_EQ(name.Get().Utf8String(), "F:");
}

TEST(DeviceSelection, TheErrorDeviceNameIsCutToTheCallersBuffer) {
    fake::Device drive(fake::Record("TESSARY", "FAKE RW", "G:"));
    drive.handler = [](const fake::Command&) { return fake::Reply::Fail(fake::kNotReady); };
    NewSDK::ErrorDeviceName name;
    ASSERT_EQ(NewSDK::TestDeviceReady(drive, &name), ERR_SCSI_ERROR_DISK_31);
    ASSERT_EQ(drive.commands.size(), 1u);
    EXPECT_EQ(drive.commands[0].Hex(), "000000000000");
    EXPECT_EQ(drive.commands[0].timeoutMs, 5000u);

    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(name.Take(nullptr, 4), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(name.Take(buffer, 0), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(name.Take(buffer, -1), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(buffer[0], u'x') << "nothing written";
    EXPECT_EQ(name.Take(buffer, 2), ERR_SDK_ERROR_NO);
    EXPECT_EQ(std::u16string(buffer), u"G");
    EXPECT_EQ(buffer[2], u'x');
    EXPECT_TRUE(name.Get().IsEmpty());

    NewSDK::TestDeviceReady(drive, &name);
    EXPECT_EQ(name.Take(buffer, 1), ERR_SDK_ERROR_NO);
    EXPECT_EQ(buffer[0], u'\0');
}

// --- The device list and the log -------------------------------------------------------------

TEST(DeviceSelection, TheDeviceListNamesEachDriveWithItsAddressAndIdentity) {
    EmulatedPair drives(true);
    const std::vector<std::string> expected = {
        "#: Image device",
        "E:  [0;0;0] TESSARY  EMULATED RW      1.00",
        "F:  [0;1;0] TESSARY  EMULATED READER  1.00",
    };
    for (const bool burnersOnly : {false, true}) {
        std::vector<std::string> lines;
        for (const KString& line : drives.selector.GetDeviceList(burnersOnly)) {
            lines.push_back(line.Utf8String());
        }
        EXPECT_EQ(lines, expected) << "emulated drives all write CDs";
    }
}

TEST(DeviceSelection, BurnersOnlyLeavesOutReadersAndAQueryThatFailsLeavesOutTheDrive) {
    std::vector<std::string> log;
    DeviceSelector s(Crafted({{'D', Kind::Reader},
                              {'E', Kind::Burner},
                              {'F', Kind::CapabilitiesFail},
                              {'G', Kind::CannotOpen}},
                             log));
    s.SetASPI(ASPI_INTERNAL);
    std::int32_t value = 0;
    EXPECT_EQ(s.GetASPI(value), ERR_SDK_ERROR_NO);
    EXPECT_EQ(value, 7);

    const auto list = [&s](bool burnersOnly) {
        std::vector<std::string> lines;
        for (const KString& line : s.GetDeviceList(burnersOnly)) {
            lines.push_back(line.Utf8String());
        }
        return lines;
    };
    EXPECT_EQ(list(false), (std::vector<std::string>{"D:  [2;0;1] TESSARY FAKE READER 1.00",
                                                     "E:  [2;1;1] TESSARY FAKE RW 1.00"}));
    EXPECT_EQ(list(true), (std::vector<std::string>{"E:  [2;1;1] TESSARY FAKE RW 1.00"}));
    EXPECT_EQ(s.SetBurnDevice(u'g'), ERR_SDK_ERROR_NO) << "a listed drive, even when it won't open";
    AutoPtr<MMDevice> device;
    EXPECT_EQ(s.OpenDevice(-1, device), ERR_SDK_ERROR_NOT_ALLOWED);
}

TEST(DeviceSelection, ARescanLogsTheDrivesFound) {
    EmulatedPair drives;
    fake::ClearLog();
    drives.selector.Rescan();
    EXPECT_EQ(fake::LogLines(), (std::vector<std::string>{
                                    "Devices found: 2",
                                    "\tE: [0:0:0] TESSARY  EMULATED RW      1.00",
                                    "\tF: [0:1:0] TESSARY  EMULATED READER  1.00",
                                }));

    fake::ClearLog();
    drives.selector.AddBurnDevice(u'F');
    drives.selector.LogSelection();
    EXPECT_EQ(fake::LogLines(), (std::vector<std::string>{
                                    "Currently selected device(s):",
                                    "\tE: [0:0:0] TESSARY  EMULATED RW      1.00",
                                    "\tF: [0:1:0] TESSARY  EMULATED READER  1.00",
                                }));

    DeviceSelector none([] { return DrvLib::DriverRef<DrvLib::Driver>(); });
    fake::ClearLog();
    none.SetASPI(ASPI_INTERNAL);
    none.LogSelection();
    EXPECT_EQ(fake::LogLines(), (std::vector<std::string>{"No current device is selected"}))
        << "a rescan without a driver logs nothing";
}

// --- Media-change notification -----------------------------------------------------------------

TEST(DeviceSelection, MediaChangeNotificationIsOffOnSelectedDrivesOnly) {
    std::vector<std::string> log;
    {
        FileImages images;
        DeviceSelector s(Crafted({{'D', Kind::Burner}, {'E', Kind::Burner}}, log));
        s.Init(false, &images);
        s.SetASPI(ASPI_INTERNAL);
        EXPECT_TRUE(log.empty());

        s.SetMediaChangeNotificationDisabled(true);
        s.SetMediaChangeNotificationDisabled(true);
        EXPECT_EQ(log, (std::vector<std::string>{"D-"})) << "only a change asks the drives";
        s.AddBurnDevice(u'E');
        s.RemoveBurnDevice(u'D');
        s.SetBurnDevice(u'D');
        EXPECT_EQ(log, (std::vector<std::string>{"D-", "E-", "D+", "E+", "D-"}));
        log.clear();
        s.Rescan();
        EXPECT_EQ(log, (std::vector<std::string>{"D+", "D-"})) << "cleared, then the new selection";
        log.clear();
        s.SetMediaChangeNotificationDisabled(false);
        s.AddBurnDevice(u'E');
        EXPECT_EQ(log, (std::vector<std::string>{"D+"}));
        s.SetMediaChangeNotificationDisabled(true);
        log.clear();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"D+", "E+"})) << "given back at the end";
}

} // namespace
