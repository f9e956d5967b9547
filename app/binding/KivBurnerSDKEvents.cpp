// The engine's callbacks: each copies its arguments and posts them to the component's thread,
// which raises the component's signal; none waits for that thread. The raw-data request is the
// exception: the engine needs its answer, so its handler runs on the calling thread.
#include "KivBurnerSDKCore.h"
#include "KivBurnerSDKMain.h"

#include <QMetaMethod>
#include <QMetaObject>

#include <cstring>

namespace {

// A null text (no error) becomes the empty string.
QString FromEngine(const char16_t* text) {
    return text == nullptr ? QString() : QString::fromUtf16(text);
}

TKivBurnerSDK* Sdk(void* user) {
    return static_cast<TKivBurnerSDK*>(user);
}

// The engine's 44-byte video-format block, read field by field at its packed offsets.
TVideoFormat UnpackVideoFormat(const tagVideoFormatBlock& block) {
    std::uint8_t bytes[sizeof(tagVideoFormatBlock)];
    std::memcpy(bytes, &block, sizeof bytes);
    auto int32At = [&bytes](std::size_t offset) {
        std::int32_t value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    };
    TVideoFormat format;
    format.Useable = bytes[0] == 1;
    format.Width = int32At(1);
    format.Height = int32At(5);
    format.BitRate = int32At(9);
    std::memcpy(&format.FPS, bytes + 13, sizeof format.FPS);
    format.AspectRatio = bytes[21] <= arUnknown ? static_cast<TAspectRatio>(bytes[21]) : arUnknown;
    format.Playtime = int32At(25);
    return format;
}

} // namespace

template <typename Signal>
bool TKivBurnerSDK::Assigned(Signal signal) const {
    // Takes the object's connection lock, so it may be asked from the engine's thread.
    return isSignalConnected(QMetaMethod::fromSignal(signal));
}

void TKivBurnerSDK::Post(std::function<void()> fn) {
    // Queued calls to one object from one thread arrive in the order they were posted; they
    // are dropped with the object.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// The procedures registered with the engine; the user value is the component.
struct BindingCallbacks {
    static void InfoText(const char16_t* text, std::int32_t level, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (level > sdk->InfoTextLevel() || !sdk->Assigned(&TKivBurnerSDK::OnInfoText)) {
            return;
        }
        sdk->Post([sdk, text = FromEngine(text), level] {
            emit sdk->OnInfoText(sdk, text, static_cast<TInfoTextLevel>(level));
        });
    }
    static void Process(float percent, float deviceBuffer, float cache, double bytesWritten,
                        double imageSize, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnProcess)) {
            return;
        }
        sdk->Post([=] {
            emit sdk->OnProcess(sdk, percent, deviceBuffer, cache, bytesWritten, imageSize);
        });
    }
    static void BurnFile(const char16_t* fileName, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnBurnFile)) {
            return;
        }
        sdk->Post([sdk, name = FromEngine(fileName)] { emit sdk->OnBurnFile(sdk, name); });
    }
    static void EraseDone(const char16_t* error, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnEraseDone)) {
            return;
        }
        sdk->Post([sdk, text = FromEngine(error)] { emit sdk->OnEraseDone(sdk, text); });
    }
    static void Finalize(void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnFinalize)) {
            return;
        }
        sdk->Post([sdk] { emit sdk->OnFinalize(sdk); });
    }
    static void BurnDone(const char16_t* error, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnBurnDone)) {
            return;
        }
        sdk->Post([sdk, text = FromEngine(error)] { emit sdk->OnBurnDone(sdk, text); });
    }
    static void JobDone(void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnJobDone)) {
            return;
        }
        sdk->Post([sdk] { emit sdk->OnJobDone(sdk); });
    }
    static void AddFile(const char16_t* fullPath, const char16_t* jolietName,
                        const char16_t* isoName, const char16_t* udfName, double dateTime,
                        double size, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnAddFile)) {
            return;
        }
        sdk->Post([sdk, path = FromEngine(fullPath), joliet = FromEngine(jolietName),
                   iso = FromEngine(isoName), udf = FromEngine(udfName), dateTime,
                   size] { emit sdk->OnAddFile(sdk, path, joliet, iso, udf, dateTime, size); });
    }
    static void CreateDir(const char16_t* fullName, const char16_t* jolietName,
                          const char16_t* isoName, const char16_t* udfName, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnCreateDir)) {
            return;
        }
        sdk->Post([sdk, name = FromEngine(fullName), joliet = FromEngine(jolietName),
                   iso = FromEngine(isoName), udf = FromEngine(udfName)] {
            emit sdk->OnCreateDir(sdk, name, joliet, iso, udf);
        });
    }
    static void RemoveFile(const char16_t* fullPath, const char16_t* destination,
                           const char16_t* file, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnRemoveFile)) {
            return;
        }
        sdk->Post(
            [sdk, path = FromEngine(fullPath), destination = FromEngine(destination),
             file = FromEngine(file)] { emit sdk->OnRemoveFile(sdk, path, destination, file); });
    }
    static void AudioDecodeDone(const char16_t* fileName, const char16_t* error,
                                std::int32_t errorCode, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnAudioDecodeDone)) {
            return;
        }
        sdk->Post([sdk, name = FromEngine(fileName), text = FromEngine(error), errorCode] {
            emit sdk->OnAudioDecodeDone(sdk, name, text, errorCode);
        });
    }
    static void VideoScanner(float percent, const char16_t* fileName, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnVideoScanner)) {
            return;
        }
        sdk->Post([sdk, percent, name = FromEngine(fileName)] {
            emit sdk->OnVideoScanner(sdk, percent, name);
        });
    }
    static void VideoScanDone(const char16_t* fileName, const char16_t* error,
                              std::int32_t errorCode, tagVideoFormatBlock block, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnVideoScanDone)) {
            return;
        }
        sdk->Post([sdk, name = FromEngine(fileName), text = FromEngine(error), errorCode,
                   format = UnpackVideoFormat(block)]() mutable {
            emit sdk->OnVideoScanDone(sdk, name, text, errorCode, format);
        });
    }
    static void StartVerify(void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnStartVerify)) {
            return;
        }
        sdk->Post([sdk] { emit sdk->OnStartVerify(sdk); });
    }
    static void VerifyFile(const char16_t* fileName, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnVerifyFile)) {
            return;
        }
        sdk->Post([sdk, name = FromEngine(fileName)] { emit sdk->OnVerifyFile(sdk, name); });
    }
    static void VerifyError(const char16_t* fileName, const char16_t* error, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnVerifyError)) {
            return;
        }
        sdk->Post([sdk, name = FromEngine(fileName), text = FromEngine(error)] {
            emit sdk->OnVerifyError(sdk, name, text);
        });
    }
    static void VerifyDone(std::int32_t errors, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        if (!sdk->Assigned(&TKivBurnerSDK::OnVerifyDone)) {
            return;
        }
        sdk->Post([sdk, errors] { emit sdk->OnVerifyDone(sdk, errors); });
    }
    static std::int32_t RAWData(std::int32_t lba, std::uint8_t* buffer, std::int32_t size,
                                std::int32_t* delivered, void* user) {
        TKivBurnerSDK* sdk = Sdk(user);
        TRawDataEvent handler;
        {
            std::lock_guard<std::mutex> lock(sdk->rawDataLock_);
            handler = sdk->onRawData_;
        }
        if (!handler) {
            return 0;
        }
        int read = delivered != nullptr ? *delivered : 0;
        int returnCode = 0;
        handler(sdk, lba, buffer, size, read, returnCode);
        if (delivered != nullptr) {
            *delivered = read;
        }
        return returnCode;
    }
};

