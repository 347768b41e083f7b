// Master tune and the pitch each key plays: fundamentals measured from the rendered voices against
// A4 · 2^(semitones / 12).
#include "EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvex::test
{
namespace
{
constexpr double kRate = 48000.0;

int samples(double seconds)
{
    return (int) std::lround(seconds * kRate);
}

double centsBetween(double fromHz, double toHz)
{
    return 1200.0 * std::log2(toHz / fromHz);
}

float centsOfA4(double a4Hz)
{
    return (float) (1200.0 * std::log2(a4Hz / 440.0));
}

/** The fundamental of a sine note struck now and held: zero crossings over 0.1 .. 0.6 s. */
double heldPitch(Engine& e, int note)
{
    noteOn(e, note);
    const auto cap = renderVoices(e, samples(0.6));
    return zeroCrossingFrequency(cap.left, kRate, samples(0.1), samples(0.5));
}

/** Rising zero crossings of x, linearly interpolated, in samples. */
std::vector<double> risingCrossings(const std::vector<float>& x)
{
    std::vector<double> times;
    for (size_t n = 1; n < x.size(); ++n)
        if (x[n - 1] < 0.0f && x[n] >= 0.0f)
            times.push_back((double) (n - 1) + x[n - 1] / (x[n - 1] - x[n]));
    return times;
}
} // namespace

TEST(Tuning, EveryKeyPlaysItsPitchUnderMasterTune)
{
    // Just intonation around C4: E4 a pure major third (386.31 cents) above it, C4 itself 13.69
    // cents sharp of equal temperament; C#4 left out of the mapping.
    KeyPitches just = KeyPitches::equalTemperament();
    just.semitones[60] = -9.0f + 0.1369f;
    just.semitones[64] = just.semitones[60] + 3.8631f;
    just.semitones[61] = std::numeric_limits<float>::quiet_NaN();

    const KeyPitches equal = KeyPitches::equalTemperament();
    for (const double a4 : {415.0, 432.0, 440.0, 466.0})
        for (const KeyPitches* table : {&equal, static_cast<const KeyPitches*>(&just)})
            for (const int note : {24, 33, 48, 60, 64, 69, 81, 96})
            {
                SCOPED_TRACE("A4 " + std::to_string(a4) + " Hz, note " + std::to_string(note) +
                             (table == &just ? ", just" : ", equal"));
                auto e = makeEngine(measuringPatch({plainLayer(kSine)}));
                e->setMasterTune(centsOfA4(a4));
                e->keyPitches = *table;
                const double expected = a4 * std::pow(2.0, table->semitones[(size_t) note] / 12.0);
                EXPECT_NEAR(centsBetween(expected, heldPitch(*e, note)), 0.0, 0.1);
            }

    auto e = makeEngine(measuringPatch({plainLayer(kSine)}));
    e->keyPitches = just;
    noteOn(*e, 61);
    EXPECT_EQ(activeVoices(*e), 0) << "a key the mapping leaves out sounds nothing";
}

TEST(Tuning, ANewTableReachesTheNotesStruckAfterIt)
{
    auto e = makeEngine(measuringPatch({plainLayer(kSine)}));
    noteOn(*e, 69);
    KeyPitches shifted = KeyPitches::equalTemperament();
    shifted.semitones[69] = 0.5f; // a quarter tone up
    shifted.semitones[72] = 3.5f;
    e->keyPitches = shifted;
    noteOn(*e, 72);
    ASSERT_NE(newestVoiceFor(*e, 69), nullptr);
    EXPECT_NEAR(centsBetween(440.0, newestVoiceFor(*e, 69)->freq), 0.0, 0.01) << "the held note keeps its pitch";
    EXPECT_NEAR(centsBetween(440.0, newestVoiceFor(*e, 72)->freq), 350.0, 0.01);
}

TEST(Tuning, MovingMasterTuneGlidesAHeldNoteThereWithoutAStep)
{
    auto e = makeEngine(measuringPatch({plainLayer(kSine)}));
    noteOn(*e, 69);
    renderVoices(*e, samples(0.2));
    e->setMasterTune(100.0f);
    const auto cap = renderVoices(*e, samples(0.6));

    // Each period's pitch in cents from 440 Hz, at the period's middle.
    const auto crossings = risingCrossings(cap.left);
    ASSERT_GT(crossings.size(), 200u);
    std::vector<double> cents, at;
    for (size_t k = 1; k < crossings.size(); ++k)
    {
        cents.push_back(centsBetween(440.0, kRate / (crossings[k] - crossings[k - 1])));
        at.push_back(0.5 * (crossings[k] + crossings[k - 1]) / kRate);
    }

    // A one-pole glide of 100 cents with τ = 50 ms moves at most 2000 cents/s: 4.5 cents over a
    // period of 2.3 ms, starting where the note stood.
    EXPECT_LT(cents.front(), 5.0);
    for (size_t k = 1; k < cents.size(); ++k)
        ASSERT_LT(std::abs(cents[k] - cents[k - 1]), 5.0) << "step at " << at[k] << " s";
    // After τ, e^(−1) of the way is left; after 0.5 s, nothing measurable.
    for (size_t k = 0; k < cents.size(); ++k)
    {
        if (std::abs(at[k] - 0.05) < 0.0012)
        {
            EXPECT_NEAR(cents[k], 100.0 * (1.0 - std::exp(-1.0)), 3.0);
        }
    }
    EXPECT_NEAR(centsBetween(440.0, zeroCrossingFrequency(cap.left, kRate, samples(0.5), samples(0.1))), 100.0, 0.1);
}

TEST(Tuning, MovingMasterTuneUnderAHeldChordNeverJumpsASample)
{
    // A sum of sines a_i·sin(2π f_i t) moves at most Σ a_i · 2π f_i / rate from one sample to the
    // next; a click (a phase or level that jumps) moves it further.
    const int chord[] = {57, 64, 69};
    auto e = makeEngine(measuringPatch({plainLayer(kSine)}));
    for (const int note : chord)
        noteOn(*e, note);
    const auto before = renderVoices(*e, samples(0.3));
    double bound = 0.0;
    for (const int note : chord)
    {
        const double highest = noteHz(note) * std::pow(2.0, 100.0 / 1200.0);
        bound +=
            toneAmplitude(before.left, noteHz(note), kRate, samples(0.1), samples(0.2)) * 2.0 * M_PI * highest / kRate;
    }

    e->setMasterTune(100.0f);
    const auto glide = renderVoices(*e, samples(0.4));
    float largest = std::abs(glide.left[0] - before.left.back());
    for (size_t n = 1; n < glide.left.size(); ++n)
        largest = std::max(largest, std::abs(glide.left[n] - glide.left[n - 1]));
    EXPECT_LT(largest, bound * 1.01);
    EXPECT_NEAR(centsBetween(noteHz(57), newestVoiceFor(*e, 57)->freq * newestVoiceFor(*e, 57)->pitchMod), 100.0, 0.1);
}
} // namespace tarvex::test
