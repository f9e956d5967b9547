#include "jobs/RingProducer.h"

#include "drives/MMDevice.h"

#include <sched.h>

namespace Projects {

tagReadErrorCorrectionParams ReadingTaskParams() {
    tagReadErrorCorrectionParams params{};
    params.ErrorCorrection = 1;
    params.HardwareRetryCount = 20;
    return params;
}

void SetMaximumReadSpeed(DrvLib::MMDevice& device) {
    std::int32_t speed = 0;
    if (device.GetMaxDeviceReadSpeed(speed)) {
        device.SetDeviceReadSpeed(speed);
    }
}

ProducerHold::ProducerHold(KCircularBuffer& ring, KThread& producer)
    : ring_(ring), producer_(producer) {
    KThreadAttributes attributes;
    attributes.SetDetachState(false);
    attributes.SetSchedPolicy(SCHED_OTHER);
    attributes.SetSchedParam(sched_get_priority_max(SCHED_OTHER) - 5);
    started_ = producer_.Start(attributes);
}

void ProducerHold::Stop() {
    ring_.Abort();
    if (started_) {
        started_ = false;
        producer_.Join();
    }
}

} // namespace Projects
