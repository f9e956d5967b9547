// The stub's device, medium, session, job, speed and tag exports: each records its call with its
// arguments, answers the result the test set and fills its out arguments from values, records,
// devices, directories and speed lists the test gave.
#include "StubEngine.h"
#include "StubEngineInternal.h"

#include "api/TessaryApi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Calls {
    std::map<std::string, double> values;
    std::map<std::string, std::vector<std::uint8_t>> records;
    std::map<std::string, std::vector<std::uint8_t>> received;
    std::vector<std::u16string> devices;
    std::vector<std::pair<std::u16string, std::vector<tagFileEntry>>> directories;
    std::map<std::string, std::vector<std::int32_t>> speeds;
};

std::mutex lock;
Calls calls;

// An opened session's handle; directory handles are their directory's position plus one.
void* const kSession = reinterpret_cast<void*>(std::uintptr_t{0x5E55});

template <typename T>
std::string Arg(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_pointer_v<T>) {
        return value == nullptr ? "null" : "ptr";
    } else {
        return std::to_string(value);
    }
}
template <typename First, typename... Rest>
std::string Args(const First& first, const Rest&... rest) {
    std::string text = Arg(first);
    ((text += "," + Arg(rest)), ...);
    return text;
}

std::string Narrow(const char16_t* text) {
    return StubEngineNarrow(text);
}

double Value(const std::string& name, const std::string& arguments) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = calls.values.find(name + ":" + arguments);
    if (found == calls.values.end()) {
        found = calls.values.find(name);
    }
    return found == calls.values.end() ? 0.0 : found->second;
}

// Records the call; on success sets *out from the value the test gave.
template <typename T>
EErrorCode CallWithValue(const char* name, const std::string& arguments, T* out) {
    const EErrorCode result = StubEngineCall(name, arguments);
    if (out != nullptr && result == 0) {
        *out = static_cast<T>(Value(name, arguments));
    }
    return result;
}

// Records the call; on success copies the record the test gave into *out.
template <typename Record>
EErrorCode CallWithRecord(const char* name, const std::string& arguments, Record* out) {
    const EErrorCode result = StubEngineCall(name, arguments);
    std::lock_guard<std::mutex> guard(lock);
    const auto found = calls.records.find(name);
    if (out != nullptr && result == 0 && found != calls.records.end()) {
        std::memcpy(out, found->second.data(), std::min(sizeof(Record), found->second.size()));
    }
    return result;
}

// Keeps a copy of a block passed by value.
template <typename Block>
void Receive(const char* name, const Block& block) {
    std::lock_guard<std::mutex> guard(lock);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&block);
    calls.received[name].assign(bytes, bytes + sizeof(Block));
}

// The length protocol of the tag texts: the text and its zero must fit.
EErrorCode PutText(const std::string& text, char16_t* buffer, std::int32_t* length) {
    const auto size = static_cast<std::int32_t>(text.size());
    if (buffer == nullptr || *length < size + 1) {
        *length = size + 1;
        return ERR_SDK_ERROR_MORE_SPACE_NEEDED;
    }
    for (std::int32_t i = 0; i < size; ++i) {
        buffer[i] = static_cast<char16_t>(text[static_cast<std::size_t>(i)]);
    }
    buffer[size] = 0;
    *length = size;
    return ERR_SDK_ERROR_NO;
}

EErrorCode Speeds(const char* name, std::int32_t device, TSSpeed* list, std::int32_t* count) {
    const EErrorCode result = StubEngineCall(name, Args(device, *count));
    if (result != 0) {
        return result;
    }
    std::lock_guard<std::mutex> guard(lock);
    const std::vector<std::int32_t>& speeds = calls.speeds[name];
    const auto room = static_cast<std::size_t>(std::max(*count, 0));
    const std::size_t written = std::min(room, speeds.size());
    for (std::size_t i = 0; i < written && list != nullptr; ++i) {
        list[i].Speed = static_cast<float>(speeds[i]) / 176.4F;
        list[i].SpeedInKBPerSec = speeds[i];
    }
    *count = static_cast<std::int32_t>(written);
    return written < speeds.size() ? ERR_SDK_ERROR_MORE_SPACE_NEEDED : ERR_SDK_ERROR_NO;
}

} // namespace

