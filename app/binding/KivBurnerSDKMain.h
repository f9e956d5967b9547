// The engine-binding component: one activated engine library, its settings, its option objects,
// the last result code and the engine's events as Qt signals.
#pragma once

#include "KivBurnerSDKDLLTypes.h"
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
#include <vector>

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

    // --- Engine calls. Each raises "Tessary must be Active for this function" when inactive,
    // answers true on the engine's 0 and keeps the code in LastError. "index" is the engine's
    // device index (-1 the selected recorder(s), -2 the reading drive, 0.. the n-th recorder);
    // "Index" a 1-based device-table entry, where 0 and below pass through as the engine's own.

    // Rescans the drives and reads the device table (the choice of BurnDevice and ReadDevice
    // is forgotten); with AutoGetDeviceInfo it also reads every device's information.
    bool GetDevices();
    // Index > 0: that device; else every device in turn, stopping at the first failure.
    bool GetDeviceInfo(int Index);
    // Entry i in 1..26 (an empty record outside).
    const TDeviceInfo& DeviceInfo(int index) const;
    bool EjectDevice(int Index);
    bool CloseDevice(int Index);
    bool LockDevice(int Index);
    bool UnlockDevice(int Index);
    bool SetRegionalCode(int Index, int RPC);

    // The records keep their last successful values.
    bool GetMediumInformation(int index);
    const TMediumInfo& MediumInformation() const { return mediumInfo_; }
    bool GetSessionInformation(int index, int Session);
    const TSessionInfo& SessionInformation() const { return sessionInfo_; }
    // Answers the second call's (track format) result; the record is filled by the first.
    bool GetTrackInformation(int index, int Track);
    const TTrackInfo& TrackInformation() const { return trackInfo_; }

    // Closes the open session; -1 leaves none open, else opens session s (0: the current
    // project's tree) on the engine's device index ReadDevice. The code goes to LastError.
    void SetDiskSession(int s);
    // Fill DirectoryContents, or Contents; without an open session false with LastError 3.
    bool LoadDirectory(const QString& DirectoryName);
    bool LoadDirectory(const QString& DirectoryName, TFileEntryArray& Contents);
    // i in 1..DirectoryCount, else "DirectoryContents index out of bounds".
    TFileEntry DirectoryContents(int i);
    int DirectoryCount();
    // The volume records of the open session; ISO and boot also go into ISOInfo and BootInfo.
    bool GetUDFVolumeInformation();
    bool GetISOVolumeInformation();
    bool GetBootVolumeInformation();
    const TUDFVolumeInfo& UDFVolumeInformation() const { return udfVolumeInfo_; }
    const TISOVolumeInfo& ISOVolumeInformation() const { return isoVolumeInfo_; }
    const TBootVolumeInfo& BootVolumeInformation() const { return bootVolumeInfo_; }
    // Jobs on the open session (without one: false, LastError 3). An empty SourcePath of
    // VerifyFile verifies the whole session.
    bool ImportFile(const QString& SourcePath, const QString& DestFolderPath);
    bool VerifyFile(const QString& SourcePath);

    // Long operations return once the job has started; the course arrives as events.
    // ImageType: ffISO or ffBin; Task: 1 create the image, 2 verify an image against the disc.
    // Paths longer than 259 characters are cut.
    bool CreateImage(const QString& ImagePath, const QString& BadSectorsPath, TFileFormat ImageType,
                     int Task);
    bool SaveTrackToFile(int index, int TrackNumber, const QString& FileName,
                         TFileFormat FileFormat);
    // An empty path clears the image file.
    bool SetImageFilePath(const QString& Path);
    // Burns the image with the engine's current burn options.
    bool BurnISO(const QString& FilePath);
    bool AddFile(const QString& SourceFilePath, const QString& DestinationPath,
                 const QString& FileName, bool VideoFile, TSavePath SavePath);
    bool ClearAll();
    bool Prepare();
    bool Burn();
    // Only asks the running job to stop.
    bool Abort();
    bool Erase(bool Fast, bool EjectAfterErase);
    // The engine's text for a code or message identifier; empty on failure.
    QString GetText(int TextID);
    bool GetTextEx(int TextID, QString& Text);

    // --- Further engine calls, off the program's own roads.

    bool SetASPIType(TASPIType ASPIType);
    bool AddBurnDevice(int Index);
    // Index in 1..BurnDeviceCount (else "RemoveBurnDevice index out of bounds"); the letter is
    // taken from device-table entry Index.
    bool RemoveBurnDevice(int Index);
    bool MultiDeviceDialog();
    bool GetTrackIndexes(int index, int Track);
    int TrackIndexCount() const { return static_cast<int>(trackIndexes_.size()); }
    // Entry i in 1..TrackIndexCount; 0 outside.
    int TrackIndexes(int i) const;
    QString GetTrackISRC(int index, int Track);
    QString GetMediumFreedbId(int index);
    // Speeds in KB/s: the maximums and up to 20 possible speeds of each kind.
    bool GetSpeeds(int index);
    int MaxReadSpeed() const { return maxReadSpeed_; }
    int MaxBurnSpeed() const { return maxBurnSpeed_; }
    int ReadSpeedCount() const { return readSpeedCount_; }
    int BurnSpeedCount() const { return burnSpeedCount_; }
    // Entry k in 1..ReadSpeedCount (BurnSpeedCount); 0 outside.
    int ReadSpeeds(int k) const;
    int BurnSpeeds(int k) const;
    // "8x" for a speed that is 8 times the recorder medium's 1x; empty on failure.
    QString SpeedToText(int Speed);
    // -1 on failure. ReadSpeed uses ReadDevice as the engine's device index.
    int ReadSpeed();
    void SetReadSpeed(int value);
    int BurnSpeed();
    void SetBurnSpeed(int value);
    TImageTypes PossibleImageTypes();

    // Data-project content.
    bool CreateDir(const QString& Dir, const QString& DestinationPath);
    bool RemoveDir(const QString& DestinationPath);
    bool RemoveFile(const QString& _File, const QString& DestinationPath);
    bool RenameFile(const QString& SourcePath, const QString& DestinationPath);
    bool RenameDir(const QString& SourcePath, const QString& DestinationPath);
    bool AddDir(const QString& SourceDirPath, const QString& DestinationPath,
                const QString& FileSpecification, TFileAttributes FileAttributes, bool Recursive,
                TSavePath SavePath);
    // Totals of the files below Dir in the open session ("\" the root; a folder path ends
    // with "\"); a directory that cannot be loaded counts as empty.
    std::int64_t GetDirectoryTotalSize(const QString& Dir);
    int GetDirectoryTotalCount(const QString& Dir);
    // Open session 0 (the project's own tree) and total its root.
    std::int64_t DataProjectSize();
    int DataProjectCount();

    // Raw projects.
    bool ClearRawTracks();
    bool AddRawTrack(int Number, int Index, TRawwriteTrackFormat Format,
                     TRawwriteDataTypeFlags DataTypeMask, TRawwriteDataTypeFlags IgnoreDataMask,
                     int StartAddress, int Length, std::int64_t Offset);
    bool SetRawDataFile(const QString& DataFile);

    // Reads from a file of the open session (without one: false, LastError 3).
    bool ReadFileContents(const QString& FilePath, std::int64_t Offset, void* Buffer, int Length,
                          int& ActualLength);
    bool CloseSession(int Index);
    double ImageSize();
    bool Verify();
    void SetVerify(bool value);
    bool CopyDisk(TWriteMethod WriteMethod, TReadMode ReadMode, bool VerifyAfterBurn,
                  bool EjectAfterBurn);
    // Buff must hold Count sectors of 2352 bytes (RawFormat) or 2048 bytes.
    bool ReadSectors(int index, int LBA, int Count, bool RawFormat, void* Buff);
    bool EraseDialog(const QString& Title);
    bool BurnDialog(bool AutoRun, bool OpenSettings, bool ViewSettings, const QString& Title,
                    const QString& ISOFilePath);
    bool IsValidVideoTSFolder(const QString& Path);
    int MpegCount();
    bool RemoveMpeg(int index);
    bool StopMpegAction();

    // Audio and disc tags.
    bool PlayAudioFile(const QString& FileName);
    bool AudioFileStop();
    bool PlayAudioTrack(int TrackNumber);
    int GetPlayTime(const QString& FileName);
    double GetPrecisePlayTime(const QString& FileName);
    bool SetAudioFileProperty(const QString& Text1, const QString& Text2, const QString& Text3,
                              const QString& Text4, const QString& Text5, const QString& Text6,
                              const QString& Text7, const QString& Text8, int Number,
                              const QList<int>& List);
    bool GrabAudioTrack(int TrackNumber, int BitRate, int MinBitRate, int MaxBitRate,
                        const QString& SavePath, TBitrateType BitrateType, TEncoderType EncoderType,
                        TTagExtraction TagExtraction);
    // Entry 0 the disc, entry t - FirstTrack + 1 track t.
    bool GetCDTextTags(int index);
    const QList<TCDTextTags>& CDTextTags() const { return cdTextTags_; }
    bool GetCDDBTags(int index);
    const QList<TCDDBTags>& CDDBTags() const { return cddbTags_; }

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

    // Runs action on the device that Index names (see the engine-call comment above).
    bool OnDevice(int Index, const std::function<int(std::int32_t)>& action);
    void ReadDeviceAgain();
    bool ReadOneDeviceInfo(int i);
    // The session handle, or false with LastError 3 when no session is open.
    bool SessionOpen();
    void AddDirectoryTotals(const QString& Dir, int depth, std::int64_t& size, int& count);
    // One tag text by the engine's length protocol: get(nullptr, length) asks the length, then
    // get(buffer, length) the text.
    bool FetchTagText(const std::function<int(char16_t*, std::int32_t*)>& get, QString& text);
    // Reads a speed list of at most kMaxSpeeds entries into speeds and count.
    bool ReadSpeedList(int code, const TSSpeed* list, std::int32_t listCount,
                       std::array<int, 20>& speeds, int& count);

    // The engine's text of id; answers the engine's code.
    static int ReadEngineText(int id, QString& text);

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

    std::array<TDeviceInfo, kMaxDevices> deviceInfo_{};
    TMediumInfo mediumInfo_;
    TSessionInfo sessionInfo_{};
    TTrackInfo trackInfo_;
    std::vector<int> trackIndexes_;
    int maxReadSpeed_ = 0;
    int maxBurnSpeed_ = 0;
    static constexpr int kMaxSpeeds = 20;
    std::array<int, kMaxSpeeds> readSpeeds_{};
    std::array<int, kMaxSpeeds> burnSpeeds_{};
    TFileEntryArray directoryContents_;
    TUDFVolumeInfo udfVolumeInfo_;
    TISOVolumeInfo isoVolumeInfo_;
    TBootVolumeInfo bootVolumeInfo_;
    QList<TCDTextTags> cdTextTags_;
    QList<TCDDBTags> cddbTags_;
    std::vector<TRawTrackToAdd> rawTracks_;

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
