#include "jobs/DaoJobFactory.h"

#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "jobs/RawDaoTask.h"
#include "jobs/SaoJob.h"

namespace Projects {

AutoPtr<WriteTaskBase> CreateDAOJob(const DrvLib::MMCCueSheet& cueSheet, AutoPtr<ICacher> cacher,
                                    const WriteOptions* options, CallBacks* hub,
                                    std::int32_t writeMethod) {
    switch (writeMethod) {
        case kWriteMethodDao:
            return AutoPtr<WriteTaskBase>(new SAOJob(cueSheet, std::move(cacher), options, hub));
        case kWriteMethodDao96:
            return CreateRAWDAOTask(cueSheet, std::move(cacher), options, hub);
        default:
            throw KException(ERR_SDK_ERROR_NOT_ALLOWED);
    }
}

} // namespace Projects
