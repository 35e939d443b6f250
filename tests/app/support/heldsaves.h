#pragma once
// Holds every atomic save of the process after its bytes went to the
// temporary file, before the flush to disk, until released (or until the
// holder goes): a test sees a write while it runs and can press Stop.
#include "platform/safesave.h"

#include <QThread>

#include <atomic>
#include <memory>

namespace vx::test {

struct HeldSaves {
    std::shared_ptr<std::atomic_bool> reached = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<std::atomic_bool> release = std::make_shared<std::atomic_bool>(false);

    HeldSaves()
    {
        setSaveFaultHookForTesting([reached = reached, release = release](SaveStep step) {
            if (step == SaveStep::Sync) {
                reached->store(true);
                for (int i = 0; i < 20000 && !release->load(); ++i)
                    QThread::msleep(1);
            }
            return false;
        });
    }
    ~HeldSaves()
    {
        release->store(true);
        setSaveFaultHookForTesting({});
    }
    HeldSaves(const HeldSaves &) = delete;
    HeldSaves &operator=(const HeldSaves &) = delete;
};

} // namespace vx::test
