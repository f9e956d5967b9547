#include "jobs/RecordingTaskFactory.h"

#include <new>

namespace Projects {

namespace {

template <class Task>
AutoPtr<WriteTaskBase> Make(AutoPtr<ICacher> cacher, const WriteOptions* options, CallBacks* hub,
                            AutoPtr<ITaskFollowUp> followUp) {
    return AutoPtr<WriteTaskBase>(new Task(std::move(cacher), options, hub, std::move(followUp)));
}

} // namespace

AutoPtr<WriteTaskBase> CreateRecordingTask(DrvLib::MediumType medium, AutoPtr<ICacher> cacher,
                                           const WriteOptions* options, CallBacks* hub,
                                           AutoPtr<ITaskFollowUp> followUp) {
    using DrvLib::MediumCode;
    switch (static_cast<MediumCode>(medium.GetCode())) {
        case MediumCode::CdR:
        case MediumCode::CdRw:
            return Make<CDTAOTask>(std::move(cacher), options, hub, nullptr);
        case MediumCode::DvdPlusR:
        case MediumCode::DvdPlusRDl:
            return Make<DVDRPlusTask>(std::move(cacher), options, hub, std::move(followUp));
        case MediumCode::DvdR:
            return Make<DVDRMinusTask>(std::move(cacher), options, hub, std::move(followUp));
        case MediumCode::DvdRam:
            return Make<DVDRAMTask>(std::move(cacher), options, hub, std::move(followUp));
        case MediumCode::DvdPlusRw:
        case MediumCode::DvdPlusRwDl:
            return Make<DVDRWPlusTask>(std::move(cacher), options, hub, std::move(followUp));
        case MediumCode::DvdRwRestrictedOverwrite:
        case MediumCode::DvdRwSequential:
            return Make<DVDRWMinusTask>(std::move(cacher), options, hub, std::move(followUp));
        case MediumCode::BdR:
            return Make<BDRTask>(std::move(cacher), options, hub, std::move(followUp));
        case MediumCode::BdRe:
            return Make<BDRETask>(std::move(cacher), options, hub, std::move(followUp));
        default:
            return nullptr;
    }
}

} // namespace Projects
