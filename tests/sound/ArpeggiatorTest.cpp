/*
 * Drives an arpeggiator with timed MIDI and checks, to the sample, what it writes. A test queues
 * key, pedal and controller events on a Rig and sets knobs, then runTo cuts the time into blocks,
 * hands each block's events to the arpeggiator and appends its output to one log. noteOns and
 * noteOffs filter that log, and notesOf and timesOf reduce the result to plain lists that are
 * compared with literals or with grid. Input must be queued before the run that passes its time. A
 * test that looks at one phase only clears the log between runs.
 */
#include "sound/Arpeggiator.h"

#include "AllocationGuard.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace
{
using tarvex::Arpeggiator;

constexpr double kSampleRate = 48000.0;
// 120 BPM at 48 kHz: 24000 samples per quarter note, 6000 per sixteenth.
constexpr int kQuarter = 24000;
constexpr int kSixteenth = 6000;
// 12 ms at 48 kHz is 576 samples, counted down on the key's own sample: the first step sounds 575 later.
constexpr int kChordDelay = 575;

// Knob values are floats, so the mode numbers are too. The mode cases also feed values between and
// beyond these, such as 3.6 and 9, which must both act as 4.
constexpr float kUp = 0, kDown = 1, kUpDown = 2, kRandom = 3, kOrder = 4;

/** One event the arpeggiator wrote, at its absolute sample time. */
struct Out
{
    std::int64_t time;
    int status; // first byte, channel included
    // Data bytes a message does not have are stored as -1, so channel pressure, which carries one,
    // leaves data2 at -1.
    int data1;
    int data2;
};

/** Feeds the arpeggiator timed MIDI in host-sized blocks, as the processor does, and records what it
    writes with absolute sample times. Knobs may be changed between runs; while `k.playing` is set
    the host position advances with the tempo. */
struct Rig
{
    Arpeggiator arp;
    tarvex::Knobs k;
    // Samples per process call; the last block of a run may be shorter.
    int blockSize = 512;
    std::int64_t now = 0;
    // Song position in quarter notes at the start of the next block. It stays where it is while
    // the transport is stopped, and a test may set it before a run to start anywhere in the song.
    double hostPpq = 0.0;
    // Pending input sorted by time from nextInput onwards; entries before that index have already
    // been played and stay in place.
    std::vector<std::pair<std::int64_t, juce::MidiMessage>> queue;
    std::size_t nextInput = 0;
    std::vector<Out> log;
    juce::MidiBuffer in, out;

    explicit Rig(bool on = true)
    {
        arp.prepare(kSampleRate);
        k.arpOn = on ? 1.0f : 0.0f;
        // Room for events, the log and the queue is taken up front, because the heap test watches
        // whole runs and growth in the rig itself would be counted against the arpeggiator.
        in.ensureSize(4096);
        out.ensureSize(4096);
        log.reserve(1 << 16);
        queue.reserve(4096);
    }

    void at(std::int64_t time, const juce::MidiMessage& m)
    {
        // upper_bound puts an event after those already queued for the same sample, so keys
        // pressed at one time arrive in call order. The search starts at nextInput so that a late
        // insertion cannot land among events already played and shift them back into the pending
        // part.
        auto place = std::upper_bound(queue.begin() + (std::ptrdiff_t) nextInput, queue.end(), time,
                                      [](std::int64_t t, const auto& e) { return t < e.first; });
        queue.insert(place, {time, m});
    }
    void press(std::int64_t time, int note, int velocity = 100, int channel = 1)
    {
        at(time, juce::MidiMessage::noteOn(channel, note, (juce::uint8) velocity));
    }
    // Sends a true note-off, status 0x80 plus the channel, not a note-on with velocity 0.
    void release(std::int64_t time, int note, int channel = 1) { at(time, juce::MidiMessage::noteOff(channel, note)); }
    void controller(std::int64_t time, int number, int value)
    {
        at(time, juce::MidiMessage::controllerEvent(1, number, value));
    }

    // Plays up to but not including sample `end`: to see a step that falls on sample T, a test
    // must run to T + 1. Each call begins a new block at `now`, so a knob changed between two
    // calls takes effect exactly there.
    void runTo(std::int64_t end)
    {
        while (now < end)
        {
            const int n = (int) std::min<std::int64_t>(blockSize, end - now);
            // Only the input is cleared here. The log relies on process leaving just this block's
            // events in `out`; anything left over would be logged a second time at a later time.
            in.clear();
            for (; nextInput < queue.size() && queue[nextInput].first < now + n; ++nextInput)
                in.addEvent(queue[nextInput].second, (int) (queue[nextInput].first - now));
            // The position passed in belongs to the block's first sample, so it is advanced only
            // after process has run.
            k.ppq = hostPpq;
            arp.process(in, out, k, n);
            for (const auto meta : out)
                log.push_back({now + meta.samplePosition, meta.data[0], meta.numBytes > 1 ? meta.data[1] : -1,
                               meta.numBytes > 2 ? meta.data[2] : -1});
            // Quarter notes covered by the block: at 120 BPM, 512 samples give 120 / 60 * 512 /
            // 48000 = 0.0213.
            if (k.playing)
                hostPpq += k.bpm / 60.0 * n / kSampleRate;
            now += n;
        }
    }

    // The channel is masked off, and a note-on with velocity 0 is left out because in MIDI it
    // means a release; noteOffs collects those instead.
    std::vector<Out> noteOns() const
    {
        std::vector<Out> result;
        for (const auto& e : log)
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
                result.push_back(e);
        return result;
    }
    std::vector<Out> noteOffs() const
    {
        std::vector<Out> result;
        for (const auto& e : log)
            if ((e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0))
                result.push_back(e);
        return result;
    }
};

// Keeps the first `count` events at most, so a list of expected notes may be shorter than what was
// played.
std::vector<int> notesOf(const std::vector<Out>& events, std::size_t count = SIZE_MAX)
{
    std::vector<int> notes;
    for (const auto& e : events)
        if (notes.size() < count)
            notes.push_back(e.data1);
    return notes;
}

std::vector<std::int64_t> timesOf(const std::vector<Out>& events, std::size_t count = SIZE_MAX)
{
    std::vector<std::int64_t> times;
    for (const auto& e : events)
        if (times.size() < count)
            times.push_back(e.time);
    return times;
}

// Evenly spaced step times: grid(575, 6000, 3) gives 575, 6575 and 12575.
std::vector<std::int64_t> grid(std::int64_t first, std::int64_t spacing, int count)
{
    std::vector<std::int64_t> times;
    for (int i = 0; i < count; ++i)
        times.push_back(first + i * spacing);
    return times;
}
} // namespace

