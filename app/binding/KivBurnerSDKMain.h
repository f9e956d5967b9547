// The engine-binding component: one activated engine library, its settings, its option objects,
// the last result code and the engine's events as Qt signals.
#pragma once

#include "KivBurnerSDKEnums.h"
#include "KivBurnerSDKOptions.h"
#include "KivBurnerSDKTypes.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

// Raised for programming errors only (an inactive component, an index out of bounds); engine
// failures never raise it, they are kept in LastError.
class EKivBurnerSDK : public std::runtime_error {
public:
    explicit EKivBurnerSDK(const char* message) : std::runtime_error(message) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// The handler of OnRawData. It runs on the engine's job thread, since the engine needs Read and
// ReturnCode before it goes on: it must not touch windows.
using TRawDataEvent = std::function<void(class TKivBurnerSDK* Sender, int LBA, void* Buffer,
                                         int BufferSize, int& Read, int& ReturnCode)>;

// Belongs to the thread that created it (the window thread): properties, methods, activation
// and signals all happen there. At most one component of a process is active at a time.
//
// Settings may be given before activation; between BeginLoading and Loaded (the stand-in for
// reading a form's stored settings) every setting, Active included, is only stored, and Loaded
// activates when Active was set.
//
// Results: methods answer true or false and keep the engine's code (or 4096 inactive, 4097
// library file not found, 4098 export missing) in LastError; LastErrorText gives its text.
class TKivBurnerSDK : public QObject {
    Q_OBJECT

public:
    static constexpr int kErrorInactive = 4096;
    static constexpr int kErrorLibraryNotFound = 4097;
    static constexpr int kErrorExportMissing = 4098;
    static constexpr int kMaxDevices = 26;
    static constexpr int kDeviceEntryChars = 50;

    explicit TKivBurnerSDK(QObject* owner = nullptr);
    // Deactivates when active; events still queued are dropped.
    ~TKivBurnerSDK() override;

    // --- Stored settings.
    void BeginLoading();
    void Loaded();
    bool IsLoading() const { return loading_; }

    bool Active() const { return active_; }
    // Activates or deactivates; a failed activation leaves Active false and the code in
    // LastError. Raises "Only one instance of TKivBurnerSDK can be active at a time" when
    // another component is active.
    void SetActive(bool value);
    // File name of the engine library in the program's folder; used at the next activation.
    const QString& DLLName() const { return dllName_; }
    void SetDLLName(const QString& value) { dllName_ = value; }
    TASPIType InitASPIType() const { return initASPIType_; }
    void SetInitASPIType(TASPIType value) { initASPIType_ = value; }
    bool EnableImageDevice() const { return enableImageDevice_; }
    void SetEnableImageDevice(bool value);
    const QString& TempPath() const { return tempPath_; }
    // While active the engine must accept the folder, else the old value stays.
    void SetTempPath(const QString& value);
    TInfoTextLevel InfoTextLevel() const { return infoTextLevel_.load(); }
    void SetInfoTextLevel(TInfoTextLevel value) { infoTextLevel_.store(value); }
    bool MediaChangeNotification() const { return mediaChangeNotification_; }
    void SetMediaChangeNotification(bool value);
    const QString& LanguageFile() const { return languageFile_; }
    // Also empties Language: nothing is pushed until Language is set again.
    void SetLanguageFile(const QString& value);
    const QString& Language() const { return language_; }
    void SetLanguage(const QString& value);
    bool AutoGetDeviceInfo() const { return autoGetDeviceInfo_; }
    void SetAutoGetDeviceInfo(bool value) { autoGetDeviceInfo_ = value; }
    bool BurningDevicesOnly() const { return burningDevicesOnly_; }
    void SetBurningDevicesOnly(bool value) { burningDevicesOnly_ = value; }
    TProjectType ProjectType() const { return projectType_; }
    // While active: creates the engine project (ptNone deletes it); on failure ProjectType
    // becomes ptNone and LastError holds the engine's code.
    void SetProjectType(TProjectType value);
    int SessionToContinue() const { return sessionToContinue_; }
    void SetSessionToContinue(int value);

    // Option objects, owned by the component. The setters copy the source's values (Assign).
    TBurningOptions& Options() { return options_; }
    void SetOptions(const TBurningOptions& value) { options_.Assign(value); }
    TISOInfo& ISOInfo() { return isoInfo_; }
    void SetISOInfo(const TISOInfo& value) { isoInfo_.Assign(value); }
    TBootInfo& BootInfo() { return bootInfo_; }
    void SetBootInfo(const TBootInfo& value) { bootInfo_.Assign(value); }
    TCompressEncryptInfo& CompressEncryptInfo() { return compressEncryptInfo_; }
    void SetCompressEncryptInfo(const TCompressEncryptInfo& v) { compressEncryptInfo_.Assign(v); }
    TUDFOptions& UDFOptions() { return udfOptions_; }
    void SetUDFOptions(const TUDFOptions& value) { udfOptions_.Assign(value); }
    TDVDVideoOptions& DVDVideoOptions() { return dvdVideoOptions_; }
    void SetDVDVideoOptions(const TDVDVideoOptions& value) { dvdVideoOptions_.Assign(value); }
    TReadErrorCorrectionParams& ReadErrorCorrectionParams() { return readErrorParams_; }
    void SetReadErrorCorrectionParams(const TReadErrorCorrectionParams& value) {
        readErrorParams_.Assign(value);
    }

    // --- Run-time state.
    int LastError() const { return lastError_; }
    // The component's own texts for 4096 to 4098; else, while active, the engine's text of
    // LastError; else empty.
    QString LastErrorText() const;

