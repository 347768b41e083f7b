// The sound-change measures on signals whose answers follow from the math, the fixed set of pairs,
// and a few changes played through the processor: a chord held across a MIDI program change to a
// combo, an arpeggio and a mono sound, at blocks of 512 and 64.

#include "Transitions.h"
#include "Figures.h"
#include "TestSignals.h"

#include "BinaryData.h"
#include "sound/FactorySounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace tarvex::report;
using namespace tarvex::report::test;

namespace
{
// The centre of band k of the 24 log-spaced bands from 40 Hz to 16 kHz.
double bandCentreHz(int k)
{
    return 40.0 * std::pow(400.0, (k + 0.5) / 24.0);
}

// Equal sines at the centres of the given bands.
juce::AudioBuffer<float> sinesInBands(std::initializer_list<int> bands, double level = 0.2)
{
    return signal(
        [=](double t)
        {
            double x = 0.0;
            for (int k : bands)
                x += level * std::sin(kTwoPi * bandCentreHz(k) * t);
            return x;
        });
}

bool arpeggiates(const tarvex::FactorySound& s)
{
    const auto& knobs = tarvex::knobDefs();
    for (size_t j = 0; j < knobs.size(); ++j)
        if (juce::String(knobs[j].id) == "arpOn")
            return s.hostKnobValues[j] > 0.5f;
    return false;
}

const tarvex::FactorySounds& sounds()
{
    static const auto s = tarvex::FactorySounds::shared(BinaryData::presets_json, BinaryData::presets_jsonSize);
    return *s;
}

// Every figure a clean change keeps, for one pair at one block size.
void expectClean(const TransitionResult& r, const TransitionTake& take)
{
    SCOPED_TRACE(r.fromName + " > " + r.toName + ", blocks of " + juce::String(take.blockSize));
    const auto [step, burst] = clickAtChange(r, take);
    EXPECT_LE(step, kClickMarginDb);
    EXPECT_LE(burst, kClickMarginDb);
    const auto [catchUpStep, catchUpBurst] = clickAtCatchUp(take);
    EXPECT_LE(catchUpStep, kClickMarginDb);
    EXPECT_LE(catchUpBurst, kClickMarginDb);

    if (! r.arpeggiated)
    {
        // The held chord sounds on: its voices are the old preset's, sample for sample.
        EXPECT_GT(take.voices.oldVoices, 0);
        EXPECT_TRUE(heldNotesAreOld(take)) << take.held.residualDb << " dB from the old voices";
        EXPECT_LT(take.held.residualDb, -60.0);
    }
    EXPECT_EQ(take.voices.oldWrong, 0) << take.voices.wrong.joinIntoString("; ");
    EXPECT_EQ(take.voices.heldLost, take.voices.heldLostByDesign) << take.voices.lost.joinIntoString(", ");
    EXPECT_EQ(take.voices.restruck, 0);

    // The new note is the new preset's: its voice plays the new patch and knob values, and it
    // sounds like the new preset's own note.
    EXPECT_GT(take.voices.newVoices, 0);
    EXPECT_EQ(take.voices.newWrong, 0) << take.voices.wrong.joinIntoString("; ");
    EXPECT_FALSE(isOtherSound(take.fresh, SoundMatch::Verdict::fresh))
        << verdictName(take.fresh.verdict) << ": " << take.fresh.toOldDb << " dB from the old, " << take.fresh.toNewDb
        << " dB from the new";

    EXPECT_FALSE(isStuck(take.tail)) << take.tail.peakDb << " dBFS, " << take.tail.voicesLeft << " voices left";
    EXPECT_FALSE(isStuck(take.heldTail)) << "without the new note: " << take.heldTail.peakDb << " dBFS, "
                                         << take.heldTail.voicesLeft << " voices left";
}

// Plays the pairs at both block sizes, one at a time, and expects every change clean.
void expectCleanChanges(const juce::String& pairs)
{
    const auto list = parsePairs(sounds(), pairs);
    ASSERT_FALSE(list.empty()) << pairs;
    TransitionOptions options;
    options.jobs = 1;
    for (const auto& r : runTransitions(list, options))
    {
        ASSERT_EQ(r.takes.size(), options.blockSizes.size());
        for (const auto& take : r.takes)
            expectClean(r, take);
        EXPECT_TRUE(r.problems.isEmpty()) << r.problems.joinIntoString("; ");
    }
}
} // namespace

