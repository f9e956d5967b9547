// The client's callback functions: event kinds, function types and the video-format block.
#pragma once

#include <cstddef>
#include <cstdint>

// Callbacks get their registered user value as the last argument. Texts are zero-terminated
// UTF-16, owned by the engine and valid only during the call; an error text is null when
// there was no error.

// The event kinds, in the order of the hub's callback table.
enum class EventKind : int {
    EraseDone,
    Finalize,
    BurnDone,
    AddFile,
    CreateDir,
    RemoveFile,
    Process,
    AudioDecoder,
    AudioDecodeDone,
    VideoScanner,
    VideoScanDone,
    StartVerify,
    VerifyFile,
    VerifyError,
    VerifyDone,
    JobDone,
    BurnFile,
    RAWData,
    InfoText,
};

inline constexpr int kEventKindCount = static_cast<int>(EventKind::InfoText) + 1;

#pragma pack(push, 1)

// What the video scanner found about a file. One that it could not fill holds the defaults.
struct tagVideoFormat {
    std::uint8_t Usable = 255;
    std::int32_t Width = -1;
    std::int32_t Height = -1;
    std::int32_t BitRate = -1;
    double FramesPerSecond = -1.0;
    std::int32_t AspectRatio = -1; // EAspectRatio
    std::int32_t PlayTime = -1;
};

// The video-format record as a VideoScanDone callback receives it: eleven 32-bit slots, the
// record in the first 29 bytes, the rest without a value.
struct tagVideoFormatBlock {
    tagVideoFormat Format;
    std::uint8_t Unused[15] = {};
};

#pragma pack(pop)

static_assert(sizeof(tagVideoFormat) == 29);
static_assert(offsetof(tagVideoFormat, Width) == 1);
static_assert(offsetof(tagVideoFormat, Height) == 5);
static_assert(offsetof(tagVideoFormat, BitRate) == 9);
static_assert(offsetof(tagVideoFormat, FramesPerSecond) == 13);
static_assert(offsetof(tagVideoFormat, AspectRatio) == 21);
static_assert(offsetof(tagVideoFormat, PlayTime) == 25);
static_assert(sizeof(tagVideoFormatBlock) == 44);

extern "C" {

typedef void (*EraseDoneEventCallback)(const char16_t* error, void* user);
typedef void (*FinalizeEventCallback)(void* user);
typedef void (*BurnDoneEventCallback)(const char16_t* error, void* user);
// dateTime: seconds since 1970-01-01 UTC; size in bytes.
typedef void (*AddFileEventCallback)(const char16_t* fullPath, const char16_t* jolietName,
                                     const char16_t* isoName, const char16_t* udfName,
                                     double dateTime, double size, void* user);
typedef void (*CreateDirEventCallback)(const char16_t* fullName, const char16_t* jolietName,
                                       const char16_t* isoName, const char16_t* udfName,
                                       void* user);
typedef void (*RemoveFileEventCallback)(const char16_t* fullPath, const char16_t* destination,
                                        const char16_t* file, void* user);
// Percentages 0 to 100; bytes written and the image size in bytes.
typedef void (*ProcessEventCallback)(float percent, float deviceBuffer, float cache,
                                     double bytesWritten, double imageSize, void* user);
typedef void (*AudioDecoderEventCallback)(float progress, const char16_t* fileName,
                                          std::int32_t audioType, void* user);
typedef void (*AudioDecodeDoneEventCallback)(const char16_t* fileName, const char16_t* error,
                                             std::int32_t errorCode, void* user);
typedef void (*VideoScannerEventCallback)(float percent, const char16_t* fileName, void* user);
typedef void (*VideoScanDoneEventCallback)(const char16_t* fileName, const char16_t* error,
                                           std::int32_t errorCode, tagVideoFormatBlock format,
                                           void* user);
typedef void (*StartVerifyEventCallback)(void* user);
typedef void (*VerifyFileEventCallback)(const char16_t* fileName, void* user);
typedef void (*VerifyErrorEventCallback)(const char16_t* fileName, const char16_t* error,
                                         void* user);
typedef void (*VerifyDoneEventCallback)(std::int32_t errors, void* user);
typedef void (*JobDoneEventCallback)(void* user);
typedef void (*BurnFileEventCallback)(const char16_t* fileName, void* user);
// Called on the job thread: fills buffer with the sectors from lba on and sets delivered to the
// number of bytes; a result other than 0 ends the job with it.
typedef std::int32_t (*RAWDataEventCallback)(std::int32_t lba, std::uint8_t* buffer,
                                             std::int32_t size, std::int32_t* delivered,
                                             void* user);
typedef void (*InfoTextEventCallback)(const char16_t* text, std::int32_t level, void* user);

// The client's source of message texts. count: in, the buffer's capacity in characters; out,
// the text's length. 0 when the text and its 0 were copied; 26 when the buffer is too small;
// 25 leaves the text to the engine.
typedef std::int32_t (*TextProviderCallback)(std::int32_t id, char16_t* buffer, std::int32_t* count,
                                             void* user);
}