void StubEngineResetCalls() {
    std::lock_guard<std::mutex> guard(lock);
    calls = Calls();
}

extern "C" {

void StubEngine_SetValue(const char* name, double value) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    calls.values[name] = value;
}

void StubEngine_SetRecord(const char* name, const void* bytes, std::int32_t size) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    calls.records[name].assign(begin, begin + size);
}

std::int32_t StubEngine_Record(const char* name, void* bytes, std::int32_t size) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = calls.received.find(name);
    if (found == calls.received.end()) {
        return 0;
    }
    std::memcpy(bytes, found->second.data(),
                std::min(static_cast<std::size_t>(size), found->second.size()));
    return static_cast<std::int32_t>(found->second.size());
}

void StubEngine_SetDevices(const char16_t* entries) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    calls.devices.clear();
    std::u16string all(entries);
    for (std::size_t start = 0; start <= all.size();) {
        const std::size_t end = std::min(all.find(u'\n', start), all.size());
        if (end > start) {
            calls.devices.push_back(all.substr(start, end - start));
        }
        start = end + 1;
    }
}

void StubEngine_AddDirectoryEntry(const char16_t* directory, const void* entry) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    tagFileEntry record;
    std::memcpy(&record, entry, sizeof record);
    for (auto& [path, entries] : calls.directories) {
        if (path == directory) {
            entries.push_back(record);
            return;
        }
    }
    calls.directories.emplace_back(directory, std::vector<tagFileEntry>{record});
}

void StubEngine_SetSpeeds(const char* name, const std::int32_t* speeds,
                          std::int32_t count) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    calls.speeds[name].assign(speeds, speeds + count);
}

// --- Devices.

EErrorCode RescanDevices() noexcept {
    return StubEngineCall("RescanDevices");
}

EErrorCode GetDevices(char16_t* devices, std::int32_t* count, TessaryBool burnersOnly) noexcept {
    const EErrorCode result = StubEngineCall("GetDevices", Args(burnersOnly));
    if (result != 0) {
        return result;
    }
    std::lock_guard<std::mutex> guard(lock);
    for (std::size_t i = 0; i < calls.devices.size(); ++i) {
        calls.devices[i].copy(devices + i * kDeviceEntryUnits, kDeviceEntryUnits - 1);
    }
    *count = static_cast<std::int32_t>(calls.devices.size());
    return result;
}

EErrorCode AddBurnDevice(TessaryLetter letter) noexcept {
    return StubEngineCall("AddBurnDevice", std::string(1, static_cast<char>(letter)));
}

EErrorCode RemoveBurnDevice(TessaryLetter letter) noexcept {
    return StubEngineCall("RemoveBurnDevice", std::string(1, static_cast<char>(letter)));
}

// "VENDOR" blank-padded, as drives answer.
EErrorCode GetDeviceInformation(std::int32_t device, char16_t* vendor, char16_t* product,
                                char16_t* revision) noexcept {
    const EErrorCode result = StubEngineCall("GetDeviceInformation", Args(device));
    if (result == 0) {
        std::u16string(u" VENDOR ").copy(vendor, kVendorUnits - 1);
        std::u16string(u"PRODUCT   ").copy(product, kProductUnits - 1);
        std::u16string(u"1.0 ").copy(revision, kRevisionUnits);
    }
    return result;
}

EErrorCode GetDeviceInformationEx(std::int32_t device,
                                  tagExtendedDeviceInformation* info) noexcept {
    return CallWithRecord("GetDeviceInformationEx", Args(device), info);
}

EErrorCode GetDeviceCapabilitiesHandle(std::int32_t device, std::int32_t* handle) noexcept {
    return CallWithValue("GetDeviceCapabilitiesHandle", Args(device), handle);
}

EErrorCode ReleaseDeviceCapabilities(std::int32_t handle) noexcept {
    return StubEngineCall("ReleaseDeviceCapabilities", Args(handle));
}

EErrorCode AnalyseDeviceCapability(std::int32_t handle, std::uint32_t low, std::uint32_t high,
                                   std::uint8_t* has) noexcept {
    return CallWithValue("AnalyseDeviceCapability", Args(handle, low, high), has);
}

