// The audio player library's C interface: decodes sound files into CD audio for a callback,
// plays them on the sound device, and reports their play times.
//
// The engine loads KivPlayerU32.so at run time and resolves these six names; the *Fn types are
// what it casts the resolved addresses to. Every call is safe with null pointers, a handle of 0
// or an unknown handle; none throws. "Non-zero" answers mean success.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#define KIV_PLAYER_STATIC_ASSERT static_assert
extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>
#define KIV_PLAYER_STATIC_ASSERT _Static_assert
#endif

// One playback; 0 is none. Handles are never reused while the library is loaded.
typedef uintptr_t KivPlayHandle;

// What the library tells a playback's callback. Calls come on the playback's own thread, one at
// a time: first the start notice, then the data, then the end notice (also after a stop or a
// decoding error). The callback may block; the library holds no lock while calling it. Its
// answer is ignored.
enum {
    // kind: pointer to 16-bit little-endian stereo samples at 44100 Hz, interleaved left/right;
    // value: their byte count (a multiple of 4). The pointer is valid during the call only.
    KIV_PLAY_DATA = 0,
    // kind: one of KIV_NOTICE_*; value: 0.
    KIV_PLAY_NOTICE = 1
};
enum { KIV_NOTICE_START = 0, KIV_NOTICE_END = 1 };

typedef int32_t (*KivPlayCallback)(void* callbackObject, int32_t type, intptr_t kind,
                                   intptr_t value);

// WaitPlayMp3's time-out that never runs out.
#define KIV_PLAY_WAIT_FOREVER 0xFFFFFFFFu

#pragma pack(push, 1)
// What GetMp3Info tells about a file. All lengths are those of the file's own sound, which a
// playback delivers as CD audio (resampled when the file's rate is not 44100 Hz).
typedef struct KivMp3Info {
    int32_t sampleRate;     // 0: the file's sample rate in Hz
    int32_t channels;       // 4: the file's channel count
    int32_t bitRate;        // 8: average bit rate in kbit/s, from the file size and length
    int32_t playSeconds;    // 12: the length in whole seconds, rounded up so that all fits
    double lengthSeconds;   // 16: the length in seconds: frames / sampleRate
    int64_t frames;         // 24: the length in frames at the file's own rate
    uint8_t reserved[1260]; // 32: zero
} KivMp3Info;
#pragma pack(pop)

KIV_PLAYER_STATIC_ASSERT(sizeof(KivMp3Info) == 1292, "the information block is 1292 bytes");
KIV_PLAYER_STATIC_ASSERT(offsetof(KivMp3Info, playSeconds) == 12, "whole seconds at byte 12");
KIV_PLAYER_STATIC_ASSERT(offsetof(KivMp3Info, lengthSeconds) == 16, "precise length at byte 16");

// Starts playing the file at path (UTF-16, zero-terminated) on a thread of its own.
// flag 0: the sound goes to callback (required) as KIV_PLAY_DATA calls.
// flag non-zero: the sound goes to the default sound device; callback, when given, gets the
// start and end notices only.
// On success *handle is the new playback (written before its first callback); on failure it is
// 0 and no thread is left running. Fails for a null path or handle, a file that can't be opened
// or decoded, and when no sound device opens. Every successful call needs StopPlayMp3 and
// FreePlayHandle on the handle.
int32_t PlayMp3(const char16_t* path, void* callbackObject, KivPlayHandle* handle,
                KivPlayCallback callback, uint8_t flag);

// Asks a playback to stop and waits until its thread has made its last callback. Called from
// the playback's own callback it only asks. Non-zero when the handle is known.
int32_t StopPlayMp3(KivPlayHandle handle);

// Releases a handle (stopping the playback first if it still runs). Non-zero when it was known.
int32_t FreePlayHandle(KivPlayHandle handle);

// Waits up to timeoutMs milliseconds (KIV_PLAY_WAIT_FOREVER: no limit) for a playback to end,
// because its sound is all delivered or it was stopped. Non-zero when it has ended; 0 on time-out,
// for an unknown handle, and when called from the playback's own callback.
int32_t WaitPlayMp3(KivPlayHandle handle, uint32_t timeoutMs);

// The position of a playback in milliseconds into *positionMs: how much sound it has handed to
// the callback or the sound device so far. Non-zero when the handle is known.
int32_t GetPlayerTime(KivPlayHandle handle, uint32_t* positionMs);

// Fills *info (1292 bytes) for the file at path (UTF-16, zero-terminated). Non-zero on success;
// on failure *info is all zero when info is not null.
int32_t GetMp3Info(const char16_t* path, KivMp3Info* info);

typedef int32_t (*KivPlayMp3Fn)(const char16_t*, void*, KivPlayHandle*, KivPlayCallback, uint8_t);
typedef int32_t (*KivStopPlayMp3Fn)(KivPlayHandle);
typedef int32_t (*KivFreePlayHandleFn)(KivPlayHandle);
typedef int32_t (*KivWaitPlayMp3Fn)(KivPlayHandle, uint32_t);
typedef int32_t (*KivGetPlayerTimeFn)(KivPlayHandle, uint32_t*);
typedef int32_t (*KivGetMp3InfoFn)(const char16_t*, KivMp3Info*);

#ifdef __cplusplus
} // extern "C"
#endif
#undef KIV_PLAYER_STATIC_ASSERT
