// What the tasks that read a medium into files share: their read settings, the read speed, and
// a producer thread that fills a ring with the task's hold on it.
#pragma once

#include "api/CallRecords.h"
#include "foundation/KCircularBuffer.h"
#include "foundation/KThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace DrvLib {
class MMDevice;
}

namespace Projects {

// Error correction on (a failing chunk is read again sector by sector), 20 drive retries.
tagReadErrorCorrectionParams ReadingTaskParams();

// Sets the device's read speed to its maximum; a device that does not say keeps its own.
void SetMaximumReadSpeed(DrvLib::MMDevice& device);

// The ring size of the track-saving and file-import tasks.
inline constexpr std::size_t kReaderRingBytes = 20971520;

// A producer writes into the ring it is given and marks it finished when it ends, whatever
// made it end. Result says why it stopped early: 0 when it read everything it was asked for.
class RingProducer : public KThread {
public:
    std::int32_t Result() const { return result_.load(); }

protected:
    explicit RingProducer(KCircularBuffer& ring) : ring_(ring) {}
    void SetResult(std::int32_t code) { result_.store(code); }
    KCircularBuffer& ring_;

private:
    std::atomic<std::int32_t> result_{0};
};

// Starts the producer joinable, time-sharing, five below that policy's highest priority. On
// every way out (Stop or destruction) the ring is aborted before the producer is joined, so a
// producer waiting for space always ends; a producer that could not start is not joined.
class ProducerHold {
public:
    ProducerHold(KCircularBuffer& ring, KThread& producer);
    ~ProducerHold() { Stop(); }
    ProducerHold(const ProducerHold&) = delete;
    ProducerHold& operator=(const ProducerHold&) = delete;

    bool Started() const { return started_; }
    void Stop();

private:
    KCircularBuffer& ring_;
    KThread& producer_;
    bool started_ = false;
};

} // namespace Projects
