#pragma once

#include <vrnSim/Export.h>

// The node kit's identity, callable from C and found by dlsym under these exact names.
extern "C"
{

    /// The family's version string: the very pointer vrnGetVersion() returns, since the node kit is
    /// released in step with its core and has no version of its own.
    VRNSIM_EXPORT const char* vrnSimGetVersion();
    /// "Varnel Sim (Visual Simulation) Library".
    VRNSIM_EXPORT const char* vrnSimGetLibraryName();
}
