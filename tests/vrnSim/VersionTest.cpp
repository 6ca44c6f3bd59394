/*
 * Looks both functions up by their plain C names with dlsym, which fails if the names are mangled
 * or not exported, and requires the version to be the very pointer vrnGetVersion returns.
 */
#include <vrnSim/Version.h>

#include <vrn/Version.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

TEST(Version, ExportedUndecoratedAndTiedToTheCore)
{
    using NameFunction = const char* (*)();
    auto version = reinterpret_cast<NameFunction>(dlsym(RTLD_DEFAULT, "vrnSimGetVersion"));
    auto name = reinterpret_cast<NameFunction>(dlsym(RTLD_DEFAULT, "vrnSimGetLibraryName"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(name, nullptr);

    EXPECT_EQ(version(), vrnGetVersion());
    EXPECT_STREQ(vrnSimGetVersion(), vrnGetVersion());
    EXPECT_EQ(std::string(name()), "Varnel Sim (Visual Simulation) Library");
}
