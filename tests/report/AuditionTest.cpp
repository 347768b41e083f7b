// The audition plans for the factory presets: parts with room for their tails, the register a
// player would choose, split combos played across their split, and the same recording on every run.

#include "Audition.h"
#include "Figures.h"
#include "ProcessorRender.h"
#include "Report.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarvex::report;

// Each preset is planned twice, short and long, and both plans must pass. The three parts have to
// follow one another without a gap or overlap, the last ending exactly at the recording's length.
// An ASSERT that fails leaves the whole test, so later presets then go unchecked.
TEST(Audition, EveryPartHasItsNotesAndRoomForTheTail)
{
    const auto& lib = factoryLibrary();
    ASSERT_EQ(lib.presets.size(), 160u);
    for (bool shortAudition : {true, false})
        for (const auto& info : lib.presets)
        {
            const auto a = makeAudition(info, shortAudition);
            // Half a second in samples, 24000 at 48 kHz. A note may end exactly that far before
            // its part does, but not one sample later.
            const int tail = (int) (0.5 * a.sampleRate);
            EXPECT_EQ(a.single.notes.size(), 1u) << info.name;
            ASSERT_GE(a.chord.notes.size(), 3u) << info.name;
            EXPECT_GE(a.phrase.notes.size(), 4u) << info.name;
            EXPECT_EQ(a.single.end, a.chord.start);
            EXPECT_EQ(a.chord.end, a.phrase.start);
            EXPECT_EQ(a.phrase.end, a.length);
            // A part holds indices into the plan's shared note list, not the notes themselves.
            for (const auto* seg : {&a.single, &a.chord, &a.phrase})
                for (int i : seg->notes)
                {
                    const auto& n = a.notes[(size_t) i];
                    EXPECT_GE(n.on, seg->start) << info.name;
                    EXPECT_LT(n.on, n.off) << info.name;
                    EXPECT_LE(n.off + tail, seg->end) << info.name << ": no room for the release";
                }
            for (int i : a.chord.notes)
                EXPECT_EQ(a.notes[(size_t) i].on, a.chord.start) << info.name << ": chord notes start together";
            EXPECT_LE(a.length, (int) ((shortAudition ? 9.0 : 30.0) * a.sampleRate)) << info.name;
        }
}

TEST(Audition, RegisterFollowsWhatThePresetIs)
{
    // Role and root are checked separately because one does not settle the other: "Octave Bass
    // 80s" and "Arp 86" are both arp, yet their roots are 36 and 60.
    const struct
    {
        const char* name;
        Role role;
        int root;
    } cases[] = {
        {"Deep Sub Bass", Role::bass, 36},   {"FM Ballad Bass", Role::bass, 36}, {"Octave Bass 80s", Role::arp, 36},
        {"Smooth Saw Lead", Role::lead, 72}, {"Classic Solo", Role::lead, 72},   {"Crystal Bells", Role::bell, 72},
        {"Warm Pad", Role::pad, 60},         {"Pizz Strings", Role::keys, 60},   {"Gospel Drawbars", Role::organ, 60},
        {"FM Grand", Role::piano, 60},       {"Metal Ring", Role::effect, 60},   {"Arp 86", Role::arp, 60},
    };
    const auto& lib = factoryLibrary();
    for (const auto& c : cases)
    {
        const int i = lib.indexOf(c.name);
        // Stops before the cast to size_t, which would turn a negative index into a huge one.
        ASSERT_GE(i, 0) << c.name;
        const auto a = makeAudition(lib.presets[(size_t) i], false);
        EXPECT_EQ(a.role, c.role) << c.name;
        EXPECT_EQ(a.root, c.root) << c.name;
        EXPECT_EQ(a.notes[(size_t) a.single.notes.front()].note, c.root) << c.name;
    }
}

// Velocity is judged on what the right hand plays: a split's upper sound, a layer's first one.
TEST(Audition, TouchRoleOfACombosIsItsSoundA)
{
    // In "Bass | Lead" the upper sound decides, giving lead; in "Organ + Worship Pad" the first
    // one does, giving organ. A preset with one sound keeps its own role.
    const struct
    {
        const char* name;
        Role touchRole;
    } cases[] = {
        {"Sub | Piano", Role::piano}, {"Organ + Worship Pad", Role::organ},
        {"Bass | Lead", Role::lead},  {"Bass | Hybrid Brass", Role::keys},
        {"Warm Pad", Role::pad},      {"Metal Ring", Role::effect},
    };
    const auto& lib = factoryLibrary();
    for (const auto& c : cases)
    {
        const int i = lib.indexOf(c.name);
        ASSERT_GE(i, 0) << c.name;
        EXPECT_EQ(touchRoleOf(lib.presets[(size_t) i]), c.touchRole) << c.name;
    }
}

