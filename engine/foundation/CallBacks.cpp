#include "foundation/CallBacks.h"

#include "foundation/EErrorCode.h"
#include "foundation/KLogger.h"

#include <cmath>
#include <utility>

namespace {

constexpr unsigned kPassMs = 10;

// Clamped to [low, high]; NaN counts as low.
float Clamp(float value, float low, float high) {
    if (!(value >= low)) {
        return low;
    }
    return value > high ? high : value;
}

// Null for an empty text: the callback's sign of success.
const char16_t* ErrorOrNull(const std::u16string& text) {
    return text.empty() ? nullptr : text.c_str();
}

std::u16string Copy(const KString& text) {
    return text.Str();
}

} // namespace

CallBacks::CallBacks() {
    ResetCallbacks();
}

CallBacks::~CallBacks() {
    Stop();
}

bool CallBacks::Start() {
    return KThread::Start();
}

void CallBacks::Stop() {
    stop_.store(true);
    if (!OnHubThread()) {
        Join();
    }
}

void CallBacks::ResetCallbacks() {
    LanguageManager::Reset();
    {
        KScopedLock delivery(deliveryLock_);
        KScopedLock lock(lock_);
        table_.fill(Slot{});
    }
    if (ILogger* logger = KLogger::Instance()) {
        logger_.store(logger);
    }
}

void CallBacks::SetSlot(EventKind kind, GenericCallback fn, void* user) {
    KScopedLock delivery(deliveryLock_);
    KScopedLock lock(lock_);
    table_[static_cast<std::size_t>(kind)] = Slot{fn, user};
}

CallBacks::Slot CallBacks::GetSlot(EventKind kind) const {
    KScopedLock lock(lock_);
    return table_[static_cast<std::size_t>(kind)];
}

