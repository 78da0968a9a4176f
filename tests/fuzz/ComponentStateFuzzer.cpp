#include "TestHost.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Feeds arbitrary bytes to the built bundle's IComponent::setState, as a host
// delivers the component state of a damaged or hostile project, and hands the
// same stream to the controller afterwards; then saves through a host's stream
// that may take the state in part. The input's header (see decodeFuzzInput)
// picks how both streams behave: their pieces, the counts they report, a
// failure, a stop or a throw; for the restore also the size it reports, its
// seek and an endless tail. The rest is the state.
//
// Whatever the bytes, the calls must return, every parameter the controller
// reports must stay a normalised number, and what the component then saves
// must restore in another instance to exactly the same values. A state the
// client refuses changes nothing, and a stream that reported a broken count,
// delivered more than the client's read bound or threw, it must refuse. A
// save it answers as a success the stream holds byte for byte; one through a
// stream that failed, threw, took nothing or reported a false count, it must
// answer as a failure.
//
// Each input starts from the state of a new instance, so that a finding
// replays from its file alone: what one input leaves in an instance cannot
// decide how the next fares.
namespace
{
    using namespace vst3host;

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "component state fuzzer: %s\n", what);
            std::abort();
        }
    }

    std::vector<double> checkedValues (TestHost& host)
    {
        const auto values = controllerValues (host);

        for (const auto value : values)
            check (value >= 0.0 && value <= 1.0, "normalised value not a number in 0..1");

        return values;
    }

    // Kept across inputs, as a host keeps its instances across project loads:
    // a new pair for each input costs some 12 ms under the sanitizers, twenty
    // times what a small input takes. They are released and the module
    // unloaded (ModuleExit) when libFuzzer exits, before the module's own
    // static objects go while its threads run.
    struct Instances
    {
        TestHost host, restored;

        // What a new instance saves and reports.
        std::vector<std::uint8_t> newSave;
        std::vector<double> newValues;
    };

    Instances& instances()
    {
        static Instances* kept = nullptr;

        if (kept == nullptr)
        {
            kept = new Instances();
            kept->newSave = kept->host.saveState();
            kept->newValues = checkedValues (kept->host);

            std::atexit ([]
            {
                delete kept;
                unloadModule();
            });
        }

        return *kept;
    }

    // A restore keeps the value of each parameter its state does not name, and
    // anything else the processor's tree held it replaces, as it does the
    // bypass switch: a new instance's save brings an instance back to a new
    // one's state. That it did is checked: the save and every value the
    // controller reports are a new instance's again.
    void startAfresh (TestHost& host, const Instances& kept)
    {
        check (host.loadState (kept.newSave), "an instance refused a new instance's save");
        check (host.saveState() == kept.newSave && checkedValues (host) == kept.newValues,
               "a new instance's save left another state behind");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& kept = instances();
    auto& host = kept.host;
    startAfresh (host, kept);

    const auto input = decodeFuzzInput (data, size);
    const auto& savedBefore = kept.newSave;
    const auto& valuesBefore = kept.newValues;

    StreamReport report;
    const auto answer = host.loadState (input.state, input.stream, &report);
    const auto values = checkedValues (host);
    const auto saved = host.saveState();
    check (! saved.empty(), "the component saved nothing");

    if (report.brokenCount || report.mostDelivered > maxStateReadSize || report.threw)
        check (answer == Steinberg::kResultFalse, "a broken count, an endless stream or a throw was not refused");

    if (answer != Steinberg::kResultOk)
        check (values == valuesBefore && saved == savedBefore, "a refused state changed the settings");

    StreamReport saveReport;
    const auto saveAnswer = host.saveState (input.saveStream, &saveReport);

    if (saveReport.brokenWrite)
        check (saveAnswer == Steinberg::kResultFalse, "a save the stream did not take whole was answered as a success");
    else
        check (saveAnswer == Steinberg::kResultOk && saveReport.written == saved, "a stream that took the save whole holds another");

    check (host.saveState() == saved, "a save through a broken stream changed the next save");

    auto& restored = kept.restored;
    startAfresh (restored, kept);
    check (restored.loadState (saved), "the component refused its own save");
    check (checkedValues (restored) == values, "restored save holds other values");

    return 0;
}
