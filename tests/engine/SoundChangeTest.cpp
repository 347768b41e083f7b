#include "EngineTestKit.h"

#include "engine/Lfo.h"

#include <gtest/gtest.h>

namespace tarvex::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kCall = 480;
const int kChord[] = {48, 55, 64};

int samples(double seconds)
{
    return (int) std::lround(seconds * kRate);
}

/** Sound A: a detuned saw pair through a resonant, enveloped low-pass, with every LFO target in
    use, so that a held note shows any knob or LFO value it reads. */
std::shared_ptr<Patch> soundA(int lfoShape, float lfoSync)
{
    Layer saw = plainLayer(kSaw);
    saw.unison = 2;
    saw.spread = 12.0f;
    auto p = measuringPatch({saw, plainLayer(kPulse)});
    p->keyTrack = 0.5f;
    p->lfoShape = lfoShape;
    p->lfoSync = lfoSync;
    p->lfoAmp = 0.6f;
    p->lfoDelay = 0.1f;
    return p;
}

Knobs knobsA()
{
    Knobs k = openKnobs();
    k.cutoff = 1200.0f;
    k.res = 0.4f;
    k.env = 0.5f;
    k.fa = 0.05f;
    k.fd = 0.4f;
    k.a = 0.01f;
    k.d = 0.3f;
    k.s = 0.7f;
    k.r = 0.3f;
    k.rate = 6.0f;
    k.lfilt = 0.3f;
    k.lpitch = 20.0f;
    k.vib = 10.0f;
    k.bpm = 120.0;
    return k;
}

/** Sound B differs from A in every value a voice reads. */
std::shared_ptr<Patch> soundB()
{
    auto p = measuringPatch({plainLayer(kSine)});
    p->lfoShape = kLfoPump;
    p->lfoAmp = 0.0f;
    p->lfoSync = 0.5f;
    p->filterType = 2;
    return p;
}

Knobs knobsB()
{
    Knobs k = openKnobs();
    k.cutoff = 300.0f;
    k.res = 0.9f;
    k.env = 0.1f;
    k.fa = 0.3f;
    k.fd = 1.5f;
    k.a = 0.2f;
    k.d = 1.0f;
    k.s = 0.2f;
    k.r = 2.0f;
    k.rate = 0.7f;
    k.lfilt = 0.8f;
    k.lpitch = 80.0f;
    k.vib = 40.0f;
    k.bpm = 120.0;
    return k;
}

/** Installs a patch as the block processor does at a block start: taken, then its knobs written. */
void install(Engine& e, std::shared_ptr<const Patch> p, const Knobs& k, PatchRole role = PatchRole::newSound)
{
    e.patches.publish(std::move(p), role);
    e.takePendingPatch();
    e.knobs = k;
}

/** Renders calls of kCall samples, moving the host position on as a running transport does, and
    appends the voice sums and the output. */
void play(Engine& e, double seconds, Capture& into)
{
    std::vector<float> l(kCall), r(kCall);
    for (int done = 0; done < samples(seconds); done += kCall)
    {
        e.render(l.data(), r.data(), kCall);
        into.left.insert(into.left.end(), e.voiceSumL.begin(), e.voiceSumL.begin() + kCall);
        into.right.insert(into.right.end(), e.voiceSumR.begin(), e.voiceSumR.begin() + kCall);
        into.outLeft.insert(into.outLeft.end(), l.begin(), l.end());
        into.outRight.insert(into.outRight.end(), r.begin(), r.end());
        e.beatPosition += e.knobs.bpm / 60.0 * kCall / kRate;
    }
}

double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int n = from; n < to; ++n)
        sum += (double) x[(size_t) n] * x[(size_t) n];
    return std::sqrt(sum / std::max(1, to - from));
}

struct HeldCase
{
    const char* name;
    int lfoShape;
    float lfoSync; // beats per LFO cycle with the transport running, 0 free
    bool pedal;    // released by the sustain pedal rather than by the keys
};

class HeldChordThroughAChange : public ::testing::TestWithParam<HeldCase>
{
};

