// Rendering and output: what reaches the host buffer from both engines, when the soft clip acts,
// how long sound B rings out, what the engines are told per block and what the panel reads.
#include "ProcessorFixture.h"

#include <cmath>

using namespace tarvex::test;

namespace
{
// The chord is note-ons alone, on channel 1 at one sample position, so it stays held until the
// caller sends note-offs. The clip test relies on the full default velocity to get above 0.8.
juce::MidiBuffer chordAt(int position, std::initializer_list<int> notes, int velocity = 127)
{
    juce::MidiBuffer midi;
    for (int n : notes)
        midi.addEvent(juce::MidiMessage::noteOn(1, n, (juce::uint8) velocity), position);
    return midi;
}

/** A loud, dry sound A: full volume, no reverb, so nothing depends on when the room loads. */
void makeLoudAndDry(TarvexProcessor& p)
{
    p.setHostParam("vol", 1.0f);
    p.setHostParam("reverb", 0.0f);
    p.setHostParam("drive", 1.0f);
}

// Hands out the same position on each call, so host time stands still between blocks. The
// processor is given a plain pointer to it, so a test has to detach it before it goes out of
// scope.
struct FixedTransport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};
} // namespace

TEST(BlockRendering, SoftClipLeavesUpToPointEightAndBendsTheRestBelowOne)
{
    struct Case
    {
        float in, out;
    };
    // The values above 0.8 follow 0.8 + 0.2 * tanh((|x| - 0.8) / 0.2) with the sign put back. For
    // 0.95 that is 0.8 + 0.2 * tanh(0.75) = 0.927030, and for 40 the tanh has reached 1, which
    // gives the ceiling of 1.
    const Case cases[] = {{0.0f, 0.0f},        {0.5f, 0.5f},       {0.8f, 0.8f},
                          {-0.8f, -0.8f},      {0.95f, 0.927030f}, {-0.95f, -0.927030f},
                          {-1.5f, -0.999636f}, {1.0f, 0.952319f},  {40.0f, 1.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(BlockProcessor::clipLayeredSum(c.in), c.out, 2e-6f) << "input " << c.in;
}

// Three renderings of one chord run side by side: sound A alone, sound A with a silent sound B,
// and a bare engine. The first must equal the bare engine bit for bit, and the second must equal
// the first put through clipLayeredSum.
TEST(BlockRendering, SoundAAloneIsEngineAUnchangedAndOnlyAPlayingSoundBBringsTheSoftClip)
{
    constexpr int kBlocks = 24;
    auto alone = makePreparedProcessor();
    auto layered = makePreparedProcessor();
    for (auto* p : {alone.get(), layered.get()})
    {
        makeLoudAndDry(*p);
        seedEngines(*p);
    }
    layered->setHostParam("layerMode", 1.0f);
    layered->setHostParam("bVol", 0.0f); // B plays, silently: every difference is the clip

    // Engine A on its own, driven as the processor drives it, is the reference.
    auto reference = std::make_unique<tarvex::Engine>();
    reference->prepare(48000.0, 512);
    // The seed has to agree with the one seedEngines gives engine A, since the comparison below
    // allows no rounding difference.
    reference->random.setSeed(1234);

    float loudest = 0.0f;
    int clipped = 0;
    for (int b = 0; b < kBlocks; ++b)
    {
        const auto midi = b == 0 ? chordAt(0, {48, 52, 55, 60, 64, 67, 72, 76}) : juce::MidiBuffer();
        const auto outAlone = runBlock(*alone, midi);
        const auto outLayered = runBlock(*layered, midi);

        // Copied after runBlock, because the processor hands these to its engine while it
        // processes the block. Taken earlier, they would be the previous block's settings.
        reference->livePatch = alone->block.engineA.livePatch;
        reference->knobs = alone->block.engineA.knobs;
        reference->aftertouchAmount = alone->block.engineA.aftertouchAmount;
        reference->beatPosition = 0.0;
        for (const auto meta : midi)
            reference->handleMidi(meta.getMessage());
        juce::AudioBuffer<float> expected(2, 512);
        reference->render(expected.getWritePointer(0), expected.getWritePointer(1), 512);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const float a = outAlone.getSample(ch, i);
                ASSERT_EQ(a, expected.getSample(ch, i)) << "block " << b << " channel " << ch << " sample " << i;
                // Sound B at zero volume adds nothing, so the layered sum is a itself and the clip
                // is the one step left between the two outputs.
                ASSERT_EQ(outLayered.getSample(ch, i), BlockProcessor::clipLayeredSum(a))
                    << "block " << b << " channel " << ch << " sample " << i;
                loudest = std::max(loudest, std::abs(a));
                clipped += std::abs(a) > 0.8f;
            }
    }
    // Without samples above 0.8 the comparison above would prove nothing about the clip.
    EXPECT_GT(loudest, 0.85f);
    EXPECT_GT(clipped, 20);
}

// bTailSamples counts down the time sound B is still rendered after layering ends. The test
// follows it from the switching block until it drops below zero, then shows that B no longer
// receives settings.
TEST(BlockRendering, SoundBRingsOutForSixSecondsAfterLayeringStops)
{
    auto p = makePreparedProcessor();
    p->setHostParam("layerMode", 1.0f);
    runBlock(*p, chordAt(0, {60, 64}));
    EXPECT_EQ(p->block.bTailSamples, 0);

    p->setHostParam("layerMode", 0.0f);
    runBlock(*p);
    // Six seconds at 48 kHz are 288,000 samples, and the switching block itself already uses up
    // 512 of them, which leaves 287,488.
    EXPECT_EQ(p->block.bTailSamples, 288000 - 512);
    // The keys are still down when layering stops, so sound B's own stream has to end with an
    // all-notes-off. Without it the two notes would stay held through the tail.
    const auto events = eventsOf(p->block.midiB);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().message.isAllNotesOff());
    EXPECT_EQ(events.back().position, 0);

    // 288,000 samples are 562.5 blocks: B runs in the switching block and 562 more.
    for (int b = 0; b < 561; ++b)
        runBlock(*p);
    // After 562 blocks, 288,000 - 562 * 512 = 256 samples are left. That is above zero, so the
    // next block still processes sound B and takes the count to -256.
    p->setHostParam("bVol", 0.5f);
    runBlock(*p);
    EXPECT_EQ(p->block.bTailSamples, -256);
    EXPECT_FLOAT_EQ(p->block.engineB.knobs.vol, 0.72f * 0.5f); // still handed over in the last tail block

    p->setHostParam("bVol", 0.25f);
    runBlock(*p);
    EXPECT_EQ(p->block.bTailSamples, -256);
    EXPECT_FLOAT_EQ(p->block.engineB.knobs.vol, 0.72f * 0.5f); // no longer processed
}