// The 12 ms run from the first key and later keys do not extend them: pressed at 1000, 1300 and
// 1500, the chord starts at 1575.
TEST(Arpeggiator, GathersAChordFor12MillisecondsThenStepsEverySixteenth)
{
    Rig rig;
    // Played unevenly: the highest key first, the lowest 300 samples later, all within 12 ms.
    rig.press(1000, 67);
    rig.press(1300, 60);
    rig.press(1500, 64);
    // The sixth step falls on 31575, so the run has to end at 31576 to include it.
    rig.runTo(1000 + kChordDelay + 5 * kSixteenth + 1);

    const auto ons = rig.noteOns();
    EXPECT_EQ(timesOf(ons), grid(1000 + kChordDelay, kSixteenth, 6));
    EXPECT_EQ(notesOf(ons), (std::vector<int>{60, 64, 67, 60, 64, 67}));
    for (const auto& e : rig.log)
    {
        EXPECT_GE(e.time, 1000 + kChordDelay) << "no key may pass through while arpeggiating";
        EXPECT_TRUE(e.status == 0x90 || e.status == 0x80) << "own notes go out on channel 1";
    }
}

// Besides the ordinary values, this pins the limits: rates below 0 or above 5 act as the nearest
// end, and the tempo is held between 20 and 400 BPM.
TEST(Arpeggiator, StepLengthFollowsRateAndClampedTempo)
{
    struct Case
    {
        double bpm;
        float rate;
        std::int64_t spacing;
    };
    // A quarter note lasts 48000 * 60 / BPM samples, and rates 0 to 5 divide it by 1, 2, 3, 4, 6
    // and 8. At 400 BPM and rate 5 that is 7200 / 8 = 900; at 0 BPM the floor of 20 gives 144000 /
    // 4 = 36000 for rate 3.
    const Case cases[] = {
        {120, 3, 6000}, {120, 0, 24000}, {120, 1, 12000},  {120, 2, 8000},  {120, 4, 4000},
        {120, 5, 3000}, {120, 9, 3000},  {120, -2, 24000}, {90, 3, 8000},   {20, 3, 36000},
        {12, 3, 36000}, {0, 3, 36000},   {400, 3, 1800},   {1000, 3, 1800}, {400, 5, 900},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, rate " << c.rate);
        Rig rig;
        rig.k.bpm = c.bpm;
        rig.k.arpRate = c.rate;
        rig.press(300, 60);
        rig.press(310, 64);
        rig.runTo(300 + kChordDelay + 4 * c.spacing + 1);
        EXPECT_EQ(timesOf(rig.noteOns()), grid(300 + kChordDelay, c.spacing, 5));
    }
}

