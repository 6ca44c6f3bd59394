#pragma once

#include <vrn/Export.h>

extern "C"
{

    /// The family's version string, "major.minor.patch".
    VRN_EXPORT const char* vrnGetVersion();
    /// The core library's descriptive name.
    VRN_EXPORT const char* vrnGetLibraryName();
}