// An active voice keeps sound B running after the countdown has ended. The release time left when
// layering stops is compared with the number of blocks the voice then takes to end.
TEST(BlockRendering, SoundBPlaysAReleaseLongerThanItsTailToTheEnd)
{
    auto p = makePreparedProcessor();
    p->setPresetBInternal(p->library.indexOf("Infinite Pad")); // Release 6 s
    p->setHostParam("layerMode", 1.0f);
    runBlock(*p, chordAt(0, {60}));
    juce::MidiBuffer release;
    release.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
    runBlock(*p, release);
    p->setHostParam("layerMode", 0.0f);
    const auto& b = p->block.engineB;
    const double releaseSeconds = b.voices[0].releaseLeft;
    ASSERT_GT(releaseSeconds, 6.5); // longer than the tail

    // The voice goes on releasing past the six seconds, block by block, until it ends.
    int blocks = 0;
    // The limit of 1500 blocks, 16 s, makes a voice that never ends fail the check below instead
    // of hanging the test.
    for (; b.hasActiveVoice() && blocks < 1500; ++blocks)
    {
        const float age = b.voices[0].age;
        runBlock(*p);
        ASSERT_TRUE(! b.voices[0].active || b.voices[0].age > age) << "sound B stood still after block " << blocks;
    }
    EXPECT_FALSE(b.hasActiveVoice());
    // Within 1 %: the countdown steps by 1/48000 s in float, whose rounding at 10 s adds up.
    EXPECT_NEAR(blocks * 512 / 48000.0, releaseSeconds, 0.01 * releaseSeconds);

    // Then sound B rests: it is no longer handed its settings.
    p->setHostParam("bVol", 0.25f);
    runBlock(*p);
    EXPECT_NE(b.knobs.vol, 0.72f * 0.25f);
}