// clang-format off
void CallBacks::SetEraseDoneCallback(EraseDoneEventCallback fn, void* user) { Set(EventKind::EraseDone, fn, user); }
EraseDoneEventCallback CallBacks::GetEraseDoneCallback(void** user) const { return Get<EraseDoneEventCallback>(EventKind::EraseDone, user); }
void CallBacks::SetFinalizeCallback(FinalizeEventCallback fn, void* user) { Set(EventKind::Finalize, fn, user); }
FinalizeEventCallback CallBacks::GetFinalizeCallback(void** user) const { return Get<FinalizeEventCallback>(EventKind::Finalize, user); }
void CallBacks::SetBurnDoneCallback(BurnDoneEventCallback fn, void* user) { Set(EventKind::BurnDone, fn, user); }
BurnDoneEventCallback CallBacks::GetBurnDoneCallback(void** user) const { return Get<BurnDoneEventCallback>(EventKind::BurnDone, user); }
void CallBacks::SetAddFileCallback(AddFileEventCallback fn, void* user) { Set(EventKind::AddFile, fn, user); }
AddFileEventCallback CallBacks::GetAddFileCallback(void** user) const { return Get<AddFileEventCallback>(EventKind::AddFile, user); }
void CallBacks::SetCreateDirCallback(CreateDirEventCallback fn, void* user) { Set(EventKind::CreateDir, fn, user); }
CreateDirEventCallback CallBacks::GetCreateDirCallback(void** user) const { return Get<CreateDirEventCallback>(EventKind::CreateDir, user); }
void CallBacks::SetRemoveFileCallback(RemoveFileEventCallback fn, void* user) { Set(EventKind::RemoveFile, fn, user); }
RemoveFileEventCallback CallBacks::GetRemoveFileCallback(void** user) const { return Get<RemoveFileEventCallback>(EventKind::RemoveFile, user); }
void CallBacks::SetProcessCallback(ProcessEventCallback fn, void* user) { Set(EventKind::Process, fn, user); }
ProcessEventCallback CallBacks::GetProcessCallback(void** user) const { return Get<ProcessEventCallback>(EventKind::Process, user); }
void CallBacks::SetAudioDecoderCallback(AudioDecoderEventCallback fn, void* user) { Set(EventKind::AudioDecoder, fn, user); }
AudioDecoderEventCallback CallBacks::GetAudioDecoderCallback(void** user) const { return Get<AudioDecoderEventCallback>(EventKind::AudioDecoder, user); }
void CallBacks::SetAudioDecodeDoneCallback(AudioDecodeDoneEventCallback fn, void* user) { Set(EventKind::AudioDecodeDone, fn, user); }
AudioDecodeDoneEventCallback CallBacks::GetAudioDecodeDoneCallback(void** user) const { return Get<AudioDecodeDoneEventCallback>(EventKind::AudioDecodeDone, user); }
void CallBacks::SetVideoScannerCallback(VideoScannerEventCallback fn, void* user) { Set(EventKind::VideoScanner, fn, user); }
VideoScannerEventCallback CallBacks::GetVideoScannerCallback(void** user) const { return Get<VideoScannerEventCallback>(EventKind::VideoScanner, user); }
void CallBacks::SetVideoScanDoneCallback(VideoScanDoneEventCallback fn, void* user) { Set(EventKind::VideoScanDone, fn, user); }
VideoScanDoneEventCallback CallBacks::GetVideoScanDoneCallback(void** user) const { return Get<VideoScanDoneEventCallback>(EventKind::VideoScanDone, user); }
void CallBacks::SetStartVerifyCallback(StartVerifyEventCallback fn, void* user) { Set(EventKind::StartVerify, fn, user); }
StartVerifyEventCallback CallBacks::GetStartVerifyCallback(void** user) const { return Get<StartVerifyEventCallback>(EventKind::StartVerify, user); }
void CallBacks::SetVerifyFileCallback(VerifyFileEventCallback fn, void* user) { Set(EventKind::VerifyFile, fn, user); }
VerifyFileEventCallback CallBacks::GetVerifyFileCallback(void** user) const { return Get<VerifyFileEventCallback>(EventKind::VerifyFile, user); }
void CallBacks::SetVerifyErrorCallback(VerifyErrorEventCallback fn, void* user) { Set(EventKind::VerifyError, fn, user); }
VerifyErrorEventCallback CallBacks::GetVerifyErrorCallback(void** user) const { return Get<VerifyErrorEventCallback>(EventKind::VerifyError, user); }
void CallBacks::SetVerifyDoneCallback(VerifyDoneEventCallback fn, void* user) { Set(EventKind::VerifyDone, fn, user); }
VerifyDoneEventCallback CallBacks::GetVerifyDoneCallback(void** user) const { return Get<VerifyDoneEventCallback>(EventKind::VerifyDone, user); }
void CallBacks::SetJobDoneCallback(JobDoneEventCallback fn, void* user) { Set(EventKind::JobDone, fn, user); }
JobDoneEventCallback CallBacks::GetJobDoneCallback(void** user) const { return Get<JobDoneEventCallback>(EventKind::JobDone, user); }
void CallBacks::SetBurnFileCallback(BurnFileEventCallback fn, void* user) { Set(EventKind::BurnFile, fn, user); }
BurnFileEventCallback CallBacks::GetBurnFileCallback(void** user) const { return Get<BurnFileEventCallback>(EventKind::BurnFile, user); }
void CallBacks::SetRAWDataCallback(RAWDataEventCallback fn, void* user) { Set(EventKind::RAWData, fn, user); }
RAWDataEventCallback CallBacks::GetRAWDataCallback(void** user) const { return Get<RAWDataEventCallback>(EventKind::RAWData, user); }
void CallBacks::SetInfoTextCallback(InfoTextEventCallback fn, void* user) { Set(EventKind::InfoText, fn, user); }
InfoTextEventCallback CallBacks::GetInfoTextCallback(void** user) const { return Get<InfoTextEventCallback>(EventKind::InfoText, user); }
// clang-format on

