#pragma once
// What the platform lets a process say about who may look into its memory. Interface for
// the process's own controls, so a test can stand in for them; the real implementation
// is the platform's.

#include "base/seam.h"

class process_controls {
public:
    virtual ~process_controls() = default;
    // From now on the process leaves no core file and other processes of the same user
    // cannot trace it or read its memory. Passwords are typed into this memory; a crash
    // must not write them to a file, nor a debugger read them out.
    virtual void keep_memory_private() const = 0;
};

using process_controls_seam = seam<process_controls>;
template <>
const process_controls& seam<process_controls>::system() noexcept;