EErrorCode EjectDevice(std::int32_t device) noexcept {
    return StubEngineCall("EjectDevice", Args(device));
}
EErrorCode CloseDevice(std::int32_t device) noexcept {
    return StubEngineCall("CloseDevice", Args(device));
}
EErrorCode LockMedium(std::int32_t device, TessaryBool lockIt) noexcept {
    return StubEngineCall("LockMedium", Args(device, lockIt));
}
EErrorCode SetRegionalCode(std::int32_t device, std::int32_t region) noexcept {
    return StubEngineCall("SetRegionalCode", Args(device, region));
}

// --- Medium, sessions, tracks.

EErrorCode GetMediumInformation(std::int32_t device, tagMediumInformation* info) noexcept {
    return CallWithRecord("GetMediumInformation", Args(device), info);
}

EErrorCode GetSessionInformation(std::int32_t device, std::int32_t session,
                                 tagSessionInformation* info) noexcept {
    return CallWithRecord("GetSessionInformation", Args(device, session), info);
}

EErrorCode GetTrackInformation(std::int32_t device, std::int32_t track,
                               tagTrackInformation* info) noexcept {
    return CallWithRecord("GetTrackInformation", Args(device, track), info);
}

EErrorCode GetTrackFormatEx(std::int32_t device, std::int32_t track,
                            std::uint8_t* format) noexcept {
    return CallWithValue("GetTrackFormatEx", Args(device, track), format);
}

EErrorCode OpenDiskSession(std::int32_t device, std::int32_t session, TessaryHandle* handle,
                           std::uint32_t fileSystems) noexcept {
    const EErrorCode result = StubEngineCall("OpenDiskSession", Args(device, session, fileSystems));
    *handle = result == 0 ? kSession : nullptr;
    return result;
}

EErrorCode CloseDiskSession(TessaryHandle session) noexcept {
    return StubEngineCall("CloseDiskSession", Args(session));
}

EErrorCode OpenDirectory(TessaryHandle session, const char16_t* path,
                         TessaryHandle* directory) noexcept {
    EErrorCode result = StubEngineCall("OpenDirectory", Args(session, Narrow(path)));
    *directory = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (result == 0 && session != kSession) {
        result = ERR_SCSI_ERROR_PARAM_10;
    }
    for (std::size_t i = 0; result == 0 && i < calls.directories.size(); ++i) {
        if (calls.directories[i].first == path) {
            *directory = reinterpret_cast<void*>(i + 1);
        }
    }
    return result == 0 && *directory == nullptr ? ERR_SCSI_ERROR_PARAM_10 : result;
}

EErrorCode GetNumberOfFiles(TessaryHandle directory, std::int32_t* count) noexcept {
    const EErrorCode result = StubEngineCall("GetNumberOfFiles");
    std::lock_guard<std::mutex> guard(lock);
    const auto i = reinterpret_cast<std::uintptr_t>(directory) - 1;
    *count = static_cast<std::int32_t>(calls.directories.at(i).second.size());
    return result;
}

EErrorCode ReadDirectory(TessaryHandle directory, std::int32_t entry, tagFileEntry* info) noexcept {
    const EErrorCode result = StubEngineCall("ReadDirectory", Args(entry));
    std::lock_guard<std::mutex> guard(lock);
    const auto i = reinterpret_cast<std::uintptr_t>(directory) - 1;
    *info = calls.directories.at(i).second.at(static_cast<std::size_t>(entry));
    return result;
}

EErrorCode ReadFileContents(TessaryHandle session, const char16_t* path, std::uint32_t offsetLow,
                            std::int32_t offsetHigh, void* buffer, std::int32_t size,
                            std::int32_t* read) noexcept {
    const EErrorCode result = StubEngineCall(
        "ReadFileContents", Args(session, Narrow(path), offsetLow, offsetHigh, buffer, size));
    *read = result == 0 ? size : 0;
    return result;
}

EErrorCode GetUDFVolumeInformation(TessaryHandle session, tagUDFVolumeInfo* info) noexcept {
    return CallWithRecord("GetUDFVolumeInformation", Args(session), info);
}
EErrorCode GetISOVolumeInformation(TessaryHandle session, tagISOVolumeInfo* info) noexcept {
    return CallWithRecord("GetISOVolumeInformation", Args(session), info);
}
EErrorCode GetBootVolumeInformation(TessaryHandle session, tagBootVolumeInfo* info) noexcept {
    return CallWithRecord("GetBootVolumeInformation", Args(session), info);
}

