#include "EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvex::test
{
namespace
{
constexpr double kRate = 48000.0;

int samples(double seconds)
{
    return (int) std::lround(seconds * kRate);
}

Capture playNote(const Layer& layer, int note, double seconds, Knobs knobs = openKnobs())
{
    auto e = makeEngine(measuringPatch({layer}), knobs);
    noteOn(*e, note);
    return renderVoices(*e, samples(seconds));
}

Layer withTable(int kind, WaveTablePtr table)
{
    Layer l = plainLayer(kind);
    l.table = std::move(table);
    return l;
}

TEST(Oscillator, EveryKindPlaysAtItsPitch)
{
    Layer pulse = plainLayer(kPulse);
    pulse.pulseWidth = 0.3f;
    Layer fm = plainLayer(kFm);
    fm.modIndex = 2.0f;
    Layer fmIndexZero = plainLayer(kFm);
    fmIndexZero.carrierRatio = 2.0f;
    fmIndexZero.modIndex = 0.0f;
    Layer ringSaw = plainLayer(kRing);
    ringSaw.ringWave = kSaw;
    Layer ringSine = plainLayer(kRing); // sin² of the phase: an octave up
    Layer octaveUp = plainLayer(kSaw);
    octaveUp.octave = 1.0f;
    Layer detuned = plainLayer(kSquare);
    detuned.detune = 100.0f;

    struct Case
    {
        const char* name;
        Layer layer;
        double multiple; // fundamental / note frequency
    };
    const Case cases[] = {
        {"sawtooth", plainLayer(kSaw), 1.0},
        {"square", plainLayer(kSquare), 1.0},
        {"triangle", plainLayer(kTriangle), 1.0},
        {"sine", plainLayer(kSine), 1.0},
        {"harm", withTable(kHarm, WaveCache::get().harmonicTable({1.0, 0.5, 0.25, 0.6})), 1.0},
        {"sync", withTable(kSync, WaveCache::get().syncTable(1.5f)), 1.0},
        {"pulse", pulse, 1.0},
        {"fm", fm, 1.0},
        {"fm, index 0, carrier ratio 2", fmIndexZero, 2.0},
        {"ring with sawtooth carrier", ringSaw, 1.0},
        {"ring with sine carrier", ringSine, 2.0},
        {"octave +1", octaveUp, 2.0},
        {"detune +100 cents", detuned, std::pow(2.0, 1.0 / 12.0)},
    };
    for (const auto& c : cases)
    {
        for (const int note : {45, 69})
        {
            const auto cap = playNote(c.layer, note, 0.3);
            const double expected = noteHz(note) * c.multiple;
            const double hz =
                periodFrequency(cap.left, kRate, samples(0.05), samples(0.2), expected * 0.45, expected * 2.5);
            // The lag search is refined to well under a tenth of a sample: 0.1 % (1.7 cents).
            EXPECT_NEAR(hz / expected, 1.0, 1e-3) << c.name << ", note " << note;
        }
    }
}

TEST(Oscillator, HarmOrSyncWithoutTableIsSilent)
{
    for (const int kind : {kHarm, kSync})
    {
        const auto cap = playNote(plainLayer(kind), 60, 0.1);
        EXPECT_EQ(*std::max_element(cap.left.begin(), cap.left.end()), 0.0f) << kind;
    }
}

TEST(Oscillator, UnisonSpreadsDetuneAndPanAcrossUnits)
{
    // Three sine units at −20, 0, +20 cents, panned left, centre, right at 1/√3 each.
    Layer l = plainLayer(kSine);
    l.unison = 3;
    l.spread = 20.0f;
    l.width = 1.0f;
    const auto cap = playNote(l, 69, 1.2);

    const double f = 440.0, low = f * std::pow(2.0, -20.0 / 1200.0), high = f * std::pow(2.0, 20.0 / 1200.0);
    const double unit = 1.0 / std::sqrt(3.0), centre = unit * std::sqrt(0.5);
    const int from = samples(0.1), length = samples(1.0);
    struct Expect
    {
        double hz, left, right;
    };
    for (const Expect x : {Expect{low, unit, 0.0}, Expect{f, centre, centre}, Expect{high, 0.0, unit}})
    {
        // 5 Hz between units is five bins of a 1 s Hann window: leakage stays below 0.5 %.
        EXPECT_NEAR(toneAmplitude(cap.left, x.hz, kRate, from, length), x.left, 0.005) << x.hz;
        EXPECT_NEAR(toneAmplitude(cap.right, x.hz, kRate, from, length), x.right, 0.005) << x.hz;
    }
}

TEST(Oscillator, UnitsStopAtThirtyTwo)
{
    // Eight layers of five units, a semitone apart and centred: layers 0..5 get all five units,
    // layer 6 the last two slots, layer 7 none.
    std::vector<Layer> layers;
    for (int k = 0; k < 8; ++k)
    {
        Layer l = plainLayer(kSine);
        l.unison = 5;
        l.width = 0.0f;
        l.detune = 100.0f * (float) k;
        layers.push_back(l);
    }
    auto e = makeEngine(measuringPatch(layers));
    noteOn(*e, 57);
    const auto cap = renderVoices(*e, samples(1.2));

    const double perUnit = std::sqrt(0.5) / std::sqrt(5.0);
    for (int k = 0; k < 8; ++k)
    {
        const int units = k < 6 ? 5 : (k == 6 ? 2 : 0);
        const double hz = noteHz(57) * std::pow(2.0, k / 12.0);
        EXPECT_NEAR(toneAmplitude(cap.left, hz, kRate, samples(0.1), samples(1.0)), units * perUnit, 0.01)
            << "layer " << k;
    }
}

TEST(Oscillator, PulseWidthModulationStaysInsideTheCycle)
{
    // Width 0.5 with depth 0.6 would run past both edges; the swing is limited to 0.03 … 0.97.
    Layer l = plainLayer(kPulse);
    l.pulseWidth = 0.5f;
    l.pwmDepth = 0.6f;
    l.pwmRate = 0.5f;
    const int note = 33; // 55 Hz: 873 samples per cycle
    const auto cap = playNote(l, note, 2.05);

    // The low part of the pulse lasts `width` of each cycle. Counting samples below the middle
    // of the two plateaus keeps the edges' ringing out of the count.
    const double period = kRate / noteHz(note);
    double lo = 1.0, hi = 0.0;
    for (int c = 1; (c + 2) * period < (double) cap.left.size(); ++c)
    {
        const int a = (int) std::ceil(c * period), b = (int) std::ceil((c + 1) * period);
        const auto [mn, mx] = std::minmax_element(cap.left.begin() + a, cap.left.begin() + b);
        const float middle = 0.5f * (*mn + *mx);
        int below = 0;
        for (int n = a; n < b; ++n)
            below += cap.left[(size_t) n] < middle ? 1 : 0;
        const double width = (double) below / (b - a);
        lo = std::min(lo, width);
        hi = std::max(hi, width);
    }
    // Within a few samples of 873 per cycle.
    EXPECT_NEAR(lo, 0.03, 0.006);
    EXPECT_NEAR(hi, 0.97, 0.006);
}

TEST(Oscillator, FmIndexIsInRadians)
{
    // Carrier 1, modulator 3: the carrier sits at f with amplitude J0(β) and the first lower and
    // upper sidebands at 2f and 4f with J1(β). The index envelope decays from 1 to its sustain
    // with τ = idec / 3, so after 1 s β is the sustain share of the index.
    struct Case
    {
        float index, sustain;
        double beta; // effective index after 1 s
    };
    for (const Case c : {Case{1.0f, 1.0f, 1.0}, Case{1.5f, 1.0f, 1.5}, Case{2.0f, 0.4f, 0.8}})
    {
        Layer l = plainLayer(kFm);
        l.modRatio = 3.0f;
        l.modIndex = c.index;
        l.indexSustain = c.sustain;
        l.indexDecay = 0.3f;
        l.velToIndex = 0.0f;
        const auto cap = playNote(l, 57, 1.6);

        const double f = noteHz(57);
        const int from = samples(1.0), length = samples(0.5);
        const double carrier = toneAmplitude(cap.left, f, kRate, from, length);
        const double lower = toneAmplitude(cap.left, 2.0 * f, kRate, from, length);
        const double upper = toneAmplitude(cap.left, 4.0 * f, kRate, from, length);
        const double j0 = std::abs(std::cyl_bessel_j(0.0, c.beta)), j1 = std::abs(std::cyl_bessel_j(1.0, c.beta));
        EXPECT_NEAR(upper / carrier, j1 / j0, 0.01 * j1 / j0 + 0.002) << c.index;
        EXPECT_NEAR(lower / carrier, j1 / j0, 0.01 * j1 / j0 + 0.002) << c.index;
    }
}

TEST(Oscillator, FmWithIndexZeroIsAPureSine)
{
    Layer l = plainLayer(kFm);
    l.carrierRatio = 2.0f;
    l.modIndex = 0.0f;
    l.feedback = 0.5f;
    const auto cap = playNote(l, 57, 0.6);

    const int from = samples(0.1), length = samples(0.5);
    double power = 0.0;
    for (int n = from; n < from + length; ++n)
        power += (double) cap.left[(size_t) n] * cap.left[(size_t) n];
    const double rms = std::sqrt(power / length);
    const double tone = toneAmplitude(cap.left, 2.0 * noteHz(57), kRate, from, length);
    EXPECT_NEAR(tone, std::sqrt(0.5), 0.002);
    EXPECT_NEAR(rms, tone / std::sqrt(2.0), 0.001); // all the power is in that one sine
}

TEST(Oscillator, NoiseIsUnpitchedAndDiffersPerVoice)
{
    auto e = makeEngine(measuringPatch({plainLayer(kNoise)}));
    noteOn(*e, 60);
    const auto one = renderVoices(*e, samples(0.6));
    noteOn(*e, 72);
    const auto two = renderVoices(*e, samples(0.6));

    // Beyond a few samples of the filter's own memory nothing repeats: no pitch.
    double xx = 0.0, best = 0.0;
    const int from = samples(0.05), span = samples(0.5);
    for (int n = from; n < from + span; ++n)
        xx += (double) one.left[(size_t) n] * one.left[(size_t) n];
    for (int lag = 8; lag < 1000; ++lag)
    {
        double xy = 0.0;
        for (int n = from; n < from + span; ++n)
            xy += (double) one.left[(size_t) n] * one.left[(size_t) (n + lag)];
        best = std::max(best, std::abs(xy / xx));
    }
    EXPECT_LT(best, 5.0 / std::sqrt(span)); // white noise: each lag's correlation has σ = 1/√span

    // The second voice brings its own noise: the mix gains about √2 in level rather than 2.
    double p1 = 0.0, p2 = 0.0;
    for (int n = from; n < from + span; ++n)
    {
        p1 += (double) one.left[(size_t) n] * one.left[(size_t) n];
        p2 += (double) two.left[(size_t) n] * two.left[(size_t) n];
    }
    EXPECT_NEAR(p2 / p1, 2.0, 0.1);
}

TEST(Oscillator, PitchEnvelopeReturnsHomeInItsTime)
{
    // +12 semitones over 0.3 s: an octave up at the start, e^−3 (5 %) of the way left at 0.3 s.
    Layer l = plainLayer(kSine);
    l.hasPitchEnv = true;
    l.pitchEnvAmount = 12.0f;
    l.pitchEnvTime = 0.3f;
    const auto cap = playNote(l, 81, 0.5);

    const double f = noteHz(81);
    for (const double t : {0.002, 0.1, 0.3, 0.45})
    {
        const double expected = f * (1.0 + std::exp(-t / 0.1));
        const double hz = zeroCrossingFrequency(cap.left, kRate, samples(t) - samples(0.0015), samples(0.003));
        EXPECT_NEAR(hz / expected, 1.0, 0.01) << "t = " << t;
    }
}

TEST(Oscillator, LayerEnvelopeRisesLinearlyThenSettles)
{
    // A layer's own envelope: linear rise over its attack to the layer gain, then a glide with
    // τ = decay / 3 to gain × sustain; it does not release.
    Layer l = plainLayer(kSine);
    l.gain = 0.8f;
    l.hasEnv = true;
    l.envAttack = 0.1f;
    l.envDecay = 0.3f;
    l.envSustain = 0.25f;
    Knobs k = openKnobs();
    auto e = makeEngine(measuringPatch({l}), k, 44000.0);
    e->handleMidi(juce::MidiMessage::noteOn(1, 93, (juce::uint8) 127)); // 1760 Hz: 25 samples a cycle
    auto cap = renderVoices(*e, 44000);
    const auto env = envelopeOf(cap.left, 25);

    const double full = std::sqrt(0.5) * 0.8;
    EXPECT_NEAR(env[2200] / full, 0.5, 0.02);                                 // half-way up at 50 ms
    EXPECT_NEAR(env[4400 + 4400] / full, 0.25 + 0.75 * std::exp(-1.0), 0.02); // one τ after the peak
    EXPECT_NEAR(env[40000] / full, 0.25, 0.01);
}
} // namespace
// The table levels step by octaves: at 48 kHz a sawtooth at F#3 (185 Hz) plays 128 partials, up
// to 23.7 kHz; at 44.1 kHz the Nyquist frequency alone would allow only 64 (11.8 kHz), and a
// pitch in about one in eight, one octave after another, would lose everything from 12 kHz up.
// At 44.1 kHz it keeps the partials it has at 48 kHz; the five above the Nyquist frequency fold
// back above 20 kHz, and the band below stays clean.
TEST(Oscillator, AGlidingRunReadsTheLevelEachSampleCallsFor)
{
    // A run whose pitch moves reads, sample by sample, the richest level that stays under the band,
    // whether it stays within one level or crosses from one to the next (at 1500 Hz for 48 kHz).
    struct Case
    {
        const char* name;
        float fromHz, toHz;
    };
    const Case cases[] = {{"rising across 1500 Hz", 1400.0f, 1600.0f},
                          {"falling across 1500 Hz", 1600.0f, 1400.0f},
                          {"within one level", 1000.0f, 1100.0f}};
    const BuiltinWaves& waves = BuiltinWaves::get();
    const OscillatorContext ctx{&waves, waves.sine.levels[0].data(), (float) kRate, tableBand((float) kRate)};
    for (const auto& c : cases)
    {
        Patch patch;
        patch.drift = 0.0f;
        patch.layers.push_back(plainLayer(kSaw));
        juce::Random random(1);
        LayerState states[kMaxLayers];
        Unit units[kMaxUnits];
        ASSERT_EQ(setUpLayers(patch, LayerStart{}, random, states, units), 1);
        LayerRun run;
        for (int j = 0; j < kControlInterval; ++j)
        {
            run.env[j] = 1.0f;
            run.freq[j] = c.fromHz + (c.toHz - c.fromHz) * (float) j / (kControlInterval - 1);
        }
        run.steadyPitch = false;
        const Unit before = units[0];
        float outL[kControlInterval] = {}, outR[kControlInterval] = {};
        renderUnits(patch, ctx, &run, 1, units, 1, outL, outR, kControlInterval);

        double phase = before.phase;
        for (int j = 0; j < kControlInterval; ++j)
        {
            const float* level = waves.saw.levels[(size_t) tableLevel(run.freq[j], ctx.levelBand)].data();
            EXPECT_EQ(outL[j], readLevel(level, phase) * run.env[j] * (before.level * before.panL))
                << c.name << ", sample " << j;
            advancePhase(phase, (double) run.freq[j] * (1.0 / kRate));
        }
    }
}

TEST(Oscillator, UnitsRenderedTogetherMatchEachRenderedAlone)
{
    // Units in a row that read tables at a steady pitch render side by side in groups of three or
    // four; every unit must still give the bits it gives alone, mixed in its own order. The rows
    // here make groups of three and of four, end one at a kind that cannot join (a harm without a
    // table), leave a pair and a gliding layer on their own, step by more than a cycle per sample
    // and run 13 samples.
    const BuiltinWaves& waves = BuiltinWaves::get();
    const OscillatorContext ctx{&waves, waves.sine.levels[0].data(), (float) kRate, tableBand((float) kRate)};
    Patch patch;
    const struct
    {
        int kind, unison;
        float hz;
        bool steady;
    } layers[] = {{kSaw, 3, 220.0f, true},       {kSquare, 3, 61000.0f, true}, {kHarm, 1, 300.0f, true},
                  {kTriangle, 2, 3000.0f, true}, {kSine, 2, 500.0f, false},    {kSaw, 5, 110.0f, true}};
    const int layerCount = (int) std::size(layers);
    LayerRun runs[layerCount];
    for (int k = 0; k < layerCount; ++k)
    {
        Layer layer = plainLayer(layers[k].kind);
        layer.unison = layers[k].unison;
        layer.spread = 30.0f;
        patch.layers.push_back(layer);
        for (int j = 0; j < kControlInterval; ++j)
        {
            runs[k].env[j] = 0.5f + 0.03f * (float) (j + k);
            runs[k].freq[j] = layers[k].hz * (layers[k].steady ? 1.0f : 1.0f + 0.01f * (float) j);
        }
        runs[k].steadyPitch = layers[k].steady;
    }
    ASSERT_LE(layerCount, kMaxLayers);
    juce::Random random(7);
    LayerState states[kMaxLayers];
    Unit together[kMaxUnits];
    const int unitCount = setUpLayers(patch, LayerStart{}, random, states, together);
    ASSERT_EQ(unitCount, 16);
    Unit alone[kMaxUnits];
    std::copy(together, together + unitCount, alone);

    constexpr int kRun = 13;
    for (int pass = 0; pass < 3; ++pass)
    {
        float togetherL[kRun] = {}, togetherR[kRun] = {}, aloneL[kRun] = {}, aloneR[kRun] = {};
        renderUnits(patch, ctx, runs, layerCount, together, unitCount, togetherL, togetherR, kRun);
        for (int i = 0; i < unitCount; ++i)
            renderUnits(patch, ctx, runs, layerCount, alone + i, 1, aloneL, aloneR, kRun);
        for (int j = 0; j < kRun; ++j)
        {
            EXPECT_EQ(togetherL[j], aloneL[j]) << "pass " << pass << ", sample " << j;
            EXPECT_EQ(togetherR[j], aloneR[j]) << "pass " << pass << ", sample " << j;
        }
        for (int i = 0; i < unitCount; ++i)
            EXPECT_EQ(together[i].phase, alone[i].phase) << "pass " << pass << ", unit " << i;
    }
}

TEST(Oscillator, AtFortyFourKilohertzASawtoothKeepsItsTopOctave)
{
    for (int note : {54, 66, 78}) // F#3, F#4, F#5: each just below a level's reach at 48 kHz
    {
        double topDb[2] = {};
        for (int r = 0; r < 2; ++r)
        {
            const double rate = r == 0 ? 48000.0 : 44100.0;
            Knobs knobs = openKnobs();
            knobs.cutoff = 19000.0f;
            auto e = makeEngine(measuringPatch({plainLayer(kSaw)}), knobs, rate);
            noteOn(*e, note);
            const int from = (int) (0.1 * rate), order = windowOrderFor(noteHz(note), rate, 25.0);
            const auto cap = renderVoices(*e, from + (1 << order));
            const auto power = blackmanHarrisPower(cap.left, from, order);
            const double binHz = rate / (1 << order);
            double top = 0.0, total = 0.0;
            for (size_t k = 1; k < power.size(); ++k)
            {
                total += power[k];
                top += (double) k * binHz >= 12000.0 && (double) k * binHz < 15000.0 ? power[k] : 0.0;
            }
            topDb[r] = 10.0 * std::log10(top / total);
            if (rate == 44100.0)
            {
                EXPECT_LT(powerBetweenHarmonicsDb(power, rate, noteHz(note), 25.0, 20000.0), -90.0) << note;
            }
        }
        EXPECT_NEAR(topDb[1], topDb[0], 1.5) << "note " << note << ": 12 to 15 kHz, dB of the whole";
    }
}
} // namespace tarvex::test
