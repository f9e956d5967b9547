#include "jobs/Mp3Decoder.h"

#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "jobs/PlayerLibraryBinding.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <sched.h>

namespace Mp3Lib {

CDecoder::CDecoder(CallBacks* hub, PlayerLibraryBinding& binding) : hub_(hub), binding_(binding) {
    // Registered before any thread exists, as the events require.
    for (KEvent* event : std::initializer_list<KEvent*>{
             &freeChunks_, &filledChunks_, &threadFinished_, &stopRequested_, &playbackEnded_}) {
        event->AddWaiter(&waiter_);
    }
    // Built once: the waits run per chunk and must not allocate.
    stopOrFree_.SetAt(0, &stopRequested_);
    stopOrFree_.SetAt(1, &freeChunks_);
    stopOrEnded_.SetAt(0, &stopRequested_);
    stopOrEnded_.SetAt(1, &playbackEnded_);
    filledOrFinished_.SetAt(0, &filledChunks_);
    filledOrFinished_.SetAt(1, &threadFinished_);
}

CDecoder::~CDecoder() {
    Stop();
    Free();
}

bool CDecoder::Init(std::size_t chunkSize) {
    Free();
    if (chunkSize == 0 || chunkSize > std::numeric_limits<std::size_t>::max() / kChunkCount) {
        return false;
    }
    try {
        storage_ = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkCount * chunkSize);
    } catch (const std::bad_alloc&) {
        Free();
        return false;
    }
    chunkSize_ = chunkSize;
    fill_.fill(0);
    readIndex_ = 0;
    writeIndex_ = 0;
    writeOffset_ = 0;
    needNewChunk_ = true;
    return true;
}

bool CDecoder::Start() {
    KThreadAttributes attributes;
    attributes.SetDetachState(false);
    attributes.SetSchedPolicy(SCHED_OTHER);
    attributes.SetSchedParam(sched_get_priority_max(SCHED_OTHER) - 5);
    if (!storage_ || !KThread::Start(attributes)) {
        // Nothing will come: the reader must not wait for it.
        threadFinished_.Set();
        return false;
    }
    return true;
}

void CDecoder::Stop() {
    stopRequested_.Set();
    if (!Join()) {
        // Never started (or already stopped): a later Read must not wait.
        threadFinished_.Set();
    }
}

void CDecoder::Free() {
    storage_.reset();
    chunkSize_ = 0;
    fill_.fill(0);
}

bool CDecoder::TakeFreeChunk() {
    return KEvent::WaitAny(stopOrFree_, waiter_) == 1;
}

void CDecoder::Run() {
    if (!binding_.PlayWithCallback(fileName_, this, handle_, false)) {
        if (hub_ != nullptr) {
            hub_->PostInfoText(
                KString::FromFormat(hub_->GetTextString(ERR_SDK_ERROR_FILEINUSE), fileName_), 0);
        }
        binding_.StopAndFree(handle_);
        threadFinished_.Set();
        return;
    }
    if (KEvent::WaitAny(stopOrEnded_, waiter_) == 0) {
        // The library's thread leaves a wait for a free chunk on stop requested, so this ends.
        binding_.StopAndFree(handle_);
    } else {
        playbackEnded_.Reset();
        // The end notice was the library's last call; its handle is released now.
        binding_.StopAndFree(handle_);
        if (!needNewChunk_) {
            filledChunks_.Release();
        }
        // All free again means the reader has taken every chunk.
        for (std::size_t i = 0; i < kChunkCount && TakeFreeChunk(); ++i) {
        }
    }
    handle_ = 0;
    threadFinished_.Set();
}

void CDecoder::OnData(const std::uint8_t* data, std::size_t count) {
    if (!storage_) {
        return;
    }
    while (count > 0) {
        if (needNewChunk_) {
            if (!TakeFreeChunk()) {
                return; // stop requested: the rest is dropped
            }
            needNewChunk_ = false;
            writeOffset_ = 0;
            std::memset(Chunk(writeIndex_), 0, chunkSize_);
        }
        const std::size_t n = std::min(count, chunkSize_ - writeOffset_);
        std::memcpy(Chunk(writeIndex_) + writeOffset_, data, n);
        writeOffset_ += n;
        fill_[writeIndex_] = writeOffset_;
        data += n;
        count -= n;
        if (writeOffset_ < chunkSize_) {
            return;
        }
        needNewChunk_ = true;
        writeIndex_ = (writeIndex_ + 1) % kChunkCount;
        filledChunks_.Release();
    }
}

bool CDecoder::Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) {
    delivered = 0;
    if (!storage_) {
        return false;
    }
    if (KEvent::WaitAny(filledOrFinished_, waiter_) != 0) {
        return false;
    }
    std::uint8_t* chunk = Chunk(readIndex_);
    const std::size_t filled = fill_[readIndex_];
    const std::size_t m = buffer != nullptr ? std::min(count, filled) : 0;
    if (m > 0) {
        std::memcpy(buffer, chunk, m);
    }
    delivered = m;
    if (m == filled) {
        readIndex_ = (readIndex_ + 1) % kChunkCount;
        freeChunks_.Release();
    } else {
        // The rest stays readable at the chunk's start.
        fill_[readIndex_] = filled - m;
        std::memmove(chunk, chunk + m, filled - m);
        filledChunks_.Release();
    }
    return true;
}

AutoPtr<IDecoder> CreateDecoder(CallBacks* hub, PlayerLibraryBinding& binding) {
    try {
        return AutoPtr<IDecoder>(std::make_unique<CDecoder>(hub, binding));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace Mp3Lib
