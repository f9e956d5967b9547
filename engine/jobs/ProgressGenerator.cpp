#include "jobs/ProgressGenerator.h"

#include <algorithm>
#include <chrono>

namespace Projects {

namespace {

constexpr double kCdOneX = 176.4;
constexpr double kDvdOneX = 1385.0;
// Seconds in which a drive that reports no progress may still start to.
constexpr std::int64_t kUndecidedSeconds = 4;
constexpr std::int64_t kClockOnlyEstimate = 5;

std::int64_t AtLeastOne(std::int64_t seconds) {
    return std::max<std::int64_t>(seconds, 1);
}

// Grows an estimate that the elapsed time has passed, by grow and at least by one second,
// until it covers that time: the fraction reported stays a fraction.
template <class Grow>
std::int64_t Stretch(std::int64_t estimate, std::int64_t elapsed, Grow grow) {
    while (elapsed > estimate) {
        estimate = std::max(estimate + 1, grow(estimate));
    }
    return estimate;
}

float Fraction(std::int64_t elapsed, std::int64_t estimate) {
    return static_cast<float>(elapsed) / static_cast<float>(estimate);
}

} // namespace

std::int64_t MonotonicSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

SimpleProgressGenerator::SimpleProgressGenerator(std::uint32_t estimateSeconds, ProgressClock clock)
    : clock_(clock), start_(clock()), estimate_(AtLeastOne(estimateSeconds)) {}

float SimpleProgressGenerator::Map(float /*raw*/) {
    const std::int64_t elapsed = std::max<std::int64_t>(clock_() - start_, 0);
    estimate_ = Stretch(estimate_, elapsed, [](std::int64_t e) {
        return static_cast<std::int64_t>(static_cast<float>(e) * 1.4f);
    });
    return Fraction(elapsed, estimate_);
}

IntelligentProgressGenerator::IntelligentProgressGenerator(std::uint32_t estimateSeconds,
                                                           ProgressClock clock)
    : clock_(clock), mode_(estimateSeconds <= kClockOnlyEstimate ? Mode::Clock : Mode::Undecided),
      start_(clock()), estimate_(AtLeastOne(estimateSeconds)) {}

float IntelligentProgressGenerator::Map(float raw) {
    if (mode_ == Mode::Undecided) {
        const std::int64_t now = clock_();
        const std::int64_t elapsed = now - start_;
        if (elapsed > kUndecidedSeconds) {
            // A first call that comes late must not use up the estimate: at least a second
            // is left, or the value would stay at 0.
            estimate_ = AtLeastOne(estimate_ - elapsed);
            start_ = now;
            mode_ = Mode::Clock;
        } else if (raw > 0 && raw != 1) {
            mode_ = Mode::Drive;
        } else {
            return 0;
        }
    }
    if (mode_ == Mode::Drive) {
        return raw;
    }
    const std::int64_t elapsed = std::max<std::int64_t>(clock_() - start_, 0);
    estimate_ = Stretch(estimate_, elapsed, [](std::int64_t e) { return e + e / 3; });
    const float byClock = Fraction(elapsed, estimate_);
    if (raw != 1 && raw > byClock) {
        mode_ = Mode::Drive;
        return raw;
    }
    return byClock;
}

AutoPtr<ProgressGenerator> CreateSimpleProgressGenerator(std::uint32_t estimateSeconds,
                                                         ProgressClock clock) {
    return AutoPtr<ProgressGenerator>(new SimpleProgressGenerator(estimateSeconds, clock));
}

AutoPtr<ProgressGenerator> CreateIntelligentProgressGenerator(std::uint32_t estimateSeconds,
                                                              ProgressClock clock) {
    return AutoPtr<ProgressGenerator>(new IntelligentProgressGenerator(estimateSeconds, clock));
}

std::int32_t EstimateFinalizeSeconds(DrvLib::MediumType medium, std::uint64_t size,
                                     bool firstSession, std::int32_t kbPerSecond) {
    if (medium.IsBD()) {
        return 10;
    }
    if (kbPerSecond <= 0) {
        return 0;
    }
    if (medium.IsCD()) {
        const double speed = kbPerSecond / kCdOneX;
        return static_cast<std::int32_t>((firstSession ? 360.0 : 180.0) / speed);
    }
    if (medium.Is(DrvLib::MediumCode::DvdR) || medium.Is(DrvLib::MediumCode::DvdRwSequential)) {
        // The drive pads a short disc's data zone; the padding is what takes time.
        constexpr std::int64_t kPaddedKib = 1228800;
        const double speed = kbPerSecond / kDvdOneX;
        const auto kib = static_cast<std::int64_t>(size / 1024);
        const std::int64_t pad = (kPaddedKib - kib) / 1385;
        return static_cast<std::int32_t>(static_cast<double>(std::max<std::int64_t>(90, pad)) /
                                         speed);
    }
    return 0;
}

std::int32_t EstimateSessionCloseSeconds(std::int32_t kbPerSecond) {
    if (kbPerSecond <= 0) {
        return 0;
    }
    return static_cast<std::int32_t>(240.0 / (kbPerSecond / kCdOneX));
}

} // namespace Projects
