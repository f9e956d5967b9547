// The progress of a drive that closes a session or finalises a disc in the background: the
// drive's own indication or the clock against an estimate, and the estimates themselves.
#pragma once

#include "drives/MediumType.h"
#include "foundation/AutoPtr.h"
#include "foundation/Mixins.h"

#include <cstdint>

namespace Projects {

// Whole seconds of a monotonic clock, so that a change of the wall clock moves no estimate.
using ProgressClock = std::int64_t (*)();
std::int64_t MonotonicSeconds();

// Maps the drive's raw progress fraction (0 to 1) to the fraction reported. One generator
// belongs to one task and runs on the job thread.
class ProgressGenerator : public PolymorphicMix {
public:
    virtual float Map(float raw) = 0;
};

// The drive's fraction unchanged.
class DefaultProgressGen final : public ProgressGenerator {
public:
    float Map(float raw) override { return raw; }
};

// The clock only: elapsed seconds of the estimate. An estimate that runs out is stretched by
// 1.4 (at least by a second) until it covers the time passed.
class SimpleProgressGenerator final : public ProgressGenerator {
public:
    // An estimate of 0 counts as 1 second.
    explicit SimpleProgressGenerator(std::uint32_t estimateSeconds,
                                     ProgressClock clock = &MonotonicSeconds);
    float Map(float raw) override;

private:
    ProgressClock clock_;
    std::int64_t start_;
    std::int64_t estimate_;
};

// Follows the drive when it reports real progress (a fraction other than 0 and 1) within the
// first 4 seconds, or later once it reports more than the clock shows; until then the clock
// against the estimate, less the seconds that passed before the clock took over. An estimate
// that runs out grows by a third (at least by a second) until it covers the time passed.
class IntelligentProgressGenerator final : public ProgressGenerator {
public:
    // An estimate of 0 counts as 1 second; one of 5 seconds or less starts on the clock.
    explicit IntelligentProgressGenerator(std::uint32_t estimateSeconds,
                                          ProgressClock clock = &MonotonicSeconds);
    float Map(float raw) override;

private:
    enum class Mode { Undecided, Drive, Clock };

    ProgressClock clock_;
    Mode mode_;
    std::int64_t start_;
    std::int64_t estimate_;
};

AutoPtr<ProgressGenerator> CreateSimpleProgressGenerator(std::uint32_t estimateSeconds,
                                                         ProgressClock clock = &MonotonicSeconds);
AutoPtr<ProgressGenerator>
CreateIntelligentProgressGenerator(std::uint32_t estimateSeconds,
                                   ProgressClock clock = &MonotonicSeconds);

// Seconds that closing takes after writing size bytes at kbPerSecond: CD 360 / x (180 / x after
// the first session); DVD-R and DVD-RW sequential the padding up to 1228800 KiB (at least 90)
// over x in 1385 KB/s units, other DVD kinds 0; BD 10; anything else 0. An unknown speed (0 or
// less) gives 0 for CD and DVD: no estimate.
std::int32_t EstimateFinalizeSeconds(DrvLib::MediumType medium, std::uint64_t size,
                                     bool firstSession, std::int32_t kbPerSecond);
// Seconds that closing a session takes at kbPerSecond: 240 / x in CD speeds; 0 for an unknown
// speed.
std::int32_t EstimateSessionCloseSeconds(std::int32_t kbPerSecond);

} // namespace Projects