TEST(BlockRendering, RestingSoundBStillFollowsThePedal)
{
    auto p = makePreparedProcessor();
    p->setHostParam("layerMode", 1.0f);
    juce::MidiBuffer down;
    down.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 0);
    runBlock(*p, down);
    p->setHostParam("layerMode", 0.0f);
    // The body has to run once before the condition is tested: the count is 0 until the first
    // block with layering off loads it, so a plain while loop would end at once.
    do
        runBlock(*p);
    while (p->block.bTailSamples > 0); // six seconds: then sound B is no longer rendered

    juce::MidiBuffer up;
    up.addEvent(juce::MidiMessage::controllerEvent(1, 64, 0), 0);
    runBlock(*p, up);
    EXPECT_FALSE(p->block.engineB.sustainDown); // or the next layered note would ring for ever
}

// Layering again freezes the count without clearing it. The next stop loads the full 288,000,
// which leaves 287,488 after one block; going on from the old count would leave 286,464.
TEST(BlockRendering, SwitchingBackToLayeringKeepsTheTailCountAndTheNextStopRestartsIt)
{
    auto p = makePreparedProcessor();
    p->setHostParam("layerMode", 2.0f);
    runBlock(*p);
    p->setHostParam("layerMode", 0.0f);
    runBlock(*p);
    runBlock(*p);
    EXPECT_EQ(p->block.bTailSamples, 288000 - 1024);

    p->setHostParam("layerMode", 1.0f);
    runBlock(*p);
    EXPECT_EQ(p->block.bTailSamples, 288000 - 1024);

    p->setHostParam("layerMode", 0.0f);
    runBlock(*p);
    EXPECT_EQ(p->block.bTailSamples, 288000 - 512);
}