TEST_P(HeldChordThroughAChange, SoundsExactlyAsWithoutTheChange)
{
    // A chord held across a change to a sound that differs in every knob, LFO shape, rate and sync,
    // then released after it: the voices' sum is the same, sample for sample, as the chord's when
    // nothing changed. Their knob values, envelopes, release and LFO are their own sound's.
    const HeldCase c = GetParam();
    auto run = [&](bool change)
    {
        Knobs k = knobsA();
        k.playing = c.lfoSync > 0.0f;
        auto e = makeEngine(soundA(c.lfoShape, c.lfoSync), k, kRate, kCall);
        e->transportRunning = k.playing;
        e->beatPosition = 1.3;
        if (c.pedal)
            controller(*e, 64, 127);
        for (const int n : kChord)
            noteOn(*e, n);
        Capture cap;
        play(*e, 0.31, cap);
        if (change)
        {
            Knobs b = knobsB();
            b.playing = k.playing;
            install(*e, soundB(), b);
        }
        play(*e, 0.5, cap);
        for (const int n : kChord)
            noteOff(*e, n);
        play(*e, 0.2, cap);
        if (c.pedal)
            controller(*e, 64, 0);
        play(*e, 0.8, cap);
        EXPECT_EQ(activeVoices(*e), 0) << "the release of 0.3 s has run out";
        return cap;
    };
    const Capture unchanged = run(false), changed = run(true);
    ASSERT_GT(rms(unchanged.left, samples(0.3), samples(0.8)), 0.05);
    EXPECT_EQ(changed.left, unchanged.left);
    EXPECT_EQ(changed.right, unchanged.right);
}

INSTANTIATE_TEST_SUITE_P(
    LfoShapes, HeldChordThroughAChange,
    ::testing::Values(HeldCase{"triangle", kLfoTriangle, 0.0f, false}, HeldCase{"sine", kLfoSine, 0.0f, false},
                      HeldCase{"square", kLfoSquare, 0.0f, false}, HeldCase{"saw", kLfoSaw, 0.0f, false},
                      HeldCase{"sampleAndHold", kLfoSampleHold, 0.0f, false}, HeldCase{"pump", kLfoPump, 0.0f, false},
                      HeldCase{"syncedToHost", kLfoSine, 0.25f, false},
                      HeldCase{"pedalled", kLfoSampleHold, 0.0f, true}),
    [](const auto& test) { return std::string(test.param.name); });

struct KnobCase
{
    const char* name;
    PatchRole change; // what was installed between the chord and the knob move
    bool installs;    // false: nothing installed at all
    bool newNote;     // a note started after the install
    bool knobActs;    // the cutoff move changes what sounds
};

class CutoffAfterAnInstall : public ::testing::TestWithParam<KnobCase>
{
};

TEST_P(CutoffAfterAnInstall, ActsOnTheCurrentSoundsVoicesOnly)
{
    // The chord is held; then, maybe, a sound is installed (the same patch and knobs, so that only
    // the install itself differs) and maybe a new note starts; then the cutoff closes or stays.
    const KnobCase c = GetParam();
    auto run = [&](bool closeCutoff)
    {
        const auto patch = soundA(kLfoSine, 0.0f);
        auto e = makeEngine(patch, knobsA(), kRate, kCall);
        for (const int n : kChord)
            noteOn(*e, n);
        Capture cap;
        play(*e, 0.3, cap);
        if (c.installs)
            install(*e, patch, knobsA(), c.change);
        if (c.newNote)
            noteOn(*e, 69);
        play(*e, 0.1, cap);
        if (closeCutoff)
            e->knobs.cutoff = 200.0f;
        play(*e, 0.4, cap);
        return cap;
    };
    const Capture still = run(false), closed = run(true);
    const int from = samples(0.4), to = samples(0.8);
    std::vector<float> difference(still.left.size());
    for (size_t n = 0; n < difference.size(); ++n)
        difference[n] = closed.left[n] - still.left[n];
    if (c.knobActs) // most of the chord's 1.2 kHz band is gone
        EXPECT_GT(rms(difference, from, to), 0.3 * rms(still.left, from, to));
    else
        EXPECT_EQ(closed.left, still.left);
}

