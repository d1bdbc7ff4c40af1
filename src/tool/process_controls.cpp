#include "tool/process_controls.h"

#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#endif

namespace {

class platform_controls final : public process_controls {
public:
    void keep_memory_private() const override
    {
        // Both limits at zero: no core file, and no raising the limit again later.
        const rlimit none{0, 0};
        static_cast<void>(::setrlimit(RLIMIT_CORE, &none));
        // A process that is not dumpable makes no core file even where the system pipes
        // cores to a helper that ignores the limit, and refuses tracing by its user.
#ifdef __linux__
        static_cast<void>(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
#elif defined(__FreeBSD__)
        int disable = PROC_TRACE_CTL_DISABLE;
        static_cast<void>(::procctl(P_PID, 0, PROC_TRACE_CTL, &disable));
#endif
        // Both calls only ever take rights away, so a failure leaves nothing worse than
        // before; FreeBSD refuses while a debugger is attached, which an administrator chose.
    }
};

} // namespace

template <>
const process_controls& seam<process_controls>::system() noexcept
{
    static const platform_controls controls;
    return controls;
}