// Between samples n−1 and n, A·sin(2π·f·t) steps by 2·A·sin(π·f/sr)·cos(2π·f·(n − ½)/sr); with an
// even number N = sr/f of samples per period the cosine comes closest to 1 at cos(π/N), so the
// largest step is A·sin(2π·f/sr). One sample knocked out of place by c steps by at least c.
TEST(ChangeFigures, StepOfASineAndOfAClick)
{
    for (double hz : {100.0, 1000.0, 6000.0})
    {
        const auto b = signal([&](double t) { return 0.5 * std::sin(kTwoPi * hz * t); });
        EXPECT_NEAR(stepDbOf(b, 0, b.getNumSamples()), 20.0 * std::log10(0.5 * std::sin(kTwoPi * hz / kRate)), 0.001)
            << hz;
    }
    auto clicked = signal([](double t) { return 0.5 * std::sin(kTwoPi * 100.0 * t); });
    clicked.setSample(0, 24000, clicked.getSample(0, 24000) + 0.1f);
    EXPECT_GE(stepDbOf(clicked, 23000, 25000), 20.0 * std::log10(0.1));
    EXPECT_EQ(stepDbOf(signal([](double) { return 0.0; }), 0, (int) kRate), kQuietDb);
}

// The high-pass is a bilinear fourth-order Butterworth at 8 kHz: a sine at f keeps the power
// r^8 / (1 + r^8) with r = tan(π·f/sr) / tan(π·8000/sr) (2 kHz: -51.4 dB; 16 kHz: -0.0006 dB).
TEST(ChangeFigures, BurstIsThePowerAboveEightKilohertz)
{
    for (double hz : {2000.0, 16000.0})
    {
        const double r = std::tan(kTwoPi / 2.0 * hz / kRate) / std::tan(kTwoPi / 2.0 * 8000.0 / kRate);
        const double kept = std::pow(r, 8.0) / (1.0 + std::pow(r, 8.0));
        const auto b = signal([&](double t) { return std::sin(kTwoPi * hz * t); });
        EXPECT_NEAR(burstDbOf(b, 24000, 24960, kRate), 10.0 * std::log10(0.5 * kept), 0.1) << hz;
    }
    // A 200 Hz sine has nothing up there; a jump of a tenth of full scale in it is a click.
    auto b = signal([](double t) { return 0.5 * std::sin(kTwoPi * 200.0 * t); });
    EXPECT_EQ(burstDbOf(b, 24000, 24960, kRate), kQuietDb);
    for (int i = 24480; i < b.getNumSamples(); ++i)
        b.setSample(0, i, b.getSample(0, i) + 0.1f);
    EXPECT_GT(burstDbOf(b, 24000, 24960, kRate), kQuietDb + 20.0);
}

// Band levels relative to their total: a level change moves none. Sines in the middle of two bands
// (leakage under the 30 dB floor elsewhere) leave two bands 30 dB apart: √(2·30²/24) = 8.66 dB.
TEST(ChangeFigures, BalanceIgnoresLevelAndTellsSpectraApart)
{
    const auto spectrum = [](const juce::AudioBuffer<float>& b) { return powerSpectrum(b, 0, b.getNumSamples(), 12); };
    const auto low = spectrum(sinesInBands({6}));
    const auto quieter = spectrum(sinesInBands({6}, 0.002));
    EXPECT_NEAR(balanceDistanceDb(low, quieter, kRate), 0.0, 1.0e-6);
    EXPECT_NEAR(balanceDistanceDb(low, spectrum(sinesInBands({16})), kRate), std::sqrt(2.0 * 900.0 / 24.0), 0.3);
}