TEST(Audition, SplitCombosPlaySoundBBelowTheSplitAndSoundAAboveIt)
{
    const auto& lib = factoryLibrary();
    int splits = 0;
    for (const auto& info : lib.presets)
    {
        const auto a = makeAudition(info, false);
        if (! a.split)
            continue;
        ++splits;
        for (const auto* seg : {&a.chord, &a.phrase})
        {
            int below = 0, above = 0;
            // The conditional picks which counter to raise. A note on the split itself counts as
            // above: with a split at 60, notes 48, 60 and 64 give one below and two above.
            for (int i : seg->notes)
                (a.notes[(size_t) i].note < a.splitNote ? below : above) += 1;
            EXPECT_GE(below, 1) << info.name;
            EXPECT_GE(above, 2) << info.name;
        }
        EXPECT_GE(a.notes[(size_t) a.single.notes.front()].note, a.splitNote) << info.name;
    }
    // Presets without a split are skipped, so without this count the test would pass having
    // checked nothing.
    EXPECT_GE(splits, 1); // "Bass | Lead" is split at C4
}

TEST(Audition, PlaysTheSameOnEveryRun)
{
    // Drift, unison phases, noise and the random arpeggio all draw random numbers; the report's
    // figures must not change between two runs of the same library.
    const auto& lib = factoryLibrary();
    for (const char* name : {"Pluck Arp 2026", "Dreamscape"})
    {
        const int i = lib.indexOf(name);
        ASSERT_GE(i, 0) << name;
        const auto a = makeAudition(lib.presets[(size_t) i], true);
        const auto first = renderAudition(i, a, {});
        const auto second = renderAudition(i, a, {});
        // Must hold before the comparison below, which reads as many samples from the second
        // recording as the first one has.
        ASSERT_EQ(first.getNumSamples(), second.getNumSamples());
        // Two silent recordings would also be equal, so the peak has to exceed 0.01, which is -40
        // dBFS.
        EXPECT_GT(first.getMagnitude(0, first.getNumSamples()), 0.01f) << name;
        // Samples are compared exactly, with no tolerance. A NaN in either recording fails too,
        // since it equals nothing, not even itself.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE(std::equal(first.getReadPointer(ch), first.getReadPointer(ch) + first.getNumSamples(),
                                   second.getReadPointer(ch)))
                << name << " channel " << ch;
    }
}

// The same preset at 44.1 kHz as at 48 kHz: the held note as bright (the report's centroid within
// 2 %) and its tail as loud (within 0.5 dB, from a quarter of a second after the key is let go
// to the next part). A room generated at each rate would be another room; a table level
// chosen for each rate's Nyquist frequency would lose partials at 44.1 kHz.
TEST(Audition, SoundsAtFortyFourKilohertzAsAtFortyEight)
{
    const auto& lib = factoryLibrary();
    for (const char* name : {"Poly Brass 8", "Warm Pad", "Soft Bells"})
    {
        const int i = lib.indexOf(name);
        ASSERT_GE(i, 0) << name;
        double centroid[2] = {}, tailDb[2] = {};
        for (int r = 0; r < 2; ++r)
        {
            RenderOptions options;
            options.sampleRate = r == 0 ? 48000.0 : 44100.0;
            const auto a = makeAudition(lib.presets[(size_t) i], true, options.sampleRate);
            const auto audio = renderAudition(i, a, options);
            centroid[r] = measure(audio, a).centroid;
            const auto& note = a.notes[(size_t) a.single.notes.front()];
            const int from = note.off + (int) (0.25 * a.sampleRate), to = a.single.end;
            ASSERT_LT(from, to) << name;
            double power = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int s = from; s < to; ++s)
                    power += (double) audio.getSample(ch, s) * audio.getSample(ch, s);
            tailDb[r] = 10.0 * std::log10(power / (2.0 * (to - from)));
        }
        EXPECT_NEAR(centroid[1] / centroid[0], 1.0, 0.02) << name << ": " << centroid[0] << " Hz at 48 kHz";
        EXPECT_NEAR(tailDb[1], tailDb[0], 0.5) << name;
    }
}
