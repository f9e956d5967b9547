#include "KivBurnerSDKMain.h"

#include "KivBurnerSDKCore.h"

#include <QFile>

#include <algorithm>
#include <filesystem>

using KivBurnerSDKCore::EntryPoints;

namespace {

// One component of the process is active; read and written on the window thread only.
bool activeInstanceFlag = false;

const char16_t* Text(const QString& text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

TessaryBool Switch(bool value) {
    return value ? 1 : 0;
}

// The folder of the running program, with its separator; empty when the system does not say.
std::filesystem::path ProgramFolder() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

} // namespace

TKivBurnerSDK::TKivBurnerSDK(QObject* owner) : QObject(owner) {}

TKivBurnerSDK::~TKivBurnerSDK() {
    // Not active_: while loading it only holds what was asked for.
    if (activated_) {
        Deactivate();
    }
}

void TKivBurnerSDK::BeginLoading() {
    loading_ = true;
}

void TKivBurnerSDK::Loaded() {
    if (!loading_) {
        return;
    }
    loading_ = false;
    if (active_ && !activated_) {
        active_ = false;
        active_ = Activate();
    } else if (!active_ && activated_) {
        Deactivate();
    }
}

void TKivBurnerSDK::SetActive(bool value) {
    lastError_ = 0;
    if (value == active_) {
        return;
    }
    if (loading_) {
        active_ = value;
    } else if (value) {
        active_ = Activate();
    } else {
        Deactivate();
        active_ = false;
    }
}

bool TKivBurnerSDK::Activate() {
    if (activeInstanceFlag) {
        throw EKivBurnerSDK("Only one instance of TKivBurnerSDK can be active at a time");
    }
    const std::filesystem::path library =
        ProgramFolder() / QFile::encodeName(dllName_).toStdString();
    switch (KivBurnerSDKCore::LoadEngineLibrary(library.string())) {
        case KivBurnerSDKCore::LOAD_OK:
            break;
        case KivBurnerSDKCore::LOAD_NOT_LOADABLE:
            lastError_ = kErrorLibraryNotFound;
            return false;
        case KivBurnerSDKCore::LOAD_EXPORT_MISSING:
            lastError_ = kErrorExportMissing;
            return false;
    }
    const int initialized = KivBurnerSDKCore::InitializeEngine(initASPIType_, enableImageDevice_);
    if (initialized != 0) {
        lastError_ = initialized;
        return false;
    }
    activeInstanceFlag = true;
    // From here on activation succeeds; LastError ends with the project type's code.
    activated_ = true;
    active_ = true;
    const auto& engine = EntryPoints();
    CheckResult(engine.SetTmpPath(Text(tempPath_)));
    if (!languageFile_.isEmpty() && !language_.isEmpty()) {
        CheckResult(engine.SetLanguage(Text(language_), Text(languageFile_)));
    }
    engine.EnableImageDevice(Switch(enableImageDevice_));
    engine.EnableMCNDisabling(Switch(!mediaChangeNotification_));
    RegisterCallbacks();
    RefreshBurnDeviceMap();
    ApplyProjectType();
    return true;
}

void TKivBurnerSDK::Deactivate() {
    if (audioPlaying_) {
        EntryPoints().AudioFileStop();
        audioPlaying_ = false;
    }
    KivBurnerSDKCore::DeInitializeEngine();
    activeInstanceFlag = false;
    activated_ = false;
    active_ = false;
    deviceCount_ = 0;
    burnSpeedCount_ = 0;
    readSpeedCount_ = 0;
    // A new engine starts with its own default selection, and the session handle belonged to
    // the engine just shut down.
    burnDevice_ = 0;
    readDevice_ = 0;
    diskSessionHandle_ = nullptr;
    diskSession_ = -1;
}

void TKivBurnerSDK::CheckActive() {
    if (!activated_) {
        lastError_ = kErrorInactive;
        throw EKivBurnerSDK("Tessary must be Active for this function");
    }
}

bool TKivBurnerSDK::CheckResult(int code) {
    lastError_ = code;
    return code == 0;
}

QString TKivBurnerSDK::LastErrorText() const {
    switch (lastError_) {
        case kErrorInactive:
            return QStringLiteral("SDK DLL is not initialized");
        case kErrorLibraryNotFound:
            return QStringLiteral("SDK DLL file not found");
        case kErrorExportMissing:
            return QStringLiteral("Structure error in SDK DLL: functions not found");
        default:
            break;
    }
    if (!activated_) {
        return {};
    }
    constexpr int kCapacity = 1024;
    std::array<char16_t, kCapacity> buffer{};
    std::int32_t length = kCapacity;
    if (EntryPoints().GetText(lastError_, buffer.data(), &length) != 0) {
        return {};
    }
    // The engine's length is outside input: never read past the buffer.
    length = std::clamp<std::int32_t>(length, 0, kCapacity);
    return QString::fromUtf16(buffer.data(), length);
}

void TKivBurnerSDK::SetEnableImageDevice(bool value) {
    lastError_ = 0;
    if (value == enableImageDevice_) {
        return;
    }
    enableImageDevice_ = value;
    if (CanPush()) {
        EntryPoints().EnableImageDevice(Switch(value));
    }
}

void TKivBurnerSDK::SetMediaChangeNotification(bool value) {
    lastError_ = 0;
    if (value == mediaChangeNotification_) {
        return;
    }
    mediaChangeNotification_ = value;
    if (CanPush()) {
        EntryPoints().EnableMCNDisabling(Switch(!value));
    }
}

void TKivBurnerSDK::SetTempPath(const QString& value) {
    lastError_ = 0;
    if (value == tempPath_) {
        return;
    }
    if (!CanPush() || CheckResult(EntryPoints().SetTmpPath(Text(value)))) {
        tempPath_ = value;
    }
}

void TKivBurnerSDK::SetLanguage(const QString& value) {
    lastError_ = 0;
    if (value == language_) {
        return;
    }
    language_ = value;
    if (CanPush() && !languageFile_.isEmpty()) {
        CheckResult(EntryPoints().SetLanguage(Text(language_), Text(languageFile_)));
    }
}

void TKivBurnerSDK::SetLanguageFile(const QString& value) {
    lastError_ = 0;
    if (value == languageFile_) {
        return;
    }
    languageFile_ = value;
    language_.clear();
}

void TKivBurnerSDK::SetProjectType(TProjectType value) {
    lastError_ = 0;
    if (value == projectType_) {
        return;
    }
    projectType_ = value;
    if (CanPush()) {
        ApplyProjectType();
    }
}

void TKivBurnerSDK::SetSessionToContinue(int value) {
    sessionToContinue_ = value;
    lastError_ = 0;
    if (CanPush() && projectType_ == ptData) {
        ApplyProjectType();
    }
}

void TKivBurnerSDK::ApplyProjectType() {
    const auto& engine = EntryPoints();
    if (projectType_ == ptNone) {
        lastError_ = 0;
        engine.DeleteProject();
    } else {
        lastError_ =
            engine.CreateProject(static_cast<EProjectType>(projectType_), sessionToContinue_);
        if (lastError_ != 0) {
            engine.DeleteProject();
            projectType_ = ptNone;
        }
    }
    const int projectResult = lastError_;
    PushOptionGroups();
    lastError_ = projectResult;
}

void TKivBurnerSDK::PushOptionGroups() {
    lastError_ = options_.Push();
    if (projectType_ == ptData) {
        lastError_ = isoInfo_.Push();
        lastError_ = bootInfo_.Push();
    }
    lastError_ = compressEncryptInfo_.Push();
    if (projectType_ == ptVideoDVD) {
        lastError_ = dvdVideoOptions_.Push();
    }
    lastError_ = udfOptions_.Push();
}

void TKivBurnerSDK::PushGroup(const TOptionGroup& group) {
    if (CanPush()) {
        lastError_ = group.Push();
    }
}

char16_t TKivBurnerSDK::DeviceLetter(int index) const {
    return index >= 1 && index <= kMaxDevices ? devices_[index - 1][0] : u'\0';
}

QString TKivBurnerSDK::Devices(int index) const {
    if (index < 1 || index > deviceCount_) {
        throw EKivBurnerSDK("Devices index out of bounds");
    }
    const auto& entry = devices_[index - 1];
    return QString::fromUtf16(entry.data(),
                              std::find(entry.begin(), entry.end(), u'\0') - entry.begin());
}

int TKivBurnerSDK::BurnDevices(int index) const {
    return index >= 1 && index <= burnDeviceCount_ ? burnDevices_[index - 1] : 0;
}

void TKivBurnerSDK::RefreshBurnDeviceMap() {
    std::array<char16_t, kMaxDevices> letters{};
    std::int32_t length = kMaxDevices;
    EntryPoints().GetBurnDevice(letters.data(), &length);
    // The letters are the zero-terminated text in the buffer, which the engine may have filled.
    burnDeviceCount_ = 0;
    for (char16_t letter : letters) {
        if (letter == u'\0') {
            break;
        }
        int found = 0;
        for (int i = 1; i <= kMaxDevices && found == 0; ++i) {
            if (DeviceLetter(i) == letter) {
                found = i;
            }
        }
        burnDevices_[burnDeviceCount_++] = found;
    }
}

void TKivBurnerSDK::SetBurnDevice(int value) {
    if (value < 1 || value > kMaxDevices) {
        throw EKivBurnerSDK("BurnDevice index out of bounds");
    }
    lastError_ = 0;
    if (value == burnDevice_) {
        return;
    }
    CheckActive();
    lastError_ = EntryPoints().SetBurnDevice(DeviceLetter(value));
    if (lastError_ == 0) {
        RefreshBurnDeviceMap();
        burnDevice_ = value;
    }
}

void TKivBurnerSDK::SetReadDevice(int value) {
    if (value < 1 || value > kMaxDevices) {
        throw EKivBurnerSDK("ReadDevice index out of bounds");
    }
    lastError_ = 0;
    if (value == readDevice_) {
        return;
    }
    CheckActive();
    lastError_ = EntryPoints().SetReadDevice(DeviceLetter(value));
    if (lastError_ == 0) {
        readDevice_ = value;
    }
}

void TKivBurnerSDK::SetOnRawData(TRawDataEvent handler) {
    std::lock_guard<std::mutex> lock(rawDataLock_);
    onRawData_ = std::move(handler);
}