// Tempo and position are taken separately, with 120 bpm and beat 0 used for a missing one, and
// both engines are told the same. A host that reports playing but gives no position counts as
// stopped, as the last case shows.
TEST(BlockRendering, EnginesFollowTheHostTempoAndPositionOr120BpmWithoutAHost)
{
    struct Case
    {
        const char* name;
        bool hasHost, hasBpm, hasPpq, playing;
        double expectedBpm, expectedStart;
        bool expectedPlaying;
    };
    const Case cases[] = {
        {"no play head", false, false, false, false, 120.0, 0.0, false},
        {"playing host", true, true, true, true, 90.0, 8.0, true},
        {"stopped host", true, true, true, false, 90.0, 8.0, false},
        {"tempo without position", true, true, false, true, 90.0, 0.0, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto p = makePreparedProcessor();
        p->setHostParam("layerMode", 1.0f);
        FixedTransport transport;
        if (c.hasBpm)
            transport.info.setBpm(90.0);
        if (c.hasPpq)
            transport.info.setPpqPosition(8.0);
        transport.info.setIsPlaying(c.playing);
        if (c.hasHost)
            p->setPlayHead(&transport);

        for (int block = 0; block < 2; ++block) // the position restarts from the host at each block
        {
            runBlock(*p);
            // This is the beat at the end of the block: 512 samples at 90 bpm are 512 / 48000 * 90
            // / 60 = 0.016 beats, so a start of 8 ends at 8.016. It moves on even when the host is
            // stopped.
            const double advanced = c.expectedStart + 512.0 / 48000.0 * c.expectedBpm / 60.0;
            for (auto* engine : {&p->block.engineA, &p->block.engineB})
            {
                EXPECT_DOUBLE_EQ(engine->knobs.bpm, c.expectedBpm);
                EXPECT_EQ(engine->knobs.playing, c.expectedPlaying);
                EXPECT_EQ(engine->transportRunning, c.expectedPlaying);
                EXPECT_NEAR(engine->beatPosition, advanced, 1e-9);
            }
        }
        // The transport was declared after the processor and is destroyed before it, so the
        // pointer has to be withdrawn first.
        p->setPlayHead(nullptr);
    }
}

// Sound B's cutoff comes from its own patch, so the host's 123 goes to sound A alone, while the
// shared volume reaches B as 0.72 * 0.5 = 0.36. The second half checks that B's patch and knobs
// change in the same block.
TEST(BlockRendering, SoundBHasItsOwnSettingsWithTheSharedVolumeScaledByBVol)
{
    auto p = makePreparedProcessor();
    p->setHostParam("layerMode", 1.0f);
    p->setHostParam("bVol", 0.5f);
    p->setHostParam("vol", 0.72f);
    p->setHostParam("cutoff", 123.0f);
    p->loadPresetB(p->library.indexOf("Arp 86")); // an arpeggio preset: B still never arpeggiates
    runBlock(*p);

    const auto& cutoff = tarvex::knobDefs()[0];
    EXPECT_FLOAT_EQ(p->block.engineB.knobs.vol, 0.36f);
    EXPECT_FLOAT_EQ(p->block.engineB.knobs.cutoff, tarvex::knobValueFromPatch(cutoff, p->varB));
    EXPECT_EQ(p->block.engineB.knobs.arpOn, 0.0f);
    EXPECT_FLOAT_EQ(p->block.engineA.knobs.cutoff, 123.0f);
    EXPECT_EQ(p->block.engineB.livePatch, p->block.engineB.patches.latest().get());

    // While the message thread is in the middle of handing over a change, blocks play the sound
    // before it; the change's patch and knobs then arrive together.
    const auto* patchBefore = p->block.engineB.livePatch;
    const float cutoffBefore = p->block.engineB.knobs.cutoff;
    p->setPresetBInternal(p->library.indexOf("Vox Choir"));
    // This thread holds the lock and also runs the block, so the block must try the lock and carry
    // on without it. If it waited, the test would never return.
    p->block.selections.lock.enter();
    runBlock(*p);
    EXPECT_EQ(p->block.engineB.livePatch, patchBefore);
    EXPECT_FLOAT_EQ(p->block.engineB.knobs.cutoff, cutoffBefore);
    p->block.selections.lock.exit();
    runBlock(*p);
    EXPECT_EQ(p->block.engineB.livePatch, p->block.engineB.patches.latest().get());
    EXPECT_FLOAT_EQ(p->block.engineB.knobs.cutoff, tarvex::knobValueFromPatch(cutoff, p->varB));
}

TEST(BlockRendering, NewPatchReachesEngineAAtTheNextBlock)
{
    auto p = makePreparedProcessor();
    runBlock(*p);
    const auto before = p->block.engineA.livePatch;
    p->loadPreset(40);
    EXPECT_EQ(p->block.engineA.livePatch, before);
    runBlock(*p);
    EXPECT_NE(p->block.engineA.livePatch, before);
    EXPECT_EQ(p->block.engineA.livePatch, p->block.engineA.patches.latest().get());
}

TEST(BlockRendering, AftertouchAmountReachesBothEnginesAndZeroSilencesPressure)
{
    auto p = makePreparedProcessor();
    p->setHostParam("atAmt", 0.5f);
    runBlock(*p);
    EXPECT_FLOAT_EQ(p->block.engineA.aftertouchAmount, 0.5f);
    EXPECT_FLOAT_EQ(p->block.engineB.aftertouchAmount, 0.5f);

    p->block.engineA.pressureTarget = 0.4f;
    p->block.engineB.pressureTarget = 0.4f;
    p->setHostParam("atAmt", 0.0f);
    runBlock(*p);
    EXPECT_EQ(p->block.engineA.pressureTarget, 0.0f);
    EXPECT_EQ(p->block.engineB.pressureTarget, 0.0f);
}

TEST(BlockRendering, LongHostBlockIsRenderedInChunksWithEventsAtTheirSamples)
{
    // Prepared for 2048-sample chunks, the host sends 5000 samples at once. The note's onset must
    // move exactly with its position, whichever chunk it falls in.
    const auto onsetFor = [](int position)
    {
        auto p = makePreparedProcessor(48000.0, 2048);
        makeLoudAndDry(*p);
        seedEngines(*p);
        const auto out = runBlock(*p, chordAt(position, {60}), 5000);
        EXPECT_TRUE(p->block.keysDown[60].load());
        return firstSound(out);
    };

    // 5000 samples split into chunks of 2048, 2048 and 904, so positions 100, 3000 and 4500 fall
    // into the first, second and third chunk.
    const int early = onsetFor(100);
    ASSERT_GE(early, 100);
    EXPECT_EQ(onsetFor(3000) - early, 2900);
    EXPECT_EQ(onsetFor(4500) - early, 4400);

    auto p = makePreparedProcessor(48000.0, 2048);
    // The last sample of the host block is the edge case: its event must still be taken in this
    // block, and the output before it stays silent.
    const auto out = runBlock(*p, chordAt(4999, {67}), 5000);
    EXPECT_TRUE(p->block.keysDown[67].load());
    EXPECT_EQ(p->block.engineA.heldKeys, std::vector<int>{67});
    EXPECT_EQ(out.getMagnitude(0, 0, 4999), 0.0f);
}

// Two equally seeded processors play the same notes, one into two channels and one into a single
// channel. The mono output and both scopes must hold (l + r) / 2, with sound A alone and with both
// layered.
TEST(BlockRendering, MonoOutputCarriesTheMeanOfBothChannelsOfBothSounds)
{
    for (int layerMode : {0, 1})
    {
        SCOPED_TRACE("layer mode " + std::to_string(layerMode));
        auto stereo = makePreparedProcessor();
        auto mono = makePreparedProcessor();
        for (auto* p : {stereo.get(), mono.get()})
        {
            // Quiet enough that the layered mix stays below the soft clip, and dry in both sounds
            // so that the moment each room finishes loading cannot matter.
            p->setHostParam("layerMode", (float) layerMode);
            p->setHostParam("vol", 0.4f);
            p->setHostParam("reverb", 0.0f);
            p->knobsB.reverb = 0.0f;
            p->installPatch(p->baseVar); // hands the change over, sound B's dry knobs with it
            seedEngines(*p);
        }

        float peak = 0.0f;
        for (int b = 0; b < 8; ++b)
        {
            const auto midi = b == 0 ? chordAt(10, {50, 57, 62}, 110) : juce::MidiBuffer();
            const auto s = runBlock(*stereo, midi, 512, 2);
            const auto m = runBlock(*mono, midi, 512, 1);
            for (int i = 0; i < 512; ++i)
            {
                const float l = s.getSample(0, i), r = s.getSample(1, i);
                ASSERT_NEAR(m.getSample(0, i), (l + r) * 0.5f, 1e-6f) << "block " << b << " sample " << i;
                // Eight blocks of 512 fill the 4096 scope entries exactly once, so b * 512 + i
                // needs no wrap, and the write index is back at 0 after the last block.
                ASSERT_EQ(mono->block.scope[(size_t) (b * 512 + i)].load(), m.getSample(0, i));
                ASSERT_EQ(stereo->block.scope[(size_t) (b * 512 + i)].load(), (l + r) * 0.5f);
                peak = std::max(peak, std::abs(m.getSample(0, i)));
            }
            EXPECT_EQ(mono->block.scopeWrite.load(), (b + 1) * 512 % 4096);
        }
        EXPECT_GT(peak, 0.05f);
        EXPECT_LT(peak, 0.8f);
    }
}

TEST(BlockRendering, ScopeRingWrapsAt4096)
{
    auto p = makePreparedProcessor();
    for (int b = 0; b < 9; ++b)
        runBlock(*p);
    EXPECT_EQ(p->block.scopeWrite.load(), (9 * 512) % 4096);
}

TEST(BlockRendering, ChannelsBeyondTheSecondAreClearedAndNoMidiLeaves)
{
    auto p = makePreparedProcessor();
    juce::AudioBuffer<float> buffer(3, 512);
    // Filling with 0.7 makes leftovers visible: a channel left uncleared, or a sound added to the
    // host's data, would still show about 0.7.
    for (int ch = 0; ch < 3; ++ch)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.7f, 512);
    auto midi = chordAt(0, {60});

    p->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(2, 0, 512), 0.0f);
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_LT(buffer.getMagnitude(0, 0, 64), 0.7f); // sound A overwrote what the host left there
}

