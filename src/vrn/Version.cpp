/*
 * Gives the library's version and name through functions with C linkage.
 */
#include <vrn/Version.h>

extern "C"
{

    const char* vrnGetVersion()
    {
        return VRN_VERSION_STRING;
    }

    const char* vrnGetLibraryName()
    {
        return "Varnel Scene Graph Core Library";
    }
}
