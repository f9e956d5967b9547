// Which drives exist, which of them the client chose, and the device object for an engine
// call's device index.
#pragma once

#include "api/IImageDeviceFactory.h"
#include "drives/Driver.h"
#include "drives/MMDevice.h"
#include "foundation/AutoPtr.h"
#include "foundation/EErrorCode.h"
#include "foundation/KCriticalSection.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace NewSDK {

// Clients name drives by letter: a drive's letter, '#' for the image-file drive (while it is
// enabled) and '>' (read device only) for the image file of SetImageFilePath.
//
// Selection indexes: 0 the image-file drive, i + 1 the driver's device i, -2 the image file,
// -1 none (read device only). Both the image-file drive and the image file open the stored
// image path.
//
// No lock of its own: callers hold the engine lock. The image path alone may be set and read
// without it (the engine's SetImageFilePath and GetImageFilePath take no lock), so it has a
// lock of its own.
class DeviceSelector : NonCopyableMix {
public:
    // Makes the driver of the system's drives; an empty holder when it cannot.
    using DriverFactory = std::function<DrvLib::DriverRef<DrvLib::Driver>()>;

    static constexpr std::int32_t kImageDevice = 0;
    static constexpr std::int32_t kImageFile = -2;
    static constexpr std::int32_t kNoDevice = -1;
    // Device indexes of engine calls besides 0 to n - 1.
    static constexpr std::int32_t kSelectedBurnDevice = -1;
    static constexpr std::int32_t kSelectedReadDevice = -2;

    // The default factory makes the SCSI pass-through driver (CreateSPTIDriver).
    explicit DeviceSelector(DriverFactory passThrough = DriverFactory());
    // Clears the selection (re-enabling media-change notification when it was disabled) and
    // releases the driver.
    ~DeviceSelector();

    // At engine initialisation: stores both and clears the selection; with the image-file
    // drive enabled it is the only selected burn device and the read device.
    void Init(bool enableImageDevice, IImageDeviceFactory* factory);

    // Drops selection, read device and driver, makes the driver for the access kind and
    // rescans. Every kind ends with the pass-through driver, the only one there is. 0.
    EErrorCode SetASPI(std::int32_t kind);
    // 1 without a driver, else 0 with the driver's own value.
    EErrorCode GetASPI(std::int32_t& value) const;
    // Stores the switch and rescans. 0.
    EErrorCode EnableImageDevice(bool on);
    bool IsImageDeviceEnabled() const { return imageDeviceEnabled_; }
    // The driver enumerates again; the selection becomes the image-file drive when it is
    // enabled, else the first drive, else nothing (the read device likewise). Logs the drives.
    // 0.
    EErrorCode Rescan();

    // The selection index of a letter (case ignored), or -1.
    std::int32_t FindDevice(char16_t letter) const;
    // An unknown letter gives 6 with a driver and 1 without.
    EErrorCode SetBurnDevice(char16_t letter);
    // 1 without a driver, 6 for an unknown letter; a device already selected stays where it is.
    EErrorCode AddBurnDevice(char16_t letter);
    // 1 without a driver, 6 for an unknown letter, 1 when it is the only selected device (it
    // stays selected); 0 also when it was not selected.
    EErrorCode RemoveBurnDevice(char16_t letter);
    // '>' names the image file; an unknown letter gives 6 with a driver and 1 without.
    EErrorCode SetReadDevice(char16_t letter);
    // 0 for none, '>' for the image file, else the letter of a device made for the read
    // device (0 when none can be made). 0, or the KException of a failing image file.
    EErrorCode GetReadDevice(char16_t& letter);

    // Stores the path; a path whose file name ends in ".cue" (any case) is stored with ".bin",
    // the file the image-file drive opens (it finds the sheet beside it). False, with the path
    // stored, when a path that is not empty has no extension.
    bool SetImageFilePath(const KString& path);
    KString GetImageFilePath() const;

    // One line per device the client can choose: "#: Image device" first when it is enabled,
    // then "E:  [a;t;l] vendor product revision" for each drive that opens and answers its
    // capabilities; with burnersOnly, only drives that write some medium.
    std::vector<KString> GetDeviceList(bool burnersOnly);

    // A new device for a selection index, owned by the caller; null when it cannot be made.
    // 0 and -2 give the image-file drive of the stored path, which may throw its KException.
    AutoPtr<DrvLib::MMDevice> CreateDevice(std::int32_t index);
    // Null when nothing is selected; with several selected devices one MultiDevice over all
    // of them (null when any of them cannot be made).
    AutoPtr<DrvLib::MMDevice> CurrentBurnDevice();
    AutoPtr<DrvLib::MMDevice> CurrentReadDevice();
    // An engine call's device index: -1 the burn device, -2 the read device, 0 to n - 1 the
    // n-th selected burn device; null for any other index.
    AutoPtr<DrvLib::MMDevice> DeviceFor(std::int32_t deviceIndex);

    // How OpenDevice treats an index outside -2 to n - 1.
    enum class IndexCheck : std::uint8_t { Checked, Unchecked };
    // The device of an engine call: 3 for an index outside -2 to n - 1 (Checked; Unchecked
    // gives 1 as for any index without a device), 1 when there is no device, a failing image
    // file's KException code; 0 with the device, owned by the caller.
    EErrorCode OpenDevice(std::int32_t deviceIndex, AutoPtr<DrvLib::MMDevice>& device,
                          IndexCheck check = IndexCheck::Checked);
    bool IsValidDeviceIndex(std::int32_t deviceIndex) const;

    std::int32_t GetSelectedCount() const { return static_cast<std::int32_t>(selection_.size()); }
    const std::vector<std::int32_t>& GetSelection() const { return selection_; }
    std::int32_t GetReadDeviceIndex() const { return readDevice_; }

    // While set, selected devices have their media-change notification disabled; changing it
    // asks every selected device.
    void SetMediaChangeNotificationDisabled(bool on);
    bool IsMediaChangeNotificationDisabled() const { return mcnDisabled_; }

    // "Currently selected device(s):" with one line per selected device, or "No current device
    // is selected", in the engine log.
    void LogSelection() const;

private:
    bool HasDriver() const { return static_cast<bool>(driver_); }
    // The code of an unknown letter.
    EErrorCode UnknownLetter() const;
    // The record of a driver device's selection index.
    DrvLib::DeviceRecord RecordOf(std::int32_t index) const;
    void Select(std::int32_t index);
    void Deselect(std::int32_t index);
    void ClearSelection();
    // Media-change notification of a selected device; image devices have none.
    void NotifyMediaChange(std::int32_t index, bool enable);
    void LogDevices() const;

    DriverFactory makeDriver_;
    IImageDeviceFactory* imageFactory_ = nullptr;
    bool imageDeviceEnabled_ = false;
    KLockedValue<KString> imagePath_;
    DrvLib::DriverRef<DrvLib::Driver> driver_;
    std::vector<std::int32_t> selection_;
    bool mcnDisabled_ = false;
    std::int32_t readDevice_ = kNoDevice;
};

} // namespace NewSDK
