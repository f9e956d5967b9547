#include "jobs/RingProducer.h"

#include <sched.h>

namespace Projects {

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
