#pragma once

#include <vrn/Notify.h>

namespace vrnFuzz
{

/// Fuzz inputs are damaged on purpose; their messages would drown the fuzzer's own output and slow
/// it down. Call at the top of LLVMFuzzerTestOneInput: only the first call does anything.
inline void silenceNotifications()
{
    struct Silent : vrn::NotifyHandler
    {
        void notify(vrn::NotifySeverity, const char*) override {}
    };
    static const bool silenced = []
    {
        vrn::setNotifyHandler(new Silent);
        return true;
    }();
    (void)silenced;
}

} // namespace vrnFuzz