TEST(Arpeggiator, PlaysEachModesNoteOrder)
{
    struct Case
    {
        const char* name;
        float mode, octaves;
        std::vector<int> keys; // in the order pressed
        std::vector<int> expected;
    };
    // Most lists run past one full cycle, so the wrap is checked as well. Up/down does not repeat
    // its end notes, which makes three notes a cycle of four. Transposed notes above 127 are
    // skipped, not folded back: 110 and 118 over three octaves leave 110, 118 and 122, since 130
    // and higher do not exist.
    const Case cases[] = {
        {"up", kUp, 1, {64, 60, 67}, {60, 64, 67, 60, 64, 67}},
        {"up, two octaves", kUp, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60}},
        {"down", kDown, 1, {60, 67, 64}, {67, 64, 60, 67}},
        {"down, two octaves", kDown, 2, {60, 64, 67}, {79, 76, 72, 67, 64, 60, 79}},
        {"up/down, three keys", kUpDown, 1, {67, 60, 64}, {60, 64, 67, 64, 60, 64, 67, 64}},
        {"up/down, two keys", kUpDown, 1, {64, 60}, {60, 64, 60, 64}},
        {"up/down, one key", kUpDown, 1, {60}, {60, 60, 60}},
        {"up/down, one key, two octaves", kUpDown, 2, {60}, {60, 72, 60, 72}},
        {"up/down, two keys, two octaves", kUpDown, 2, {60, 64}, {60, 64, 72, 76, 72, 64, 60, 64}},
        {"order", kOrder, 1, {67, 60, 64}, {67, 60, 64, 67}},
        {"order, two octaves", kOrder, 2, {67, 60}, {67, 60, 79, 72, 67}},
        {"up near the top", kUp, 3, {118, 110}, {110, 118, 122, 110}},
        {"down near the top", kDown, 3, {110, 118}, {122, 118, 110, 122}},
        {"up/down near the top", kUpDown, 2, {125, 115}, {115, 125, 127, 125, 115, 125}},
        {"top key, four octaves", kUp, 4, {127}, {127, 127}},
        {"octave knob above four", kUp, 7, {60}, {60, 72, 84, 96, 60}},
        {"octave knob below one", kUp, 0, {64, 60}, {60, 64, 60}},
        {"mode knob rounds", 3.6f, 1, {67, 60}, {67, 60, 67}},
        {"mode knob above range", 9, 1, {67, 60}, {67, 60, 67}},
        {"mode knob below range", -3, 1, {67, 60}, {60, 67, 60}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.k.arpMode = c.mode;
        rig.k.arpOct = c.octaves;
        // Keys go down 10 samples apart, which fixes the order of arrival for the order mode yet
        // keeps the whole chord well inside the 12 ms.
        for (std::size_t i = 0; i < c.keys.size(); ++i)
            rig.press(100 + 10 * (std::int64_t) i, c.keys[i]);
        // The end is exclusive, so the first step at 675 and one every 6000 samples give exactly
        // as many notes as are expected.
        rig.runTo(100 + kChordDelay + (std::int64_t) c.expected.size() * kSixteenth);
        EXPECT_EQ(notesOf(rig.noteOns(), c.expected.size()), c.expected);
    }
}

// The fastest step, 900 samples, keeps 600 draws short. The bounds are statistical, wide enough
// that a fair source practically never misses them.
TEST(Arpeggiator, RandomModePicksEveryHeldKeyEvenly)
{
    constexpr int steps = 600;
    std::vector<int> sequences[2];
    for (auto& sequence : sequences)
    {
        Rig rig;
        rig.k.arpMode = kRandom;
        rig.k.bpm = 400;
        rig.k.arpRate = 5;
        for (int key : {60, 64, 67})
            rig.press(0, key);
        rig.runTo(kChordDelay + steps * 900);
        sequence = notesOf(rig.noteOns());
        ASSERT_EQ(sequence.size(), (std::size_t) steps);

        std::map<int, int> counts;
        for (int note : sequence)
            ++counts[note];
        EXPECT_EQ(counts.size(), 3u);
        // Binomial with n 600, p 1/3: mean 200, standard deviation 11.5; 140..260 is beyond five of them.
        for (int key : {60, 64, 67})
        {
            EXPECT_GT(counts[key], 140) << key;
            EXPECT_LT(counts[key], 260) << key;
        }
    }
    // Two fair sources would agree on all 600 picks with a chance of one in 3 to the power of 600,
    // so equal sequences mean equal seeds.
    EXPECT_NE(sequences[0], sequences[1]) << "each arpeggiator draws from its own randomly seeded source";
}

// Three steps play 60, 64, 67. The order then becomes 60, 67, 64, and the fourth step wraps to its
// start, so the rest reads 60, 67, 64, 60. Both ways of pressing the key again must give the same
// result.
TEST(Arpeggiator, OrderModeMovesARepressedKeyToTheEnd)
{
    struct Case
    {
        const char* name;
        bool releaseFirst;
    };
    for (const auto& c : {Case{"pressed again while held", false}, Case{"released and pressed again", true}})
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.k.arpMode = kOrder;
        rig.press(0, 60);
        rig.press(1, 64);
        rig.press(2, 67);
        // Between the third and the fourth step.
        const std::int64_t again = kChordDelay + 2 * kSixteenth + 1000;
        if (c.releaseFirst)
            rig.release(again - 100, 64);
        rig.press(again, 64);
        rig.runTo(kChordDelay + 7 * kSixteenth);
        EXPECT_EQ(notesOf(rig.noteOns()), (std::vector<int>{60, 64, 67, 60, 67, 64, 60}));
    }
}

