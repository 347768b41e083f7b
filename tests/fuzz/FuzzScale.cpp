// A scale file and its keyboard mapping, any bytes (the mapping after the first 0x1E byte, if any):
// either refused with one line and equal temperament, or read into keys that each sound between
// 1 Hz and 20 kHz or not at all, at least one of them sounding; a table read is played by sound A
// from the lowest key to the highest.
#include "FuzzKit.h"
#include "userdata/ScaleFile.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes((const char*) data, size);
    const size_t split = bytes.find('\x1e');
    const auto scl = bytes.substr(0, split);
    const auto kbm = split == std::string_view::npos ? std::string_view{} : bytes.substr(split + 1);

    const auto reading = tarvex::readScale(scl, kbm);
    const auto equal = tarvex::KeyPitches::equalTemperament();
    if (! reading.ok())
    {
        FUZZ_CHECK(reading.error.find('\n') == std::string::npos);
        FUZZ_CHECK(reading.pitches.semitones == equal.semitones);
        return 0;
    }
    FUZZ_CHECK(reading.description.find('\n') == std::string::npos);
    bool anySounds = false;
    for (int key = 0; key < tarvex::KeyPitches::kNumKeys; ++key)
    {
        if (! reading.pitches.sounds(key))
            continue;
        anySounds = true;
        const float hz = reading.pitches.frequency(key, 440.0f);
        FUZZ_CHECK(hz >= 0.99f && hz <= 20001.0f);
    }
    FUZZ_CHECK(anySounds);

    TarvexProcessor& p = fuzzProcessor();
    p.setKeyPitches(0, reading.pitches);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int key : {0, 21, 60, 69, 108, 127})
        midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), key);
    processAndCheck(p, buffer, midi);
    midi.clear();
    for (int key : {0, 21, 60, 69, 108, 127})
        midi.addEvent(juce::MidiMessage::noteOff(1, key), key);
    processAndCheck(p, buffer, midi);
    p.setKeyPitches(0, equal);
    return 0;
}