void TKivBurnerSDK::RegisterCallbacks() {
    const auto& engine = KivBurnerSDKCore::EntryPoints();
    void* user = this;
    // The engine delivers info texts of every level; the component filters by InfoTextLevel.
    engine.SetInfoTextEventCallback(&BindingCallbacks::InfoText, ilHighDebug, user);
    engine.SetProcessEventCallback(&BindingCallbacks::Process, user);
    engine.SetBurnFileEventCallback(&BindingCallbacks::BurnFile, user);
    engine.SetEraseDoneEventCallback(&BindingCallbacks::EraseDone, user);
    engine.SetFinalizeEventCallback(&BindingCallbacks::Finalize, user);
    engine.SetBurnDoneEventCallback(&BindingCallbacks::BurnDone, user);
    engine.SetJobDoneEventCallback(&BindingCallbacks::JobDone, user);
    engine.SetAddFileEventCallback(&BindingCallbacks::AddFile, user);
    engine.SetCreateDirEventCallback(&BindingCallbacks::CreateDir, user);
    engine.SetRemoveFileEventCallback(&BindingCallbacks::RemoveFile, user);
    engine.SetAudioDecodeDoneEventCallback(&BindingCallbacks::AudioDecodeDone, user);
    engine.SetVideoScannerEventCallback(&BindingCallbacks::VideoScanner, user);
    engine.SetVideoScanDoneEventCallback(&BindingCallbacks::VideoScanDone, user);
    engine.SetStartVerifyEventCallback(&BindingCallbacks::StartVerify, user);
    engine.SetVerifyFileEventCallback(&BindingCallbacks::VerifyFile, user);
    engine.SetVerifyErrorEventCallback(&BindingCallbacks::VerifyError, user);
    engine.SetVerifyDoneEventCallback(&BindingCallbacks::VerifyDone, user);
    engine.SetRAWDataEventCallback(&BindingCallbacks::RAWData, user);
}