// --- Project content and jobs.

EErrorCode AddFile(tagFileAdd file) noexcept {
    Receive("AddFile", file);
    return StubEngineCall("AddFile",
                          Args(Narrow(file.SourceFilePath), Narrow(file.DestinationPath),
                               Narrow(file.FileName), int{file.VideoFile}, int{file.SavePath}));
}

EErrorCode AddDir(tagDirAdd dir) noexcept {
    Receive("AddDir", dir);
    return StubEngineCall("AddDir", Args(Narrow(dir.SourceDirPath), Narrow(dir.DestinationPath),
                                         Narrow(dir.FileSpecification), int{dir.FileAttributes},
                                         int{dir.Recursive}, int{dir.SavePath}));
}

EErrorCode BurnISO(const char16_t* image, tagOptions options) noexcept {
    Receive("BurnISO", options);
    return StubEngineCall("BurnISO", Narrow(image));
}

EErrorCode SetImageFilePath(const char16_t* path) noexcept {
    return StubEngineCall("SetImageFilePath", Narrow(path));
}
EErrorCode ClearAll() noexcept {
    return StubEngineCall("ClearAll");
}
EErrorCode Prepare() noexcept {
    return StubEngineCall("Prepare");
}
EErrorCode Burn() noexcept {
    return StubEngineCall("Burn");
}
EErrorCode Abort() noexcept {
    return StubEngineCall("Abort");
}

EErrorCode Erase(TessaryBool fast, TessaryBool eject) noexcept {
    return StubEngineCall("Erase", Args(fast, eject));
}

EErrorCode CreateImage(tagCreateImageParams params, EImageTask task) noexcept {
    Receive("CreateImage", params);
    return StubEngineCall("CreateImage", Args(static_cast<int>(task)));
}

EErrorCode SaveTrackToFile(std::int32_t device, std::int32_t track, const char16_t* path,
                           ESaveTrackFileFormat format) noexcept {
    return StubEngineCall("SaveTrackToFile",
                          Args(device, track, Narrow(path), static_cast<int>(format)));
}

EErrorCode ImportFile(TessaryHandle session, const char16_t* source,
                      const char16_t* destination) noexcept {
    return StubEngineCall("ImportFile", Args(session, Narrow(source), Narrow(destination)));
}

EErrorCode VerifyFile(TessaryHandle session, const char16_t* path) noexcept {
    return StubEngineCall("VerifyFile", Args(session, Narrow(path)));
}

EErrorCode ReadSectors(std::int32_t device, std::int32_t first, std::int32_t count,
                       EImageFormat format, void* buffer, std::int32_t size) noexcept {
    return StubEngineCall("ReadSectors",
                          Args(device, first, count, static_cast<int>(format), buffer, size));
}

// --- Speeds.

EErrorCode GetMaxReadSpeed(std::int32_t device, std::int32_t* speed) noexcept {
    return CallWithValue("GetMaxReadSpeed", Args(device), speed);
}
EErrorCode GetMaxBurnSpeed(std::int32_t device, std::int32_t* speed) noexcept {
    return CallWithValue("GetMaxBurnSpeed", Args(device), speed);
}
EErrorCode GetPossibleReadSpeeds(std::int32_t device, TSSpeed* speeds,
                                 std::int32_t* count) noexcept {
    return Speeds("GetPossibleReadSpeeds", device, speeds, count);
}
EErrorCode GetPossibleBurnSpeeds(std::int32_t device, TSSpeed* speeds,
                                 std::int32_t* count) noexcept {
    return Speeds("GetPossibleBurnSpeeds", device, speeds, count);
}
EErrorCode ConvertSpeedFromKBPerSec(std::int32_t kbPerSec, float* speed) noexcept {
    return CallWithValue("ConvertSpeedFromKBPerSec", Args(kbPerSec), speed);
}

// --- Video projects and disc tags.

std::int32_t GetMpegCount() noexcept {
    std::int32_t count = 0;
    (void)CallWithValue("GetMpegCount", {}, &count);
    return count;
}

