#include "TestHost.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Feeds arbitrary bytes to the built bundle's IComponent::setState in a memory
// stream, as a host delivers the component state of a damaged or hostile
// project, and hands the same stream to the controller afterwards. Whatever
// the bytes, the calls must return, every parameter the controller reports
// must stay a normalised number, and what the component then saves must
// restore in another instance to exactly the same values.
namespace
{
    using namespace vst3host;

    const Steinberg::Vst::ParamID allParameters[] { parameterIds::timeFree, parameterIds::timeBpm, parameterIds::sync,
                                                    parameterIds::filter, parameterIds::mix, parameterIds::bypass };

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "component state fuzzer: %s\n", what);
            std::abort();
        }
    }

    std::vector<double> controllerValues (TestHost& host)
    {
        std::vector<double> values;

        for (auto id : allParameters)
        {
            const auto value = host.controller().getParamNormalized (id);
            check (value >= 0.0 && value <= 1.0, "normalised value not a number in 0..1");
            values.push_back (value);
        }

        return values;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Kept across inputs, as a host keeps its instances across project loads.
    // They are released and the module unloaded (ModuleExit) when libFuzzer
    // exits, before the module's own static objects go while its threads run.
    struct Instances
    {
        TestHost host, restored;
    };

    static Instances* instances = nullptr;

    if (instances == nullptr)
    {
        instances = new Instances();
        std::atexit ([]
        {
            delete instances;
            unloadModule();
        });
    }

    instances->host.loadState ({ data, data + size });
    const auto values = controllerValues (instances->host);

    const auto saved = instances->host.saveState();
    check (! saved.empty(), "the component saved nothing");

    check (instances->restored.loadState (saved), "the component refused its own save");
    check (controllerValues (instances->restored) == values, "restored save holds other values");

    return 0;
}
