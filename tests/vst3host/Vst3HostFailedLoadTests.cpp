#include "ScopedAllocationFailure.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace
{
    using namespace vst3host;
    using namespace Steinberg;

    using Bytes = std::vector<std::uint8_t>;

    // Every parameter and the bypass set the way a host automates them; the
    // controller learns them when it is handed the component's state.
    void applySettings (TestHost& host, const std::vector<ParameterChange>& changes)
    {
        ASSERT_TRUE (host.startProcessing (48000.0, 512));

        Channels silence (2, std::vector<float> (64)), output;
        ASSERT_TRUE (host.process (silence, output, {}, changes));
        host.stopProcessing();

        ASSERT_TRUE (host.loadState (host.saveState()));
    }

    const std::vector<ParameterChange> currentSettings {
        { parameterIds::timeFree, 0.25 }, { parameterIds::timeBpm, 0.5 }, { parameterIds::sync, 1.0 },
        { parameterIds::filter, 0.75 }, { parameterIds::mix, 0.4 }, { parameterIds::bypass, 0.0 }
    };

    const std::vector<ParameterChange> loadedSettings {
        { parameterIds::timeFree, 0.75 }, { parameterIds::timeBpm, 0.25 }, { parameterIds::sync, 0.0 },
        { parameterIds::filter, 0.3 }, { parameterIds::mix, 0.9 }, { parameterIds::bypass, 1.0 }
    };

    // A state saved by an instance with the loaded settings; a larger one also
    // carries an element that this version does not know, which restores keep.
    Bytes stateToLoad (bool larger)
    {
        TestHost source;
        applySettings (source, loadedSettings);
        auto state = source.saveState();

        if (! larger)
            return state;

        const std::string parameters ("</PARAMETERS>");
        const std::string element ("<NOTES text=\"" + std::string (4000, 'n') + "\"/>");
        const auto closing = std::search (state.begin(), state.end(), parameters.begin(), parameters.end());

        if (closing == state.end())
            return {};

        // The block's length field counts the text that follows it.
        const auto closingAt = static_cast<size_t> (closing - state.begin());
        const auto textLength = static_cast<std::uint32_t> (closingAt + element.size() + parameters.size() - 8);
        state.insert (closing, element.begin(), element.end());

        for (size_t i = 0; i < 4; ++i)
            state[4 + i] = static_cast<std::uint8_t> (textLength >> (8 * i));

        TestHost check;
        return check.loadState (state) ? check.saveState() : Bytes {};
    }

    struct LoadCase
    {
        const char* name;
        bool largerState;
        bool sizedStream;
        bool editorOpen;
    };

    const LoadCase loadCases[] {
        { "state of ~300 bytes, unsized stream",              false, false, false },
        { "state of ~300 bytes, sized stream",                false, true,  false },
        { "state of ~4 KB, unsized stream",                   true,  false, false },
        { "state of ~300 bytes, unsized stream, editor open", false, false, true },
    };

    // A load that runs out of memory part-way, wherever that is, is refused and
    // leaves every parameter and the bypass as they were; one that does not is
    // taken whole. Before, the bypass of the new state was taken first, so a
    // failure after it left the new bypass beside the old parameters.
    TEST (Vst3HostFailedLoad, AnAllocationFailureAnywhereInALoadChangesNothing)
    {
        if (! ScopedAllocationFailure::isActive())
            GTEST_SKIP() << "operator new cannot be replaced in this build";

        for (const auto& loadCase : loadCases)
        {
            SCOPED_TRACE (loadCase.name);

            const auto state = stateToLoad (loadCase.largerState);
            ASSERT_FALSE (state.empty());

            std::int64_t failAt = 0;

            for (;; ++failAt)
            {
                SCOPED_TRACE (testing::Message() << "allocation " << failAt << " fails");

                TestHost host;
                IPtr<IPlugView> view;

                if (loadCase.editorOpen)
                {
                    view = host.createView (Vst::ViewType::kEditor);
                    ASSERT_NE (view, nullptr);
                }

                applySettings (host, currentSettings);
                const auto savedBefore = host.saveState();
                const auto valuesBefore = controllerValues (host);

                StreamReport report;
                const auto stream = makeHostStream (state, StreamBehaviour::honest (loadCase.sizedStream ? 100 : 0), report);
                tresult answer = kResultOk;
                bool failed = false;

                {
                    const ScopedAllocationFailure failure (failAt);
                    answer = host.component().setState (stream.get());
                    failed = failure.hasFailed();
                }

                if (! failed)
                {
                    EXPECT_EQ (answer, kResultOk);
                    EXPECT_EQ (host.saveState(), state);
                    break;
                }

                const auto savedAfter = host.saveState();
                const auto valuesAfter = controllerValues (host);

                EXPECT_EQ (answer, kResultFalse);
                EXPECT_EQ (savedAfter, savedBefore);
                EXPECT_EQ (valuesAfter, valuesBefore);

                if (answer != kResultFalse || savedAfter != savedBefore || valuesAfter != valuesBefore)
                    break;
            }

            // The load allocates: the failures above went through all of it.
            EXPECT_GT (failAt, 20);
        }
    }
}
