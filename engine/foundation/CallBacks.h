// The event hub: the thread that delivers the engine's events to the client's callbacks.
#pragma once

#include "foundation/EventCallbacks.h"
#include "foundation/ILogger.h"
#include "foundation/KCriticalSection.h"
#include "foundation/KString.h"
#include "foundation/KThread.h"
#include "foundation/LanguageManager.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Any thread may post. Queued events are delivered in the order they were posted; progress
// (Process, AudioDecoder, VideoScanner) is not queued: only the newest values are kept and
// delivered at the next pass, at most one call of each per pass. A pass runs every 10 ms.
//
// Callbacks run on the hub's thread, one at a time, with no lock of the hub held: a callback
// may post, read texts or call into the engine. Each queued event's log entry is written after
// its callback; a kind without a callback is still logged (Process and VideoScanner excepted,
// which without a callback are neither kept nor logged). RAWData is not posted: the raw reader
// calls its callback directly.
//
// Once Set<Kind>Callback or ResetCallbacks has returned, the function it replaced is not called
// any more: both wait for a callback that is running on the hub's thread (unless called there).
//
// Lock order: the delivery lock, then the hub lock, then the logger's lock. No lock is held
// while a client function runs, except the delivery lock on the hub's thread. So neither post
// nor register while holding an open log group.
class CallBacks : public KThread, public LanguageManager {
public:
    CallBacks();
    // Stops the thread when it still runs.
    ~CallBacks() override;

    bool Start();
    // Sets the stop flag and waits for the thread; on the hub's own thread it only sets the
    // flag, and the thread ends after the current pass. Events still queued are dropped.
    void Stop();

    // Every callback and the text provider cleared; the logger fetched again.
    void ResetCallbacks();
    ILogger* GetLogger() const { return logger_.load(); }

    // Registration: a null function unregisters the kind. Get answers the function and writes
    // the user value through user when it is not null.
    void SetEraseDoneCallback(EraseDoneEventCallback fn, void* user);
    EraseDoneEventCallback GetEraseDoneCallback(void** user = nullptr) const;
    void SetFinalizeCallback(FinalizeEventCallback fn, void* user);
    FinalizeEventCallback GetFinalizeCallback(void** user = nullptr) const;
    void SetBurnDoneCallback(BurnDoneEventCallback fn, void* user);
    BurnDoneEventCallback GetBurnDoneCallback(void** user = nullptr) const;
    void SetAddFileCallback(AddFileEventCallback fn, void* user);
    AddFileEventCallback GetAddFileCallback(void** user = nullptr) const;
    void SetCreateDirCallback(CreateDirEventCallback fn, void* user);
    CreateDirEventCallback GetCreateDirCallback(void** user = nullptr) const;
    void SetRemoveFileCallback(RemoveFileEventCallback fn, void* user);
    RemoveFileEventCallback GetRemoveFileCallback(void** user = nullptr) const;
    void SetProcessCallback(ProcessEventCallback fn, void* user);
    ProcessEventCallback GetProcessCallback(void** user = nullptr) const;
    void SetAudioDecoderCallback(AudioDecoderEventCallback fn, void* user);
    AudioDecoderEventCallback GetAudioDecoderCallback(void** user = nullptr) const;
    void SetAudioDecodeDoneCallback(AudioDecodeDoneEventCallback fn, void* user);
    AudioDecodeDoneEventCallback GetAudioDecodeDoneCallback(void** user = nullptr) const;
    void SetVideoScannerCallback(VideoScannerEventCallback fn, void* user);
    VideoScannerEventCallback GetVideoScannerCallback(void** user = nullptr) const;
    void SetVideoScanDoneCallback(VideoScanDoneEventCallback fn, void* user);
    VideoScanDoneEventCallback GetVideoScanDoneCallback(void** user = nullptr) const;
    void SetStartVerifyCallback(StartVerifyEventCallback fn, void* user);
    StartVerifyEventCallback GetStartVerifyCallback(void** user = nullptr) const;
    void SetVerifyFileCallback(VerifyFileEventCallback fn, void* user);
    VerifyFileEventCallback GetVerifyFileCallback(void** user = nullptr) const;
    void SetVerifyErrorCallback(VerifyErrorEventCallback fn, void* user);
    VerifyErrorEventCallback GetVerifyErrorCallback(void** user = nullptr) const;
    void SetVerifyDoneCallback(VerifyDoneEventCallback fn, void* user);
    VerifyDoneEventCallback GetVerifyDoneCallback(void** user = nullptr) const;
    void SetJobDoneCallback(JobDoneEventCallback fn, void* user);
    JobDoneEventCallback GetJobDoneCallback(void** user = nullptr) const;
    void SetBurnFileCallback(BurnFileEventCallback fn, void* user);
    BurnFileEventCallback GetBurnFileCallback(void** user = nullptr) const;
    void SetRAWDataCallback(RAWDataEventCallback fn, void* user);
    RAWDataEventCallback GetRAWDataCallback(void** user = nullptr) const;
    void SetInfoTextCallback(InfoTextEventCallback fn, void* user);
    InfoTextEventCallback GetInfoTextCallback(void** user = nullptr) const;

