#pragma once

extern "C"
{

    /// The family's version string, "major.minor.patch".
    const char* vrnGetVersion();
    /// The core library's descriptive name.
    const char* vrnGetLibraryName();
}