TEST(Arpeggiator, GateSetsWhenEachNoteIsReleased)
{
    struct Case
    {
        float gate;
        std::int64_t releaseAfter; // samples after the note-on; 0 = at the next step's note-on
    };
    // The release comes one sample after gate times step length: 0.5 * 6000 + 1 = 3001. The gate
    // has a floor, as 0.01 gives 301 where the plain product would give 61. Close to 1 the note is
    // held to the next step: 0.999 does not release at 5995.
    const Case cases[] = {{0.5f, 3001}, {0.6f, 3601}, {0.1f, 601}, {0.01f, 301}, {0.999f, 0}, {1.0f, 0}, {1.5f, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "gate " << c.gate);
        Rig rig;
        rig.k.arpGate = c.gate;
        for (int key : {60, 64, 67})
            rig.press(0, key);
        // The run ends just after the fifth note-on, so that the fourth note still has a successor
        // to be compared with when it is held to the next step.
        rig.runTo(kChordDelay + 4 * kSixteenth + 1);

        const auto ons = rig.noteOns();
        const auto offs = rig.noteOffs();
        ASSERT_EQ(ons.size(), 5u);
        ASSERT_GE(offs.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(offs[i].data1, ons[i].data1);
            EXPECT_EQ(offs[i].time, c.releaseAfter > 0 ? ons[i].time + c.releaseAfter : ons[i + 1].time);
        }
        // Time alone cannot show the order of two events on one sample, so their places in the log
        // are compared.
        if (c.releaseAfter == 0)
        {
            // Held to the next step: the release comes first, so one voice never overlaps the next.
            const auto firstOff =
                std::find_if(rig.log.begin(), rig.log.end(), [](const Out& e) { return e.status == 0x80; });
            ASSERT_NE(firstOff, rig.log.end());
            ASSERT_NE(firstOff + 1, rig.log.end());
            EXPECT_EQ((firstOff + 1)->status, 0x90);
            EXPECT_EQ((firstOff + 1)->time, firstOff->time);
        }
    }
}

// Velocities below 6 are raised to 6; from 6 upwards they pass unchanged.
TEST(Arpeggiator, SoftKeysPlayAtAVelocityFloor)
{
    const std::pair<int, int> cases[] = {{1, 6}, {3, 6}, {6, 6}, {7, 7}, {64, 64}, {127, 127}};
    for (const auto& [played, heard] : cases)
    {
        SCOPED_TRACE(testing::Message() << "velocity " << played);
        Rig rig;
        rig.press(0, 60, played);
        rig.runTo(kChordDelay + 1);
        const auto ons = rig.noteOns();
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_EQ(ons[0].data2, heard);
    }
}

// A key released under the pedal stays in the pattern. Six steps, two full cycles, sound before
// the pedal comes up at 35575, then 60 alone takes the steps at 36575, 42575 and 48575, until it
// is released at 51575.
TEST(Arpeggiator, PedalKeepsReleasedKeysUntilItComesUp)
{
    Rig rig;
    rig.k.arpGate = 1.0f;
    for (int key : {60, 64, 67})
        rig.press(0, key);
    rig.controller(2000, 64, 127);
    rig.release(3000, 64);
    rig.release(3000, 67);
    const std::int64_t pedalUp = kChordDelay + 6 * kSixteenth - 1000;
    rig.controller(pedalUp, 64, 0);
    const std::int64_t lastKeyUp = kChordDelay + 9 * kSixteenth - 3000;
    rig.release(lastKeyUp, 60);
    // Stops one sample short of the pedal event, since isSustainDown reports the state after the
    // last processed block.
    rig.runTo(pedalUp - 1);
    EXPECT_TRUE(rig.arp.isSustainDown());
    rig.runTo(lastKeyUp + 20 * kSixteenth);
    EXPECT_FALSE(rig.arp.isSustainDown());

    EXPECT_EQ(notesOf(rig.noteOns()), (std::vector<int>{60, 64, 67, 60, 64, 67, 60, 60, 60}));
    for (const auto& e : rig.log)
        EXPECT_NE(e.status & 0xF0, 0xB0) << "the pedal is the arpeggiator's own while it runs";
    // The pool empties when the last key comes up: the sounding note stops there, not at the next step.
    const auto offs = rig.noteOffs();
    ASSERT_FALSE(offs.empty());
    EXPECT_EQ(offs.back().time, lastKeyUp);
    EXPECT_EQ(offs.back().data1, 60);
}

// The key is up again at 500, before its chord delay ends at 585, and sounds only because the
// pedal holds it. Steps follow at 585, 6585, 12585 and 18585; the pedal value 10 counts as up and
// ends the phrase at 19809.
TEST(Arpeggiator, PhraseEndsWhenThePedalComesUpWithNoKeysHeld)
{
    Rig rig;
    rig.k.arpGate = 1.0f;
    rig.controller(0, 64, 100);
    rig.press(10, 60);
    rig.release(500, 60);
    const std::int64_t pedalUp = kChordDelay + 3 * kSixteenth + 1234;
    rig.controller(pedalUp, 64, 10);
    rig.runTo(pedalUp + 10 * kSixteenth);

    EXPECT_EQ(rig.noteOns().size(), 4u);
    ASSERT_FALSE(rig.noteOffs().empty());
    EXPECT_EQ(rig.noteOffs().back().time, pedalUp);
}