EErrorCode EraseMpegByIndex(std::int32_t mpeg) noexcept {
    return StubEngineCall("EraseMpegByIndex", Args(mpeg));
}

// Texts "disc <item>" and "track <track>.<item>".
EErrorCode ReadCDText(std::int32_t device, TessaryHandle* cdText) noexcept {
    const EErrorCode result = StubEngineCall("ReadCDText", Args(device));
    *cdText = result == 0 ? kSession : nullptr;
    return result;
}
EErrorCode CloseCDTextHandle(TessaryHandle cdText) noexcept {
    return StubEngineCall("CloseCDTextHandle", Args(cdText));
}
EErrorCode GetCDTextDiskTagString(TessaryHandle, std::int32_t item, char16_t* text,
                                  std::int32_t* length) noexcept {
    const EErrorCode result = StubEngineCall("GetCDTextDiskTagString", Args(item, *length));
    return result != 0 ? result : PutText("disc " + std::to_string(item), text, length);
}
EErrorCode GetCDTextTrackTagString(TessaryHandle, std::int32_t track, std::int32_t item,
                                   char16_t* text, std::int32_t* length) noexcept {
    const EErrorCode result = StubEngineCall("GetCDTextTrackTagString", Args(track, item, *length));
    return result != 0 ? result
                       : PutText("track " + std::to_string(track) + "." + std::to_string(item),
                                 text, length);
}

// Network tags: handle 5; numbers item * 10 + track, texts "disc <item>", "track <t>.<item>".
EErrorCode TagsFromNetworkDialog(std::int32_t device, std::int32_t* tags) noexcept {
    const EErrorCode result = StubEngineCall("TagsFromNetworkDialog", Args(device));
    *tags = result == 0 ? 5 : -1;
    return result;
}
EErrorCode CloseNetworkTagsHandle(std::int32_t tags) noexcept {
    return StubEngineCall("CloseNetworkTagsHandle", Args(tags));
}
EErrorCode GetNetworkDiskTagInt(std::int32_t, std::int32_t item, std::int32_t* value) noexcept {
    const EErrorCode result = StubEngineCall("GetNetworkDiskTagInt", Args(item));
    *value = item * 10;
    return result;
}
EErrorCode GetNetworkTrackTagInt(std::int32_t, std::int32_t track, std::int32_t item,
                                 std::int32_t* value) noexcept {
    const EErrorCode result = StubEngineCall("GetNetworkTrackTagInt", Args(track, item));
    *value = item * 10 + track;
    return result;
}
EErrorCode GetNetworkDiskTagString(std::int32_t, std::int32_t item, char16_t* text,
                                   std::int32_t* length) noexcept {
    const EErrorCode result = StubEngineCall("GetNetworkDiskTagString", Args(item));
    return result != 0 ? result : PutText("disc " + std::to_string(item), text, length);
}
EErrorCode GetNetworkTrackTagString(std::int32_t, std::int32_t track, std::int32_t item,
                                    char16_t* text, std::int32_t* length) noexcept {
    const EErrorCode result = StubEngineCall("GetNetworkTrackTagString", Args(track, item));
    return result != 0 ? result
                       : PutText("track " + std::to_string(track) + "." + std::to_string(item),
                                 text, length);
}

EErrorCode GrabAudioTrack(tagGrabAudioParams params, std::int32_t track,
                          const char16_t* path) noexcept {
    Receive("GrabAudioTrack", params);
    return StubEngineCall("GrabAudioTrack", Args(track, Narrow(path)));
}

EErrorCode CopyDisk(tagCopyDiskParams params) noexcept {
    Receive("CopyDisk", params);
    return StubEngineCall("CopyDisk");
}

EErrorCode SetAudioFileProperty(tagAudioFileProperty property) noexcept {
    std::string texts;
    for (const char16_t* text : property.Texts) {
        texts += Narrow(text) + ",";
    }
    std::string list;
    for (std::int32_t i = 0; i < property.ListLength; ++i) {
        list += (i == 0 ? "" : " ") + std::to_string(property.List[i]);
    }
    return StubEngineCall("SetAudioFileProperty",
                          texts + Args(property.Pause, property.ListLength) + "," + list);
}

} // extern "C"
