// Drive speeds as multiples of a medium's 1x rate, as the speed calls report them.
#pragma once

#include "drives/MediumType.h"
#include "foundation/PathFunctions.h"

#include <cstdint>

namespace NewSDK {

// KB/s as a multiple of the medium's 1x rate, kept to one decimal.
inline float SpeedMultiple(std::int32_t kbPerSecond, DrvLib::MediumType medium) {
    const double quotient = kbPerSecond / medium.OneXSpeed();
    return static_cast<float>(RoundToShort(static_cast<float>(quotient * 10.0))) / 10.0f;
}

// DVD drives report speeds a little off the marked ones; the marked speed is shown instead.
// False for a speed that stands for no marked one (between 0 and 1, or 3 and 4).
inline bool SnapDvdSpeed(float& speed) {
    struct Snap {
        float low, high, to;
    };
    static constexpr Snap kSnaps[] = {{4, 5, 4},    {1, 2, 1},    {8, 9, 8},      {12, 13, 12},
                                      {16, 17, 16}, {2, 2.3f, 2}, {2.3f, 3, 2.4f}};
    for (const Snap& snap : kSnaps) {
        if (speed > snap.low && speed < snap.high) {
            speed = snap.to;
            break;
        }
    }
    return !((speed > 3 && speed < 4) || (speed > 0 && speed < 1));
}

} // namespace NewSDK