TEST(Arpeggiator, NewPhraseRestartsPatternAndFreeRunningGrid)
{
    Rig rig;
    for (int key : {60, 64, 67})
        rig.press(0, key);
    const std::int64_t allUp = kChordDelay + kSixteenth + 2000; // after C and E, while E sounds
    for (int key : {60, 64, 67})
        rig.release(allUp, key);
    // The first phrase's steps would fall on 30575 and 36575. The new chord must start at 31809,
    // its own press plus the delay, and from the lowest key again.
    const std::int64_t again = 31234; // off the first phrase's grid
    for (int key : {67, 64, 60})
        rig.press(again, key);
    rig.runTo(again + kChordDelay + 2 * kSixteenth + 1);

    const auto ons = rig.noteOns();
    EXPECT_EQ(notesOf(ons), (std::vector<int>{60, 64, 60, 64, 67}));
    EXPECT_EQ(timesOf(ons),
              (std::vector<std::int64_t>{kChordDelay, kChordDelay + kSixteenth, again + kChordDelay,
                                         again + kChordDelay + kSixteenth, again + kChordDelay + 2 * kSixteenth}));
    const auto offs = rig.noteOffs();
    ASSERT_GE(offs.size(), 2u);
    EXPECT_EQ(offs[1].time, allUp);
    EXPECT_EQ(offs[1].data1, 64);
}

// Keys already held need no gathering, so the first step falls on the very sample of the switch.
TEST(Arpeggiator, SwitchingOnTakesOverHeldKeys)
{
    Rig rig(false);
    rig.k.arpMode = kOrder;
    rig.press(100, 67, 90, 3);
    rig.press(150, 60, 90, 3);
    rig.press(200, 64, 90, 3);
    rig.runTo(5000);

    // Off: the keys reach the engine unchanged.
    ASSERT_EQ(rig.log.size(), 3u);
    EXPECT_EQ(rig.log[0].time, 100);
    EXPECT_EQ(rig.log[0].status, 0x92);
    EXPECT_EQ(rig.log[0].data1, 67);
    EXPECT_EQ(rig.log[0].data2, 90);
    EXPECT_FALSE(rig.arp.isOn());

    rig.log.clear();
    rig.k.arpOn = 1.0f;
    // A key added later comes after those taken over, which share arrival 0 and play lowest first.
    rig.press(5000 + 2 * kSixteenth + 1000, 62);
    rig.runTo(5000 + 7 * kSixteenth + 1);
    EXPECT_TRUE(rig.arp.isOn());

    ASSERT_GE(rig.log.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(rig.log[i].time, 5000);
        EXPECT_EQ(rig.log[i].status, 0x82) << "the keys end on their own channel";
    }
    // The releases follow the order of pressing, unlike the pattern, which starts these keys from
    // the lowest.
    EXPECT_EQ(std::vector<int>({rig.log[0].data1, rig.log[1].data1, rig.log[2].data1}), (std::vector<int>{67, 60, 64}));
    const auto ons = rig.noteOns();
    EXPECT_EQ(timesOf(ons), grid(5000, kSixteenth, 8)) << "taken-over keys sound at once, without the chord delay";
    EXPECT_EQ(notesOf(ons), (std::vector<int>{60, 64, 67, 62, 60, 64, 67, 62}));
    EXPECT_EQ(ons[0].data2, 90);
}

TEST(Arpeggiator, KeysTakenOverAndHandedBackKeepTheirChannels)
{
    // With MPE a member channel's note is its own: the engine ends and starts it on that channel.
    Rig rig(false);
    rig.press(0, 60, 90, 2);
    rig.press(0, 64, 90, 5);
    rig.runTo(100);
    rig.log.clear();
    rig.k.arpOn = 1.0f;
    rig.runTo(200);
    rig.k.arpOn = 0.0f;
    rig.runTo(300);
    std::vector<int> statuses;
    // Keeps notes on channels other than the first, which drops the arpeggiator's own. Status and
    // note are packed into one number, so the release of 60 on channel 2 becomes 0x3C81, and the
    // searches below need not depend on the order of events.
    for (const auto& e : rig.log)
        if (e.status < 0xA0 && (e.status & 0x0F) != 0)
            statuses.push_back(e.status | e.data1 << 8);
    // Ended on their channels when the arpeggiator takes over (its own notes are on channel 1),
    // started again on their channels when it hands them back.
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), 0x81 | 60 << 8), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), 0x84 | 64 << 8), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), 0x91 | 60 << 8), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), 0x94 | 64 << 8), statuses.end());
}

