// The plug-in state blob as a host hands it back: any bytes at all, restored through the
// processor's own setStateInformation, then played for a few blocks (a chord struck and released,
// the timer's work between). What the processor then saves must read back as a state, and restoring
// that saved state must change nothing: the same parameter values, the same program, the same
// bytes saved again.
#include "FuzzKit.h"
#include "userdata/PluginState.h"

#include <cstdint>
#include <string>

namespace
{
juce::MemoryBlock savedState(TarvexProcessor& p)
{
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    return saved;
}

void playChord(TarvexProcessor& p)
{
    juce::AudioBuffer<float> buffer(2, 256);
    for (int block = 0; block < 4; ++block)
    {
        juce::MidiBuffer midi;
        for (int note : {36, 60, 96})
        {
            if (block == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
            if (block == 2)
                midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);
        }
        processAndCheck(p, buffer, midi);
        if (block == 1)
            p.timerCallback();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TarvexProcessor& p = fuzzProcessor();
    p.setStateInformation(data, (int) std::min<size_t>(size, 1 << 20));
    FUZZ_CHECK(p.getCurrentProgram() >= 0 && p.getCurrentProgram() < std::max(1, p.getNumPrograms()));
    playChord(p);

    // A state we write is one line of text that reads back as a state of the same sound.
    const juce::MemoryBlock saved = savedState(p);
    const std::string text(static_cast<const char*>(saved.getData()), saved.getSize());
    FUZZ_CHECK(text.find('\n') == std::string::npos && text.find('\0') == std::string::npos);
    const auto state = tarvex::readState(saved.getData(), (int) saved.getSize(), factoryLibrary());
    FUZZ_CHECK(state.has_value());
    FUZZ_CHECK(state->presetIdx == p.getCurrentProgram());

    const std::vector<float> values = p.parameterValues();
    p.setStateInformation(saved.getData(), (int) saved.getSize());
    FUZZ_CHECK(p.parameterValues() == values);
    FUZZ_CHECK(p.getCurrentProgram() == state->presetIdx);
    FUZZ_CHECK(savedState(p) == saved);
    return 0;
}
