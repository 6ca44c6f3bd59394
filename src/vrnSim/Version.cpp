/*
 * Exposes the library's name and version through C linkage, forwarding vrnGetVersion() for the
 * version.
 */
#include <vrnSim/Version.h>

#include <vrn/Version.h>

extern "C"
{

    const char* vrnSimGetVersion()
    {
        return vrnGetVersion();
    }

    const char* vrnSimGetLibraryName()
    {
        return "Varnel Sim (Visual Simulation) Library";
    }
}
