#include "processor/QBVantropeAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

// Feeds arbitrary bytes to the state restore, as a host loading a damaged or
// hostile project would, and checks that every parameter stays a number.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static juce::ScopedJuceInitialiser_GUI juceInitialiser;
    static QBVantropeAudioProcessor processor;

    processor.setStateInformation (data, static_cast<int> (juce::jmin (size, static_cast<std::size_t> (std::numeric_limits<int>::max()))));

    for (auto* parameter : processor.getParameters())
        if (std::isnan (parameter->getValue()))
            std::abort();

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    return 0;
}
