// An outside program that uses the installed package only.
#include <vrn/Notify.h>
#include <vrn/Object.h>
#include <vrn/Version.h>
#ifdef HAVE_VRNSIM
#include <vrnSim/Version.h>
#endif

#include <cstdio>
#include <cstring>

int main()
{
    std::printf("vrn %s\n", vrnGetVersion());
#ifdef HAVE_VRNSIM
    std::printf("%s %s\n", vrnSimGetLibraryName(), vrnSimGetVersion());
    if (std::strcmp(vrnSimGetVersion(), vrnGetVersion()) != 0) return 1;
#endif
    return vrn::isNotifyEnabled(vrn::WARN) ? 0 : 1;
}
