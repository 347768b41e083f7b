#pragma once

#include <array>
#include <cmath>

namespace tarvex
{
/** The pitch each MIDI key plays in one sound, in semitones from A4 = 440 Hz before master tune and
    transpose: equal temperament gives key − 69; a scale file gives its own. A key a keyboard mapping
    leaves out has no pitch (NaN) and does not sound.

    Plain data, copied by value: the message thread builds one, the audio thread reads its copy. */
struct KeyPitches
{
    static constexpr int kNumKeys = 128;

    std::array<float, kNumKeys> semitones{};

    static KeyPitches equalTemperament() noexcept
    {
        KeyPitches p;
        for (int key = 0; key < kNumKeys; ++key)
            p.semitones[(size_t) key] = (float) (key - 69);
        return p;
    }

    /** Whether key 0..127 sounds at all. */
    bool sounds(int key) const noexcept { return key >= 0 && key < kNumKeys && ! std::isnan(semitones[(size_t) key]); }

    /** Hz of a key that sounds, with A4 at a4Hz. */
    float frequency(int key, float a4Hz) const noexcept { return a4Hz * std::exp2(semitones[(size_t) key] / 12.0f); }
};

} // namespace tarvex