// Only keys still physically down are started again, with their original velocity. 67 was kept by
// the pedal alone, so it must not come back: no key-up would follow to end it.
TEST(Arpeggiator, SwitchingOffHandsHeldKeysBack)
{
    Rig rig;
    for (int key : {60, 64, 67})
        rig.press(0, key, 90);
    rig.controller(50, 64, 127);
    rig.release(60, 67);                                     // latched by the pedal: arpeggiated, but no longer held
    const std::int64_t off = kChordDelay + kSixteenth + 100; // while E sounds
    rig.runTo(off);
    rig.log.clear();
    rig.k.arpOn = 0.0f;
    rig.release(off + 1000, 64);
    rig.runTo(off + 5 * kSixteenth);

    // In order: the arpeggiated 64 ends, 60 and 64 start as plain keys, the pedal goes down, and
    // later the release of 64 passes through.
    ASSERT_EQ(rig.log.size(), 5u);
    EXPECT_EQ(rig.log[0].time, off);
    EXPECT_EQ(rig.log[0].status, 0x80);
    EXPECT_EQ(rig.log[0].data1, 64);
    for (std::size_t i : {1u, 2u})
    {
        EXPECT_EQ(rig.log[i].time, off);
        EXPECT_EQ(rig.log[i].status, 0x90);
        EXPECT_EQ(rig.log[i].data2, 90);
    }
    EXPECT_EQ(std::vector<int>({rig.log[1].data1, rig.log[2].data1}), (std::vector<int>{60, 64}));
    EXPECT_EQ(rig.log[3].status, 0xB0) << "the foot is still on the pedal";
    // Afterwards keys pass straight through and the arpeggiator stays silent.
    EXPECT_EQ(rig.log[4].time, off + 1000);
    EXPECT_EQ(rig.log[4].status, 0x80);
    EXPECT_EQ(rig.log[4].data1, 64);
}

// The full gate makes sure a note is sounding at the switch-off, so its release can be checked.
TEST(Arpeggiator, BorrowsTheEnginesPedalWhileOn)
{
    // The foot goes down before the arpeggiator is switched on and stays down throughout.
    Rig rig(false);
    rig.k.arpGate = 1.0f;
    rig.controller(100, 64, 127);
    rig.press(200, 48);
    rig.release(300, 48); // the engine sustains this one
    rig.press(400, 60, 90);
    rig.runTo(5000);
    ASSERT_EQ(rig.log.size(), 4u) << "off: pedal and keys reach the engine unchanged";

    rig.log.clear();
    rig.k.arpOn = 1.0f;
    rig.runTo(5000 + 2 * kSixteenth);
    // Without the pedal lift the engine would go on sustaining key 48 and every arpeggiated note.
    ASSERT_GE(rig.log.size(), 3u);
    // The lift has to come first: a release sent while the engine's pedal is down would only leave
    // the note sustained.
    EXPECT_EQ(rig.log[0].time, 5000);
    EXPECT_EQ(rig.log[0].status, 0xB0);
    EXPECT_EQ(rig.log[0].data1, 64);
    EXPECT_EQ(rig.log[0].data2, 0);
    EXPECT_EQ(rig.log[1].status, 0x80);
    EXPECT_EQ(rig.log[1].data1, 60);
    EXPECT_EQ(rig.log[2].status, 0x90);
    EXPECT_EQ(rig.log[2].data1, 60);

    rig.log.clear();
    rig.k.arpOn = 0.0f;
    rig.runTo(rig.now + 100);
    // The sounding note ends before the pedal returns, otherwise the pedal would catch it and it
    // would ring on beside the restarted key.
    ASSERT_EQ(rig.log.size(), 3u);
    EXPECT_EQ(rig.log[0].status, 0x80);
    EXPECT_EQ(rig.log[1].status, 0x90);
    EXPECT_EQ(rig.log[1].data1, 60);
    EXPECT_EQ(rig.log[2].status, 0xB0);
    EXPECT_EQ(rig.log[2].data1, 64);
    EXPECT_EQ(rig.log[2].data2, 127);
}

// The pedal is moved on the engine's behalf only if the foot is down at the switch; a pedal
// pressed and lifted earlier must leave no trace.
TEST(Arpeggiator, SwitchingWithThePedalUpSendsNoPedal)
{
    Rig rig(false);
    rig.controller(100, 64, 127);
    rig.controller(200, 64, 0);
    rig.press(300, 60);
    rig.runTo(1000);
    rig.k.arpOn = 1.0f;
    rig.runTo(1000 + kSixteenth);
    rig.k.arpOn = 0.0f;
    rig.runTo(1000 + 2 * kSixteenth);
    const auto pedals = std::count_if(rig.log.begin(), rig.log.end(), [](const Out& e) { return e.status == 0xB0; });
    EXPECT_EQ(pedals, 2) << "only the two passed-through pedal events";
}