    // 1-based device-table indexes of the chosen recorder and reading drive; 0 none. Setting
    // one outside 1..26 raises "BurnDevice index out of bounds" ("ReadDevice ..."); the same
    // value does nothing; else the engine is asked (LastError) and the choice kept on success.
    int BurnDevice() const { return burnDevice_; }
    void SetBurnDevice(int value);
    int ReadDevice() const { return readDevice_; }
    void SetReadDevice(int value);

    // Device table: entry i in 1..DeviceCount (else "Devices index out of bounds").
    int DeviceCount() const { return deviceCount_; }
    QString Devices(int index) const;
    // The engine's selected recorders, in its order, as device-table indexes (0: not in it).
    int BurnDeviceCount() const { return burnDeviceCount_; }
    int BurnDevices(int index) const;
    int DiskSession() const { return diskSession_; }
    bool AudioPlaying() const { return audioPlaying_; }

    // OnRawData: set it while no job runs.
    void SetOnRawData(TRawDataEvent handler);

    // --- For the component's methods and option objects.
    // Inactive: LastError := 4096 and "Tessary must be Active for this function".
    void CheckActive();
    // LastError := code; true for 0.
    bool CheckResult(int code);
    // Active and not being loaded: a setting may go to the engine now.
    bool CanPush() const { return activated_ && !loading_; }
    // Pushes one option group when CanPush; LastError := the writing export's code.
    void PushGroup(const TOptionGroup& group);

signals:
    void OnInfoText(TKivBurnerSDK* Sender, const QString& InfoText, TInfoTextLevel Level);
    void OnGetDeviceInfo(TKivBurnerSDK* Sender, int Index);
    void OnProcess(TKivBurnerSDK* Sender, float Percent, float DeviceBuffer, float Cache,
                   double BytesWritten, double ImageSize);
    void OnBurnFile(TKivBurnerSDK* Sender, const QString& FileName);
    void OnEraseDone(TKivBurnerSDK* Sender, const QString& Error);
    void OnFinalize(TKivBurnerSDK* Sender);
    void OnBurnDone(TKivBurnerSDK* Sender, const QString& Error);
    void OnJobDone(TKivBurnerSDK* Sender);
    void OnAddFile(TKivBurnerSDK* Sender, const QString& FullPath, const QString& JolietName,
                   const QString& ISOName, const QString& UDFName, double DateTime,
                   double FileSize);
    void OnCreateDir(TKivBurnerSDK* Sender, const QString& FullName, const QString& JolietName,
                     const QString& ISOName, const QString& UDFName);
    void OnRemoveFile(TKivBurnerSDK* Sender, const QString& FullPath,
                      const QString& DestinationPath, const QString& _File);
    void OnAudioDecodeDone(TKivBurnerSDK* Sender, const QString& FileName, const QString& Error,
                           int ErrorCode);
    void OnVideoScanner(TKivBurnerSDK* Sender, float Percent, const QString& FileName);
    // What a handler changes in CurrentFormat is not given back to the engine.
    void OnVideoScanDone(TKivBurnerSDK* Sender, const QString& FileName, const QString& Error,
                         int ErrorCode, TVideoFormat& CurrentFormat);
    void OnStartVerify(TKivBurnerSDK* Sender);
    void OnVerifyFile(TKivBurnerSDK* Sender, const QString& FileName);
    void OnVerifyError(TKivBurnerSDK* Sender, const QString& FileName, const QString& Error);
    void OnVerifyDone(TKivBurnerSDK* Sender, int NumErrors);

private:
    friend struct BindingCallbacks;

    bool Activate();
    void Deactivate();
    void ApplyProjectType();
    void PushOptionGroups();
    void RegisterCallbacks();
    void RefreshBurnDeviceMap();
    char16_t DeviceLetter(int index) const;
    // Runs fn on the component's thread later, in the order of posting; never waits.
    void Post(std::function<void()> fn);
    // True when a handler is connected to the signal (callbacks skip the work otherwise).
    template <typename Signal>
    bool Assigned(Signal signal) const;

    bool loading_ = false;
    bool active_ = false;    // as asked; while loading, not yet acted on
    bool activated_ = false; // this component holds the loaded, initialised engine
    QString dllName_ = QStringLiteral("KivBurnerMFC.so");
    TASPIType initASPIType_ = atInternal;
    bool enableImageDevice_ = false;
    QString tempPath_;
    std::atomic<TInfoTextLevel> infoTextLevel_{ilInfo};
    bool mediaChangeNotification_ = false;
    QString languageFile_;
    QString language_;
    bool autoGetDeviceInfo_ = false;
    bool burningDevicesOnly_ = false;
    TProjectType projectType_ = ptNone;
    int sessionToContinue_ = -1;

    int lastError_ = 0;
    int burnDevice_ = 0;
    int readDevice_ = 0;
    std::array<std::array<char16_t, kDeviceEntryChars>, kMaxDevices> devices_{};
    int deviceCount_ = 0;
    std::array<int, kMaxDevices> burnDevices_{};
    int burnDeviceCount_ = 0;
    int readSpeedCount_ = 0;
    int burnSpeedCount_ = 0;
    int diskSession_ = -1;
    void* diskSessionHandle_ = nullptr;
    bool audioPlaying_ = false;

    TBurningOptions options_{this};
    TISOInfo isoInfo_{this};
    TBootInfo bootInfo_{this};
    TCompressEncryptInfo compressEncryptInfo_{this};
    TUDFOptions udfOptions_{this};
    TDVDVideoOptions dvdVideoOptions_{this};
    TReadErrorCorrectionParams readErrorParams_;

    mutable std::mutex rawDataLock_;
    TRawDataEvent onRawData_;
};
