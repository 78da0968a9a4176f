#include "TestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
    // The bundle stays loaded for the whole run, as a DAW keeps a module it has
    // scanned; at the end it is unloaded through ModuleExit like any other.
    class LoadedModuleEnvironment final : public ::testing::Environment
    {
    public:
        void TearDown() override
        {
            vst3host::unloadModule();
        }
    };
}

int main (int argc, char** argv)
{
    // The plug-in's editor and the host's window may use Xlib from more than one thread.
    XInitThreads();

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new LoadedModuleEnvironment());
    return RUN_ALL_TESTS();
}