// The second step, key 64, sounds when the controller arrives at 7352. Its release must come
// before the controller itself, and since these are the last two log entries, the keys still held
// neither play on nor send anything when they come up 5000 samples later.
TEST(Arpeggiator, AllNotesOffSilencesAtOnceAndReachesTheEngine)
{
    for (int controller : {120, 123})
    {
        SCOPED_TRACE(testing::Message() << "controller " << controller);
        Rig rig;
        rig.k.arpGate = 1.0f;
        for (int key : {60, 64, 67})
            rig.press(0, key);
        const std::int64_t panic = kChordDelay + kSixteenth + 777;
        rig.controller(panic, controller, 0);
        for (int key : {60, 64, 67})
            rig.release(panic + 5000, key);
        rig.runTo(panic + 10 * kSixteenth);

        ASSERT_GE(rig.log.size(), 2u);
        const auto& stop = rig.log[rig.log.size() - 2];
        const auto& passed = rig.log.back();
        EXPECT_EQ(stop.time, panic);
        EXPECT_EQ(stop.status, 0x80);
        EXPECT_EQ(stop.data1, 64);
        EXPECT_EQ(passed.time, panic);
        EXPECT_EQ(passed.status, 0xB0);
        EXPECT_EQ(passed.data1, controller);
        EXPECT_EQ(rig.noteOns().size(), 2u);

        // A key pressed afterwards starts a fresh phrase of its own.
        rig.press(rig.now + 100, 72);
        rig.runTo(rig.now + 100 + kChordDelay + 1);
        EXPECT_EQ(rig.noteOns().back().data1, 72);
        // The run ended one sample after the expected step, so `now - 1` is the press time plus
        // the chord delay.
        EXPECT_EQ(rig.noteOns().back().time, rig.now - 1);
    }
}

// Wheel, pressure and other controllers keep their time and channel: the bend on channel 2 arrives
// as 0xE1. The single note starts at 575 and is cut by its key at 4000, which needs a default gate
// longer than those 3425 samples.
TEST(Arpeggiator, PassesOtherEventsThroughWhileOn)
{
    Rig rig;
    rig.press(0, 60);
    rig.at(1234, juce::MidiMessage::pitchWheel(2, 9000));
    rig.controller(2345, 1, 64);
    rig.at(3456, juce::MidiMessage::channelPressureChange(1, 50));
    rig.release(4000, 60);
    rig.runTo(8000);

    std::vector<Out> others;
    for (const auto& e : rig.log)
        if ((e.status & 0xF0) != 0x80 && (e.status & 0xF0) != 0x90)
            others.push_back(e);
    ASSERT_EQ(others.size(), 3u);
    EXPECT_EQ(others[0].time, 1234);
    EXPECT_EQ(others[0].status, 0xE1);
    EXPECT_EQ(others[1].time, 2345);
    EXPECT_EQ(others[1].data1, 1);
    EXPECT_EQ(others[2].time, 3456);
    EXPECT_EQ(others[2].status, 0xD0);
    EXPECT_EQ(rig.noteOns().size(), 1u);
    EXPECT_EQ(rig.noteOffs().size(), 1u);
    EXPECT_EQ(rig.noteOffs()[0].time, 4000);
}

TEST(Arpeggiator, PhraseStartingLateInAHostStepWaitsForTheNext)
{
    // Host playing at 120 BPM from bar 1, rate 1/4: one step per 24000 samples, the key in step 1.
    struct Case
    {
        double into; // fraction of the step at which the key is pressed
        std::int64_t first, second;
    };
    // Once the delay has run out, the phrase starts at once if less than about 0.7 of the step is
    // gone: 0.67 gives (16080 + 575) / 24000 = 0.694. At 0.99 the delay ends at 48335, already 335
    // samples into the next step, so the note sounds there and the following one waits for 72000.
    const Case cases[] = {
        {0.2, 28800 + kChordDelay, 48000},
        {0.67, 40080 + kChordDelay, 48000},
        {0.68, 48000, 72000}, // 70.4 % into the step once the 12 ms have run out
        {0.8, 48000, 72000},
        {0.99, 47760 + kChordDelay, 72000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.into << " into the step");
        Rig rig;
        rig.k.playing = true;
        rig.k.arpRate = 0;
        rig.press(kQuarter + (std::int64_t) std::llround(c.into * kQuarter), 60);
        rig.runTo(4 * kQuarter + 1);
        const auto ons = rig.noteOns();
        ASSERT_GE(ons.size(), 3u);
        EXPECT_EQ(ons[0].time, c.first);
        EXPECT_EQ(ons[1].time, c.second);
        EXPECT_EQ(ons[2].time, c.second + kQuarter);
    }
}