void CallBacks::Post(EventKind kind, std::unique_ptr<EventArgs> args) {
    KScopedLock lock(lock_);
    queue_.push_back(QueuedEvent{kind, std::move(args)});
}

void CallBacks::PostEraseDone(const KString& error) {
    auto args = std::make_unique<EventArgs>();
    args->text[0] = Copy(error);
    Post(EventKind::EraseDone, std::move(args));
}

void CallBacks::PostFinalize() {
    Post(EventKind::Finalize);
}

void CallBacks::PostBurnDone(const KString& error) {
    auto args = std::make_unique<EventArgs>();
    args->text[0] = Copy(error);
    Post(EventKind::BurnDone, std::move(args));
}

void CallBacks::PostAddFile(const KString& fullPath, const KString& jolietName,
                            const KString& isoName, const KString& udfName, double dateTime,
                            double size) {
    auto args = std::make_unique<EventArgs>();
    args->text = {Copy(fullPath), Copy(jolietName), Copy(isoName), Copy(udfName)};
    args->number = {dateTime, size};
    Post(EventKind::AddFile, std::move(args));
}

void CallBacks::PostCreateDir(const KString& fullName, const KString& jolietName,
                              const KString& isoName, const KString& udfName) {
    auto args = std::make_unique<EventArgs>();
    args->text = {Copy(fullName), Copy(jolietName), Copy(isoName), Copy(udfName)};
    Post(EventKind::CreateDir, std::move(args));
}

void CallBacks::PostRemoveFile(const KString& fullPath, const KString& destination,
                               const KString& file) {
    auto args = std::make_unique<EventArgs>();
    args->text[0] = Copy(fullPath);
    args->text[1] = Copy(destination);
    args->text[2] = Copy(file);
    Post(EventKind::RemoveFile, std::move(args));
}

void CallBacks::PostAudioDecodeDone(const KString& fileName, bool success) {
    auto args = std::make_unique<EventArgs>();
    args->text[0] = Copy(fileName);
    args->code = success ? ERR_SDK_ERROR_NO : ERR_SDK_ERROR_GENERAL;
    Post(EventKind::AudioDecodeDone, std::move(args));
}

void CallBacks::PostVideoScanDone(const KString& fileName, std::int32_t errorCode,
                                  const tagVideoFormat& format) {
    auto args = std::make_unique<EventArgs>();
    args->text[0] = Copy(fileName);
    args->code = errorCode;
    args->video = format;
    Post(EventKind::VideoScanDone, std::move(args));
}

void CallBacks::PostStartVerify() {
    Post(EventKind::StartVerify);
}

void CallBacks::PostVerifyFile(const KString& fileName) {
    auto args = std::make_unique<EventArgs>();
    args->text[0] = Copy(fileName);
    Post(EventKind::VerifyFile, std::move(args));
}

void CallBacks::PostVerifyError(const KString& fileName, const KString& error) {
    auto args = std::make_unique<EventArgs>();
    args->text[0] = Copy(fileName);
    args->text[1] = Copy(error);
    Post(EventKind::VerifyError, std::move(args));
}

void CallBacks::PostVerifyDone(std::int32_t errors) {
    auto args = std::make_unique<EventArgs>();
    args->code = errors;
    Post(EventKind::VerifyDone, std::move(args));
}

void CallBacks::PostJobDone() {
    Post(EventKind::JobDone);
}

void CallBacks::PostBurnFile(const KString& fileName) {
    auto args = std::make_unique<EventArgs>();
    args->text[0] = Copy(fileName);
    Post(EventKind::BurnFile, std::move(args));
}

void CallBacks::PostInfoText(const KString& text, std::int32_t level) {
    auto args = std::make_unique<EventArgs>();
    args->text[0] = Copy(text);
    args->code = level;
    Post(EventKind::InfoText, std::move(args));
}

