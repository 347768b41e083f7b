// The MIDI map file: any bytes; only learnable controllers bound to learnable ids may come out, and
// the bindings, put to work in a processor, move their knobs while it plays.
#include "FuzzKit.h"
#include "sound/KnobTable.h"
#include "userdata/MidiMap.h"
#include "userdata/UserFiles.h"

#include <cstdint>

namespace midimap = tarvex::midimap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const midimap::LearnIds ids = []
    {
        midimap::LearnIds list;
        for (const auto& knob : tarvex::knobDefs())
            list.push_back(knob.id);
        list.push_back("bVol");
        list.push_back("atAmt");
        return list;
    }();

    const auto map = midimap::parse(tarvex::parseJsonBytes(data, size), ids);
    for (int cc = 0; cc < midimap::kNumControllers; ++cc)
        FUZZ_CHECK(map[(size_t) cc] == 0 || (midimap::isLearnable(cc) && map[(size_t) cc] <= (int) ids.size()));

    const std::string text = juce::JSON::toString(midimap::toJson(map, ids), false).toStdString();
    FUZZ_CHECK(midimap::parse(tarvex::parseJsonBytes(text.data(), text.size()), ids) == map);

    // Every bound controller turned while a note plays; the timer tick moves the knobs.
    TarvexProcessor& p = fuzzProcessor();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    for (int cc = 0; cc < midimap::kNumControllers; ++cc)
    {
        p.block.mailbox.ccMap[(size_t) cc] = map[(size_t) cc];
        if (map[(size_t) cc] != 0)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, cc, (cc * 37) % 128), cc);
    }
    juce::AudioBuffer<float> buffer(2, 256);
    processAndCheck(p, buffer, midi);
    p.timerCallback();
    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
    processAndCheck(p, buffer, midi);
    return 0;
}