TEST(Arpeggiator, HostGridFollowsSongPosition)
{
    Rig rig;
    rig.k.playing = true;
    // The first sixteenth is 0.15 quarter notes away, 0.15 * 24000 = 3600. The chord is ready at
    // 575, about half way through the step, so it sounds at once and the pattern then falls in
    // with the song.
    rig.hostPpq = 10.1; // sixteenths fall at 10.25, 10.5 ... quarter notes: 3600 samples in, then every 6000
    rig.press(0, 60);
    rig.press(5, 64);
    rig.runTo(30000);
    EXPECT_EQ(timesOf(rig.noteOns()), (std::vector<std::int64_t>{kChordDelay, 3600, 9600, 15600, 21600, 27600}));

    // The transport stops between two of its grid steps: the arpeggiator's own clock, which stood still
    // while the host played, takes over at once and steps every 6000 samples from there.
    rig.runTo(31000);
    rig.k.playing = false;
    rig.log.clear();
    rig.runTo(31000 + 4 * kSixteenth + 1);
    EXPECT_EQ(timesOf(rig.noteOns()), grid(31000, kSixteenth, 5));
}

// The largest possible pool. All keys arrive on one sample, highest first, and must still play in
// ascending order.
TEST(Arpeggiator, ArpeggiatesAllOneHundredTwentyEightKeysOverFourOctaves)
{
    Rig rig;
    rig.k.arpOct = 4;
    rig.k.bpm = 400;
    rig.k.arpRate = 5;
    for (int key = 127; key >= 0; --key)
        rig.press(0, key);
    // 128 + 116 + 104 + 92 transposed notes stay at or below 127.
    constexpr int cycle = 440;
    rig.runTo(kChordDelay + cycle * 900 + 1);
    const auto notes = notesOf(rig.noteOns());
    ASSERT_EQ(notes.size(), (std::size_t) cycle + 1);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(notes[(std::size_t) i], i);
    EXPECT_EQ(notes[128], 12);
    EXPECT_EQ(notes[cycle - 1], 127);
    EXPECT_EQ(notes[cycle], 0);
}

// Calls process directly because the rig never places an event beyond its block. Offset 700 in a
// block of 512 must come out at 511.
TEST(Arpeggiator, EventsPastTheBlockEndAreTakenAtItsLastSample)
{
    Arpeggiator arp;
    arp.prepare(kSampleRate);
    tarvex::Knobs k;
    juce::MidiBuffer in, out;
    in.addEvent(juce::MidiMessage::noteOff(1, 60), 700);
    arp.process(in, out, k, 512);
    ASSERT_EQ(out.getNumEvents(), 1);
    EXPECT_EQ((*out.cbegin()).samplePosition, 511);
}

// The two keys are still down and a note is sounding when prepare is called. Afterwards nothing
// may be written, not even a release for that note.
TEST(Arpeggiator, PrepareForgetsKeysAndPhrase)
{
    Rig rig;
    for (int key : {60, 64})
        rig.press(0, key);
    rig.runTo(kChordDelay + 100);
    rig.arp.prepare(kSampleRate);
    rig.log.clear();
    rig.runTo(10 * kSixteenth);
    EXPECT_TRUE(rig.log.empty());
}

TEST(Arpeggiator, LongPerformanceNeverTouchesTheHeap)
{
    Rig rig;
    rig.blockSize = 256;
    rig.k.arpOct = 4;
    std::int64_t t = 0;
    // Chords changing every half second, the pedal catching some, all 128 keys at once, a panic.
    for (int bar = 0; bar < 40; ++bar, t += kQuarter)
    {
        const int root = 36 + (bar * 7) % 48;
        for (int i : {0, 4, 7, 11})
            rig.press(t + i * 30, root + i, 20 + bar * 2);
        if (bar % 4 == 1)
            rig.controller(t + 5000, 64, 127);
        for (int i : {0, 4, 7, 11})
            rig.release(t + 15000 + i, root + i);
        if (bar % 4 == 2)
            rig.controller(t + 20000, 64, 0);
    }
    for (int key = 0; key < 128; ++key)
        rig.press(t + key, key);
    rig.controller(t + 2 * kQuarter, 123, 0);
    const std::int64_t end = t + 4 * kQuarter;

    // Created after all input is queued, so that only the playing is watched. The counts are read
    // before noteOns is called, because the vector it builds allocates.
    tarvex::test::AllocationGuard guard;
    // The knobs cycle with different periods, 3, 4, 5, 6, 7 and 9 segments, so the changes meet in
    // many combinations, including switching off in mid-phrase and starting and stopping the host.
    for (std::int64_t segment = 0; rig.now < end; ++segment)
    {
        rig.k.arpMode = (float) (segment % 5);
        rig.k.arpRate = (float) (segment % 6);
        rig.k.arpGate = segment % 3 == 0 ? 1.0f : 0.3f;
        rig.k.playing = segment % 4 >= 2;
        rig.k.bpm = segment % 7 == 0 ? 400.0 : 128.0;
        rig.k.arpOn = segment % 9 == 8 ? 0.0f : 1.0f;
        // The odd 77 samples keep the knob changes from falling on the same spot of the step grid
        // each time.
        rig.runTo(std::min(end, rig.now + 3 * kSixteenth + 77));
    }
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
    // Guards against a pass by silence: an arpeggiator that played nothing would not allocate
    // either.
    EXPECT_GT(rig.noteOns().size(), 200u) << "the passage must actually arpeggiate";
}