void CallBacks::PostProcess(float percent, float deviceBuffer, float cache, double bytesWritten,
                            double imageSize) {
    percent = Clamp(percent, 0, 1);
    deviceBuffer = Clamp(deviceBuffer, 0, 1);
    cache = Clamp(cache, 0, 1);
    {
        KScopedLock lock(lock_);
        if (!table_[static_cast<std::size_t>(EventKind::Process)].fn) {
            return;
        }
        if (percent == processPercent_ && deviceBuffer == processBuffer_ &&
            cache == processCache_ && bytesWritten == processWritten_ &&
            imageSize == processSize_) {
            return;
        }
        processPercent_ = percent;
        processBuffer_ = deviceBuffer;
        processCache_ = cache;
        processWritten_ = bytesWritten;
        processSize_ = imageSize;
        pending_ |= kProcess;
    }
    ILogger* log = GetLogger();
    KLogGroup group(log, u"Process");
    log->Log(u"Progress", static_cast<double>(percent));
    log->Log(u"Buffer usage", static_cast<double>(deviceBuffer));
    log->Log(u"Cache usage", static_cast<double>(cache));
    log->Log(u"Bytes written", bytesWritten);
    log->Log(u"Bytes still to be written", imageSize);
}

void CallBacks::PostAudioDecoder(float percent, const KString& fileName, std::int32_t audioType) {
    percent = Clamp(percent, 0, 100);
    {
        KScopedLock lock(lock_);
        if (table_[static_cast<std::size_t>(EventKind::AudioDecoder)].fn &&
            (percent != audioPercent_ || audioType != audioType_ || fileName.Str() != audioFile_)) {
            audioPercent_ = percent;
            audioFile_ = fileName.Str();
            audioType_ = audioType;
            pending_ |= kAudioDecoder;
        }
    }
    // Logged with or without a callback, with the values posted.
    ILogger* log = GetLogger();
    KLogGroup group(log, u"AudioDecoder");
    log->Log(u"Decoding progress", static_cast<double>(percent));
    log->Log(u"File name", fileName.View());
    log->Log(u"File type", static_cast<int>(audioType));
}

void CallBacks::PostVideoScanner(float percent, const KString& fileName) {
    percent = Clamp(percent, 0, 1);
    {
        KScopedLock lock(lock_);
        if (!table_[static_cast<std::size_t>(EventKind::VideoScanner)].fn) {
            return;
        }
        if (std::fabs(percent - videoPercent_) < 0.01f && fileName.Str() == videoFile_) {
            return;
        }
        videoPercent_ = percent;
        videoFile_ = fileName.Str();
        pending_ |= kVideoScanner;
    }
    ILogger* log = GetLogger();
    KLogGroup group(log, u"Video scanner");
    log->Log(u"Scanning progress", static_cast<double>(percent));
    log->Log(u"Filename", fileName.View());
}

void CallBacks::Run() {
    hubThread_.store(std::this_thread::get_id());
    while (!stop_.load()) {
        Pass();
        KThread::Sleep(kPassMs);
    }
}

void CallBacks::Pass() {
    KScopedLock delivery(deliveryLock_);
    unsigned bits = 0;
    float process[3] = {};
    double processBytes[2] = {};
    float audioPercent = 0;
    float videoPercent = 0;
    {
        // Take what is there and let posting threads go on while the callbacks run.
        KScopedLock lock(lock_);
        bits = std::exchange(pending_, 0u);
        if (bits & kProcess) {
            process[0] = processPercent_;
            process[1] = processBuffer_;
            process[2] = processCache_;
            processBytes[0] = processWritten_;
            processBytes[1] = processSize_;
        }
        if (bits & kAudioDecoder) {
            audioPercent = audioPercent_;
            passAudioFile_ = audioFile_;
        }
        if (bits & kVideoScanner) {
            videoPercent = videoPercent_;
            passVideoFile_ = videoFile_;
        }
        batch_.swap(queue_);
    }
    if (bits & kProcess) {
        void* user = nullptr;
        if (auto fn = GetProcessCallback(&user)) {
            fn(process[0] * 100, process[1] * 100, process[2] * 100, processBytes[0],
               processBytes[1], user);
        }
    }
    if (bits & kAudioDecoder) {
        void* user = nullptr;
        if (auto fn = GetAudioDecoderCallback(&user)) {
            fn(audioPercent * 100, passAudioFile_.c_str(), 0, user);
        }
    }
    if (bits & kVideoScanner) {
        void* user = nullptr;
        if (auto fn = GetVideoScannerCallback(&user)) {
            fn(videoPercent * 100, passVideoFile_.c_str(), user);
        }
    }
    for (const QueuedEvent& event : batch_) {
        Deliver(event);
    }
    batch_.clear();
}