TEST(BlockRendering, PanelSeesTheKeysEachSoundPlaysThePedalAndTheWheel)
{
    auto p = makePreparedProcessor();
    p->setHostParam("layerMode", 2.0f);
    p->setHostParam("splitNote", 60.0f);
    p->setHostParam("bOct", 1.0f);

    // With the split at 60, key 48 goes to sound B and key 72 to sound A. The panel shows the
    // pitch that is played, so 48 appears as 60.
    runBlock(*p, chordAt(0, {48, 72}, 100));
    EXPECT_TRUE(p->block.keysDown[72].load()); // A's key
    EXPECT_TRUE(p->block.keysDown[60].load()); // B plays 48 an octave up
    EXPECT_FALSE(p->block.keysDown[48].load());

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 0);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 64), 0);
    midi.addEvent(juce::MidiMessage::noteOff(1, 48), 5);
    runBlock(*p, midi);
    EXPECT_TRUE(p->block.sustainShown.load());
    EXPECT_FLOAT_EQ(p->block.modShown.load(), 64.0f / 127.0f);
    EXPECT_FALSE(p->block.keysDown[60].load());
    EXPECT_TRUE(p->block.keysDown[72].load());

    midi.clear();
    // The notes and the pedal came in on channel 1. Messages on channel 5 clear them all the same,
    // so this state is not kept per channel.
    midi.addEvent(juce::MidiMessage::controllerEvent(5, 64, 0), 0);
    midi.addEvent(juce::MidiMessage::allNotesOff(5), 0);
    runBlock(*p, midi);
    EXPECT_FALSE(p->block.sustainShown.load());
    EXPECT_FALSE(p->block.keysDown[72].load());
}