// Old: bands 6 and 7; new: 6 and 8 (two bands apart by 30 dB: 8.66 dB). Bands 16 and 17 are
// 12.2 dB from each (four bands): further than 8.66 + 3, neither.
TEST(ChangeFigures, MatchSoundTellsOldNewAlikeAndNeither)
{
    const auto oldSound = sinesInBands({6, 7}), newSound = sinesInBands({6, 8});
    const int n = oldSound.getNumSamples();
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> heard, oldOne, newOne;
        SoundMatch::Verdict verdict;
    };
    const Case cases[] = {
        {"the old sound", oldSound, oldSound, newSound, SoundMatch::Verdict::old},
        {"the new sound", newSound, oldSound, newSound, SoundMatch::Verdict::fresh},
        {"the old sound, quieter", sinesInBands({6, 7}, 0.05), oldSound, newSound, SoundMatch::Verdict::old},
        {"two presets alike", oldSound, oldSound, sinesInBands({6, 7}, 0.1), SoundMatch::Verdict::alike},
        {"a third sound", sinesInBands({16, 17}), oldSound, newSound, SoundMatch::Verdict::neither},
    };
    for (const auto& c : cases)
    {
        const auto m = matchSound(c.heard, c.oldOne, c.newOne, 0, n, kRate);
        EXPECT_EQ(m.verdict, c.verdict) << c.name << ": " << m.toOldDb << " / " << m.toNewDb << " / " << m.apartDb;
    }
    EXPECT_LE(matchSound(oldSound, oldSound, newSound, 0, n, kRate).residualDb, -120.0);
    EXPECT_NEAR(matchSound(newSound, oldSound, newSound, 0, n, kRate).apartDb, std::sqrt(2.0 * 900.0 / 24.0), 0.3);
}

TEST(Transitions, PairSetSpansEveryBankAndKindAndRepeats)
{
    const auto pairs = transitionPairs(sounds());
    EXPECT_GE(pairs.size(), 100u);
    EXPECT_EQ(pairs, transitionPairs(sounds())) << "the set is drawn with a fixed seed";

    const auto& lib = sounds().library();
    std::set<int> fromBanks, toBanks;
    std::set<std::pair<int, int>> seen;
    int polyToMono = 0, arpeggios = 0, splits = 0, layers = 0, bothWays = 0;
    for (const auto& p : pairs)
    {
        EXPECT_NE(p.from, p.to);
        EXPECT_TRUE(seen.insert({p.from, p.to}).second) << "twice: " << p.from << " > " << p.to;
        fromBanks.insert(lib.presets[(size_t) p.from].bank);
        toBanks.insert(lib.presets[(size_t) p.to].bank);
        const auto &from = sounds().sound(p.from), &to = sounds().sound(p.to);
        polyToMono += ! from.mono && to.mono ? 1 : 0;
        for (const auto* s : {&from, &to})
        {
            arpeggios += arpeggiates(*s) ? 1 : 0;
            splits += s->isCombo && s->combo.layerMode > 1.5f ? 1 : 0;
            layers += s->isCombo && s->combo.layerMode < 1.5f ? 1 : 0;
        }
    }
    for (const auto& p : pairs)
        bothWays += seen.count({p.to, p.from}) > 0 ? 1 : 0;
    EXPECT_EQ(fromBanks.size(), lib.banks.size());
    EXPECT_EQ(toBanks.size(), lib.banks.size());
    EXPECT_GE(polyToMono, 10);
    EXPECT_GE(arpeggios, 8);
    EXPECT_GT(splits, 0);
    EXPECT_GT(layers, 0);
    EXPECT_GE(bothWays, 20);
}

// Into a combo and out of one (a split's bass is released by design when the layering ends),
// into an arpeggio (it takes the held keys over) and from one into a mono sound.
TEST(TransitionsThroughTheProcessor, ChangesAmongCombosArpeggiosAndMonoSoundsAreClean)
{
    expectCleanChanges("T4>A2,D3>T8,F1>K7,K5>C3");
}

// A chord held on a poly sound across a change to a mono one: the new sound's note must not take
// the old sound's voices over, and letting the keys go must release every one of them.
TEST(TransitionsThroughTheProcessor, PolyToMonoKeepsTheHeldChordAndLeavesNothingStuck)
{
    expectCleanChanges("A1>C1");
}
