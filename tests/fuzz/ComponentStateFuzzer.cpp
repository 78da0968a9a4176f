#include "TestHost.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Feeds arbitrary bytes to the built bundle's IComponent::setState, as a host
// delivers the component state of a damaged or hostile project, and hands the
// same stream to the controller afterwards. The input's header (see
// decodeFuzzInput) picks how the host's stream behaves: its pieces, the size
// it reports, the counts its reads report, a read failure or a throw, an
// endless tail; the rest is the state. Whatever the bytes, the calls must return, every
// parameter the controller reports must stay a normalised number, and what
// the component then saves must restore in another instance to exactly the
// same values. A state the client refuses changes nothing, and a stream that
// reported a broken count, delivered more than the client's read bound or
// threw, it must refuse.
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

    const auto input = decodeFuzzInput (data, size);
    auto& host = instances->host;
    const auto savedBefore = host.saveState();
    const auto valuesBefore = controllerValues (host);

    StreamReport report;
    const auto answer = host.loadState (input.state, input.stream, &report);
    const auto values = controllerValues (host);
    const auto saved = host.saveState();
    check (! saved.empty(), "the component saved nothing");

    if (report.brokenCount || report.mostDelivered > maxStateReadSize || report.threw)
        check (answer == Steinberg::kResultFalse, "a broken count, an endless stream or a throw was not refused");

    if (answer != Steinberg::kResultOk)
        check (values == valuesBefore && saved == savedBefore, "a refused state changed the settings");

    check (instances->restored.loadState (saved), "the component refused its own save");
    check (controllerValues (instances->restored) == values, "restored save holds other values");

    return 0;
}