    // Queued events. An empty error text means success (the callback gets null).
    void PostEraseDone(const KString& error);
    void PostFinalize();
    void PostBurnDone(const KString& error);
    void PostAddFile(const KString& fullPath, const KString& jolietName, const KString& isoName,
                     const KString& udfName, double dateTime, double size);
    void PostCreateDir(const KString& fullName, const KString& jolietName, const KString& isoName,
                       const KString& udfName);
    void PostRemoveFile(const KString& fullPath, const KString& destination, const KString& file);
    void PostAudioDecodeDone(const KString& fileName, bool success);
    void PostVideoScanDone(const KString& fileName, std::int32_t errorCode,
                           const tagVideoFormat& format);
    void PostStartVerify();
    void PostVerifyFile(const KString& fileName);
    void PostVerifyError(const KString& fileName, const KString& error);
    void PostVerifyDone(std::int32_t errors);
    void PostJobDone();
    void PostBurnFile(const KString& fileName);
    void PostInfoText(const KString& text, std::int32_t level);

    // Progress. Fractions 0 to 1 (clamped); the callback gets them times 100.
    void PostProcess(float percent, float deviceBuffer, float cache, double bytesWritten,
                     double imageSize);
    // percent is clamped to 0 to 100 and handed on times 100.
    void PostAudioDecoder(float percent, const KString& fileName, std::int32_t audioType);
    // A fraction 0 to 1 (clamped); a move below 0.01 within the same file is not passed on.
    void PostVideoScanner(float percent, const KString& fileName);

protected:
    void Run() override;

private:
    using GenericCallback = void (*)();
    struct Slot {
        GenericCallback fn = nullptr;
        void* user = nullptr;
    };
    // A queued event's arguments, copied.
    struct EventArgs {
        std::array<std::u16string, 4> text;
        std::array<double, 2> number{};
        std::int32_t code = 0;
        tagVideoFormat video;
    };
    struct QueuedEvent {
        EventKind kind;
        std::unique_ptr<EventArgs> args;
    };
    enum PendingBits : unsigned { kProcess = 1, kAudioDecoder = 2, kVideoScanner = 4 };

    void SetSlot(EventKind kind, GenericCallback fn, void* user);
    Slot GetSlot(EventKind kind) const;
    template <class Fn>
    void Set(EventKind kind, Fn fn, void* user) {
        SetSlot(kind, reinterpret_cast<GenericCallback>(fn), user);
    }
    template <class Fn>
    Fn Get(EventKind kind, void** user) const {
        const Slot slot = GetSlot(kind);
        if (user) {
            *user = slot.user;
        }
        return reinterpret_cast<Fn>(slot.fn);
    }
    bool OnHubThread() const { return hubThread_.load() == std::this_thread::get_id(); }

    void Post(EventKind kind, std::unique_ptr<EventArgs> args = nullptr);
    void Pass();
    // Events without arguments have no payload; they read the empty one.
    static const EventArgs& ArgsOf(const QueuedEvent& event);
    void Deliver(const QueuedEvent& event);
    void WriteEntry(ILogger& log, const QueuedEvent& event);

    std::array<Slot, kEventKindCount> table_{};
    std::vector<QueuedEvent> queue_;
    std::atomic<ILogger*> logger_{nullptr};
    std::atomic<bool> stop_{false};
    std::atomic<std::thread::id> hubThread_{};
    unsigned pending_ = 0;
    mutable KCriticalSection lock_{true};
    // Held by the hub's thread while it delivers; setters take it to wait for a running callback.
    KCriticalSection deliveryLock_{true};

    // Pending progress, under lock_.
    float processPercent_ = 0;
    float processBuffer_ = 0;
    float processCache_ = 0;
    double processWritten_ = 0;
    double processSize_ = 0;
    float audioPercent_ = 0;
    std::u16string audioFile_;
    std::int32_t audioType_ = 0;
    float videoPercent_ = 0;
    std::u16string videoFile_;

    // The hub thread's own copies for one pass, kept so their capacity is reused.
    std::vector<QueuedEvent> batch_;
    std::u16string passAudioFile_;
    std::u16string passVideoFile_;
};

// Logs a debug message: "DebugMsg:\r\nMsg=<text>\r\nType=<type>" in the engine log, then the
// text as a line of the hub's log. A type above 50 is ignored.
void DebugMsg(const KString& text, int type, CallBacks* hub);
