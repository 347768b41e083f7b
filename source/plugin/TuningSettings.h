#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

/** Transpose and master tune, for the whole instrument (both sounds). They are no host parameters
    (the 40 keep their ids): the plug-in state carries them as a "tuning" object, the live page
    shows and sets them, MIDI learn binds transpose to a controller or to two buttons, and the
    audio thread reads them from one atomic word (pack, unpack), so no thread waits for another.

    transpose: −12..+12 semitones, added to every note as it is struck, after the split point has
    chosen its sound (the split stays on the physical key) and before the arpeggiator; notes
    already sounding keep their pitch, and a note pushed outside 0..127 is not played.

    master tune: A4 at 415.0..466.0 Hz in steps of 0.1 Hz (440 by default), about ±100 cents;
    every note follows it at once, held ones too, gliding there without a click. */
struct TuningSettings
{
    static constexpr int kMaxTranspose = 12;
    static constexpr int kMinA4Tenths = 4150, kMaxA4Tenths = 4660, kDefaultA4Tenths = 4400;

    int transpose = 0;               // semitones, −12..+12
    int a4Tenths = kDefaultA4Tenths; // A4 in tenths of a hertz, 4150..4660

    bool operator==(const TuningSettings&) const = default;

    /** Held within −12..+12. */
    void setTranspose(int semitones) noexcept;
    /** Rounded to 0.1 Hz and held within 415..466; a value that is not finite changes nothing. */
    void setA4Hz(double hz) noexcept;
    double a4Hz() const noexcept { return a4Tenths / 10.0; }
    /** Master tune as the engines take it: 1200 · log2(A4 / 440 Hz), exactly 0 at 440. */
    float masterTuneCents() const noexcept;

    /** The learnable ids of MIDI learn that move transpose: a controller's whole travel sweeps
        −12..+12 ("transpose"); a button steps it by a semitone each time it sends 64 or more
        ("transposeUp", "transposeDown"; the release, below 64, does nothing). */
    static constexpr std::array<const char*, 3> kLearnIds{"transpose", "transposeUp", "transposeDown"};
    /** Transpose after learned control `control` (an index into kLearnIds; others change nothing)
        sent value 0..127. */
    void learnedControl(int control, int value) noexcept;

    std::uint32_t pack() const noexcept;
    static TuningSettings unpack(std::uint32_t word) noexcept;

    /** The "tuning" object of the state and the page: {"transpose": semitones, "a4": hertz}. */
    juce::var toVar() const;
    /** A "tuning" object read back over `current`: a key that is missing, or not a finite number,
        leaves that setting as it is, so states saved before these settings existed change nothing;
        numbers are held within their ranges. */
    static TuningSettings fromVar(const juce::var& object, TuningSettings current);
};