INSTANTIATE_TEST_SUITE_P(
    Installs, CutoffAfterAnInstall,
    ::testing::Values(KnobCase{"noChangeActsOnTheHeldChord", PatchRole::newSound, false, false, true},
                      KnobCase{"newSoundLeavesTheHeldChord", PatchRole::newSound, true, false, false},
                      KnobCase{"newSoundActsOnItsNewNote", PatchRole::newSound, true, true, true},
                      KnobCase{"sameSoundActsOnTheHeldChord", PatchRole::sameSound, true, false, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SoundChange, VoicesTwoSoundsOldEndWithTheStealRelease)
{
    // A held chord and a released pad tail outlive one change at full level; at the second change
    // both fade with the 4 ms steal release and their slots are free after its 85.5 ms.
    Knobs k = openKnobs();
    k.r = 3.0f;
    auto e = makeEngine(measuringPatch({plainLayer(kSine)}), k, kRate, kCall);
    noteOn(*e, 81);
    noteOn(*e, 57);
    Capture cap;
    play(*e, 0.1, cap);
    noteOff(*e, 57); // a 3 s release: still ringing at both changes
    install(*e, soundB(), openKnobs());
    play(*e, 0.5, cap);
    EXPECT_EQ(activeVoices(*e), 2);
    const int second = (int) cap.left.size();
    install(*e, measuringPatch({plainLayer(kSaw)}), openKnobs());
    play(*e, 0.1, cap);
    EXPECT_EQ(activeVoices(*e), 0);

    // The chord's A5 is at full level after the first change; after 20 ms of a 4 ms fade it is
    // e^−5 (−43 dB) down.
    const int window = samples(0.02);
    const double before = toneAmplitude(cap.left, noteHz(81), kRate, second - window, window);
    const double after = toneAmplitude(cap.left, noteHz(81), kRate, second + window, window);
    EXPECT_GT(before, 0.5);
    EXPECT_LT(after, before * std::exp(-5.0) * 1.2);
}

TEST(SoundChange, PreviousSoundsLfoRunsOnForItsHeldNote)
{
    // A held A5 with full 5 Hz sine tremolo, then a change to a sound whose LFO runs at 0.7 Hz
    // as a pump, without tremolo, and a new note of it an octave up (the one-period demodulation
    // at the A5 does not see it). The held note's level goes on following its own LFO:
    // 0.5 + 0.5 · sin(2π · 5 · t) from the engine's first sample.
    const double rate = 44000.0; // one period of the A5 is exactly 50 samples
    auto p = measuringPatch({plainLayer(kSine)});
    p->lfoShape = kLfoSine;
    p->lfoAmp = 1.0f;
    Knobs k = openKnobs();
    k.rate = 5.0f;
    auto e = makeEngine(p, k, rate, kCall);
    noteOn(*e, 81);
    std::vector<float> l(kCall), r(kCall), held;
    for (int call = 0; call < 50; ++call)
    {
        if (call == 25)
        {
            Knobs b = openKnobs();
            b.rate = 0.7f;
            install(*e, soundB(), b);
            noteOn(*e, 93);
        }
        e->render(l.data(), r.data(), kCall);
        held.insert(held.end(), e->voiceSumL.begin(), e->voiceSumL.begin() + kCall);
    }
    const auto env = envelopeOf(held, 50);
    const double level = std::sqrt(0.5); // a centred sine unit
    for (double t = 0.3; t < 0.53; t += 0.01)
    {
        const double expected = 0.5 + 0.5 * std::sin(2.0 * M_PI * 5.0 * t);
        EXPECT_NEAR(env[(size_t) std::lround(t * rate)] / level, expected, 0.02) << "t = " << t;
    }
}
} // namespace

TEST(MonoAfterAChange, TakesOverOnlyFromItsOwnNotesAndTheChordEndsWithItsKeys)
{
    // A chord held on a poly sound, then a change to a mono one: the mono notes take over from each
    // other, never from the chord, and releasing them never hands the sound over to a chord key.
    auto e = makeEngine(soundA(kLfoSine, 0.0f), knobsA());
    for (const int n : kChord)
        noteOn(*e, n);
    Knobs mono = knobsB();
    mono.mono = true;
    install(*e, soundB(), mono);
    const auto chordSounding = [&e]
    {
        int count = 0;
        for (const auto& v : e->voices)
            count += v.sounding() && v.sound != e->sound ? 1 : 0;
        return count;
    };

    noteOn(*e, 72);
    noteOn(*e, 76);
    EXPECT_EQ(chordSounding(), 3);
    EXPECT_EQ(soundingVoices(*e), 4); // the chord and one mono note
    noteOff(*e, 76);                  // back to 72, the mono sound's own key held before
    noteOff(*e, 72);
    EXPECT_EQ(chordSounding(), 3);
    EXPECT_EQ(soundingVoices(*e), 3); // no chord key taken over by the mono sound

    for (const int n : kChord)
        noteOff(*e, n);
    EXPECT_EQ(soundingVoices(*e), 0);
}

} // namespace tarvex::test
