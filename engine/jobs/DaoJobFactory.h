// The disc-at-once recording task of a CUE image: session at once or raw, by the write method.
#pragma once

#include "drives/MMCCueSheet.h"
#include "foundation/AutoPtr.h"
#include "jobs/ICacher.h"
#include "jobs/WriteOptions.h"
#include "jobs/WriteTaskBase.h"

#include <cstdint>

class CallBacks;

namespace Projects {

// The write methods of the option record that write a disc at once.
inline constexpr std::int32_t kWriteMethodDao = 1;
inline constexpr std::int32_t kWriteMethodDao96 = 2;

// Write method 1 gives a session-at-once job (SAOJob), 2 a raw task with P-W sub-channel
// (RAWDAOTask); any other throws KException 1. The task takes over the cacher and copies the
// cue sheet.
AutoPtr<WriteTaskBase> CreateDAOJob(const DrvLib::MMCCueSheet& cueSheet, AutoPtr<ICacher> cacher,
                                    const WriteOptions* options, CallBacks* hub,
                                    std::int32_t writeMethod);

} // namespace Projects