const CallBacks::EventArgs& CallBacks::ArgsOf(const QueuedEvent& event) {
    static const EventArgs kNone;
    return event.args ? *event.args : kNone;
}

void CallBacks::Deliver(const QueuedEvent& event) {
    const EventArgs& a = ArgsOf(event);
    void* user = nullptr;
    switch (event.kind) {
        case EventKind::EraseDone:
            if (auto fn = GetEraseDoneCallback(&user)) {
                fn(ErrorOrNull(a.text[0]), user);
            }
            break;
        case EventKind::Finalize:
            if (auto fn = GetFinalizeCallback(&user)) {
                fn(user);
            }
            break;
        case EventKind::BurnDone:
            if (auto fn = GetBurnDoneCallback(&user)) {
                fn(ErrorOrNull(a.text[0]), user);
            }
            break;
        case EventKind::AddFile:
            if (auto fn = GetAddFileCallback(&user)) {
                fn(a.text[0].c_str(), a.text[1].c_str(), a.text[2].c_str(), a.text[3].c_str(),
                   a.number[0], a.number[1], user);
            }
            break;
        case EventKind::CreateDir:
            if (auto fn = GetCreateDirCallback(&user)) {
                fn(a.text[0].c_str(), a.text[1].c_str(), a.text[2].c_str(), a.text[3].c_str(),
                   user);
            }
            break;
        case EventKind::RemoveFile:
            if (auto fn = GetRemoveFileCallback(&user)) {
                fn(a.text[0].c_str(), a.text[1].c_str(), a.text[2].c_str(), user);
            }
            break;
        case EventKind::AudioDecodeDone:
            if (auto fn = GetAudioDecodeDoneCallback(&user)) {
                const KString error = GetTextString(a.code);
                fn(a.text[0].c_str(), error.GetText(), a.code, user);
            }
            break;
        case EventKind::VideoScanDone:
            if (auto fn = GetVideoScanDoneCallback(&user)) {
                const KString error = GetTextString(a.code);
                tagVideoFormatBlock block;
                block.Format = a.video;
                fn(a.text[0].c_str(), error.GetText(), a.code, block, user);
            }
            break;
        case EventKind::StartVerify:
            if (auto fn = GetStartVerifyCallback(&user)) {
                fn(user);
            }
            break;
        case EventKind::VerifyFile:
            if (auto fn = GetVerifyFileCallback(&user)) {
                fn(a.text[0].c_str(), user);
            }
            break;
        case EventKind::VerifyError:
            if (auto fn = GetVerifyErrorCallback(&user)) {
                fn(a.text[0].c_str(), a.text[1].c_str(), user);
            }
            break;
        case EventKind::VerifyDone:
            if (auto fn = GetVerifyDoneCallback(&user)) {
                fn(a.code, user);
            }
            break;
        case EventKind::JobDone:
            if (auto fn = GetJobDoneCallback(&user)) {
                fn(user);
            }
            break;
        case EventKind::BurnFile:
            if (auto fn = GetBurnFileCallback(&user)) {
                fn(a.text[0].c_str(), user);
            }
            break;
        case EventKind::InfoText:
            if (auto fn = GetInfoTextCallback(&user)) {
                fn(a.text[0].c_str(), a.code, user);
            }
            break;
        case EventKind::Process:
        case EventKind::AudioDecoder:
        case EventKind::VideoScanner:
        case EventKind::RAWData:
            break;
    }
    if (ILogger* log = GetLogger()) {
        WriteEntry(*log, event);
    }
}

