// The track-at-once recording task for the medium in the recorder.
#pragma once

#include "drives/MediumType.h"
#include "foundation/AutoPtr.h"
#include "jobs/ICacher.h"
#include "jobs/TaoTasks.h"
#include "jobs/WriteOptions.h"

class CallBacks;

namespace Projects {

// The task of the medium's class, which takes over the cacher; empty when the medium has no
// class (the project then answers 182): CD-R, CD-RW, DVD-R, DVD-RAM, DVD-RW in either mode,
// DVD+RW (DL), DVD+R (DL), BD-R and BD-RE have one. The follow-up runs after writing on every
// medium but CD.
AutoPtr<WriteTaskBase> CreateRecordingTask(DrvLib::MediumType medium, AutoPtr<ICacher> cacher,
                                           const WriteOptions* options, CallBacks* hub,
                                           AutoPtr<ITaskFollowUp> followUp = nullptr);

} // namespace Projects