TEST(BlockRendering, ATempoOrPositionThatIsNotANumberIsIgnored)
{
    // A synced LFO and echo, and the arpeggiator, all follow the host's tempo and position.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 1.0e300 is finite as a double but far above the largest float, about 3.4e38, so a check for
    // finiteness alone would let it through.
    for (const auto& [bpm, ppq] : {std::pair{nan, nan}, std::pair{inf, -inf}, std::pair{-120.0, 1.0e300}})
    {
        SCOPED_TRACE("bpm " + std::to_string(bpm) + ", ppq " + std::to_string(ppq));
        auto p = makePreparedProcessor();
        p->loadPreset(p->library.indexOf("Future Bass Saw"));
        p->setHostParam("arpOn", 1.0f);
        p->setHostParam("delay", 0.5f);
        FixedTransport transport;
        transport.info.setBpm(bpm);
        transport.info.setPpqPosition(ppq);
        transport.info.setIsPlaying(true);
        p->setPlayHead(&transport);

        float peak = 0.0f;
        bool finite = true;
        for (int block = 0; block < 40; ++block)
        {
            const auto out = runBlock(*p, block == 0 ? chordAt(0, {48, 55, 60}) : juce::MidiBuffer{});
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                finite = finite && std::isfinite(out.getSample(0, i));
                // std::max(peak, NaN) keeps peak, because a comparison with NaN is false, so a NaN
                // would go unseen here. The finite flag catches it.
                peak = std::max(peak, std::abs(out.getSample(0, i)));
            }
        }
        EXPECT_TRUE(finite);
        EXPECT_GT(peak, 1.0e-3f);
        p->setPlayHead(nullptr);
    }
}