void CallBacks::WriteEntry(ILogger& log, const QueuedEvent& event) {
    const EventArgs& a = ArgsOf(event);
    switch (event.kind) {
        case EventKind::EraseDone: {
            KLogGroup group(log, u"EraseDone");
            if (!a.text[0].empty()) {
                log.Format(u"Deletion error : %ls", a.text[0]);
            }
            break;
        }
        case EventKind::Finalize:
            log.Line(u"Finalize");
            break;
        case EventKind::BurnDone:
            if (a.text[0].empty()) {
                log.Line(u"Burn done");
            } else {
                log.Format(u"Burn done with errors: %ls", a.text[0]);
            }
            break;
        case EventKind::AddFile:
            log.Format(u"AddFile : %ls", a.text[0]);
            break;
        case EventKind::CreateDir: {
            KLogGroup group(log, u"Create directory");
            log.Format(u"Full name : %ls", a.text[0]);
            log.Format(u"UDF name : %ls", a.text[3]);
            break;
        }
        case EventKind::RemoveFile:
            log.Format(u"Remove file : %ls", a.text[0]);
            break;
        case EventKind::AudioDecodeDone: {
            KLogGroup group(log, u"AudioDecodeDone");
            log.Log(u"Filename", a.text[0]);
            if (a.code != ERR_SDK_ERROR_NO) {
                log.Log(u"Error string", GetTextString(ERR_SDK_ERROR_GENERAL).View());
            }
            break;
        }
        case EventKind::VideoScanDone: {
            KLogGroup group(log, u"VideoScanDone");
            log.Log(u"Filename", a.text[0]);
            if (a.code != ERR_SDK_ERROR_NO) {
                log.Log(u"Error", GetTextString(a.code).View());
            }
            if (a.video.Usable != 0) {
                log.Log(u"Video width", static_cast<int>(a.video.Width));
                log.Log(u"Video height", static_cast<int>(a.video.Height));
                log.Log(u"Bitrate", static_cast<int>(a.video.BitRate));
                log.Log(u"Frame rate", static_cast<double>(a.video.FramesPerSecond));
            }
            break;
        }
        case EventKind::StartVerify:
            log.Line(u"Verification Started");
            break;
        case EventKind::VerifyFile:
            log.Format(u"VerifyFile : %ls", a.text[0]);
            break;
        case EventKind::VerifyError: {
            const std::u16string title = u"VerifyFileError : " + a.text[0];
            KLogGroup group(log, title);
            log.Log(u"Error", a.text[1]);
            break;
        }
        case EventKind::VerifyDone: {
            KLogGroup group(log, u"VerifyDone");
            log.Log(u"Errors", static_cast<int>(a.code));
            break;
        }
        case EventKind::JobDone:
            log.Line(u"Burning job is done");
            break;
        case EventKind::BurnFile:
            log.Format(u"Burning %ls", a.text[0]);
            break;
        case EventKind::InfoText:
            log.Line(a.text[0]);
            break;
        case EventKind::Process:
        case EventKind::AudioDecoder:
        case EventKind::VideoScanner:
        case EventKind::RAWData:
            break;
    }
}

void DebugMsg(const KString& text, int type, CallBacks* hub) {
    if (type > 50) {
        return;
    }
    LogPrintf("DebugMsg:\r\nMsg=%s\r\nType=%d", text, type);
    if (hub) {
        if (ILogger* log = hub->GetLogger()) {
            log->Line(text.View());
        }
    }
}
