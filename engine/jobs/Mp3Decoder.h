// The pull-style audio decoder that the CUE audio reader reads from: the player library pushes
// decoded samples into a ring of 32 chunks on its thread, the reader takes them out.
#pragma once

#include "KivPlayerU32.h"
#include "foundation/AutoPtr.h"
#include "foundation/KEvent.h"
#include "foundation/KString.h"
#include "foundation/KThread.h"
#include "foundation/Mixins.h"
#include "jobs/IPlayCallback.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

class CallBacks;
class PlayerLibraryBinding;

namespace Mp3Lib {

// Used in this order: SetFileName, Init, Start, Read until it answers false, Stop, Free, delete.
class IDecoder {
public:
    virtual ~IDecoder() = default;

    // Allocates the ring; false (nothing kept) for a chunk size of 0 or when memory runs out.
    virtual bool Init(std::size_t chunkSize) = 0;
    virtual void SetFileName(const KString& fileName) = 0;
    // Starts the decoding thread; false when it could not start (Read then answers false).
    virtual bool Start() = 0;
    // Blocks until decoded data or the end is there. Delivers at most count bytes of one chunk;
    // false (delivered 0) once every chunk has been read and the decoding thread has finished.
    virtual bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) = 0;
    // Ends the decoding (also a playback that still runs, whose remaining data is dropped) and
    // waits for the decoding thread.
    virtual void Stop() = 0;
    virtual void Free() = 0;

protected:
    IDecoder() = default;
    IDecoder(const IDecoder&) = default;
    IDecoder& operator=(const IDecoder&) = default;
};

// The chunks pass between the library's thread (the writer, in OnData) and the reader through
// two semaphores: the writer owns a chunk from taking a free count until it releases a filled
// count, the reader from taking a filled count until it releases a free count, so no chunk is
// touched by both. Stop requested ends every wait. Not copyable (through KThread).
class CDecoder : public IPlayCallback, public IDecoder, public KThread {
public:
    static constexpr std::size_t kChunkCount = 32;

    // The hub (not owned, may be null) receives the notice of a file that cannot be played.
    CDecoder(CallBacks* hub, PlayerLibraryBinding& binding);
    // Stops a decoding that still runs, then frees.
    ~CDecoder() override;

    bool Init(std::size_t chunkSize) override;
    void SetFileName(const KString& fileName) override { fileName_ = fileName; }
    bool Start() override;
    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override;
    void Stop() override;
    void Free() override;

    void OnData(const std::uint8_t* data, std::size_t count) override;
    void OnStart() override {}
    void OnEnd() override { playbackEnded_.Set(); }
    void OnPause() override {}
    bool Query16() override { return false; }
    bool Query17() override { return false; }
    bool Query18() override { return false; }
    std::int32_t Query19() override { return 3; }
    std::int32_t Query21(bool) override { return E_FAIL; }
    bool Query22() override { return false; }
    void OnNotify(std::intptr_t, std::intptr_t) override {}

protected:
    void Run() override;

private:
    std::uint8_t* Chunk(std::size_t index) { return storage_.get() + index * chunkSize_; }
    // Waits for the first of stop requested (false) and a free chunk (true, one taken).
    bool TakeFreeChunk();

    CallBacks* hub_;
    PlayerLibraryBinding& binding_;
    KivPlayHandle handle_ = 0;
    KSemaphore freeChunks_{kChunkCount, kChunkCount};
    KSemaphore filledChunks_{0, kChunkCount};
    KEvent threadFinished_;
    KEvent stopRequested_;
    KEvent playbackEnded_;
    KWaitCondition waiter_;
    EventPtrVector stopOrFree_{2};
    EventPtrVector stopOrEnded_{2};
    EventPtrVector filledOrFinished_{2};
    std::size_t chunkSize_ = 0;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::array<std::size_t, kChunkCount> fill_{};
    std::size_t readIndex_ = 0;
    std::size_t writeIndex_ = 0;
    std::size_t writeOffset_ = 0;
    bool needNewChunk_ = true;
    KString fileName_;
};

// A new decoder playing through the binding; null when memory runs out.
AutoPtr<IDecoder> CreateDecoder(CallBacks* hub, PlayerLibraryBinding& binding);

} // namespace Mp3Lib
