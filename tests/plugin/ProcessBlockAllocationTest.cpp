// The audio thread's promise: once prepared, processBlock touches no heap, even with everything
// going on at once — panel MIDI, a running arpeggiator, new patches waiting for both engines,
// program changes, both engines full of voices, and layer changes with sound B's tail.
#include "AllocationGuard.h"
#include "ProcessorFixture.h"

using namespace tarvex::test;

namespace
{
/** Heap use summed over the blocks it runs, each under its own guard. */
struct HeapUse
{
    size_t allocations = 0, frees = 0;

    void runBlock(TarvexProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        AllocationGuard guard;
        p.processBlock(buffer, midi);
        allocations += guard.allocations();
        frees += guard.frees();
    }
};

/** Host MIDI for block b: a new 13-note chord every few blocks (one more than may sound, so a
    voice is stolen), releases in between, controllers, bend, pressure of the channel and of keys
    and a program change. */
void fillHostMidi(juce::MidiBuffer& midi, int b)
{
    midi.clear();
    const int root = 36 + (b * 5) % 24;
    if (b % 4 == 0)
        for (int i = 0; i < 13; ++i)
            midi.addEvent(juce::MidiMessage::noteOn(1 + i % 2, root + i * 3, (juce::uint8)(60 + i)), i * 7);
    if (b % 4 == 2)
        for (int i = 0; i < 13; i += 2)
            midi.addEvent(juce::MidiMessage::noteOff(1 + i % 2, root + i * 3), 100 + i);
    midi.addEvent(juce::MidiMessage::pitchWheel(1, 4096 + b * 97 % 8192), 50);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, b % 128), 60);
    midi.addEvent(juce::MidiMessage::channelPressureChange(1, 40), 70);
    for (int i = 0; i < 13; i += 4)
        midi.addEvent(juce::MidiMessage::aftertouchChange(1 + i % 2, root + i * 3, (b * 11 + i) % 128), 75);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, b % 8 < 4 ? 127 : 0), 80);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, b % 128), 90); // a mapped controller
    // Now and then one of the arpeggio presets, played from its sample on (held notes two sounds
    // old end quickly, so not every block).
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, 0), 200);
    if (b % 8 == 1)
        midi.addEvent(juce::MidiMessage::programChange(1, 80 + b / 8 % 8), 201);
}

void queuePanelMidi(TarvexProcessor& p, int b)
{
    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    p.block.uiCollector.addMessageToQueue(
        juce::MidiMessage::noteOn(1, 90 - b % 12, (juce::uint8) 100).withTimeStamp(now));
    p.block.uiCollector.addMessageToQueue(juce::MidiMessage::noteOff(1, 91 - b % 12).withTimeStamp(now));
    p.uiBend((float) (b % 5) * 0.2f - 0.4f);
    p.uiMod((float) (b % 3) * 0.3f);
}
} // namespace

TEST(ProcessBlockAllocation, NoHeapUseOncePreparedInEveryLayerMode)
{
    for (int layerMode = 0; layerMode <= 2; ++layerMode)
    {
        SCOPED_TRACE("layer mode " + std::to_string(layerMode));
        auto p = makePreparedProcessor();
        p->loadPreset(p->library.indexOf("Arp 86")); // the arpeggiator on
        p->loadPresetB(p->library.indexOf("Future Bass Saw"));
        p->setHostParam("layerMode", 1.0f);
        p->setHostParam("splitNote", 60.0f);
        p->block.mailbox.ccMap[74] = 1;
        // The keys' pressure on every note as channel pressure, or each key its own.
        p->changeExpression([&](ExpressionSettings& x) { x.pressurePerKey = layerMode != 0; });

        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);

        // Warm-up: both engines fill with voices and both rooms load.
        for (int b = 0; b < 8; ++b)
        {
            fillHostMidi(midi, b);
            p->processBlock(buffer, midi);
        }
        // Layer mode 0 is reached from layering, so that sound B's tail keeps it busy.
        p->setHostParam("layerMode", (float) layerMode);

        // A button learned to transpose up, pressed and released in turn.
        p->block.mailbox.ccMap[21] = p->block.tuningLearnTarget + 2;
        tarvex::KeyPitches quarterTones = tarvex::KeyPitches::equalTemperament();
        for (size_t key = 0; key < quarterTones.semitones.size(); ++key)
            quarterTones.semitones[key] = ((float) key - 69.0f) / 2.0f;

        HeapUse heap;
        for (int b = 8; b < 72; ++b)
        {
            // Message-thread work between blocks: new patches for both engines, panel input,
            // transpose and master tune under held notes, and a new key table for one sound.
            if (b % 8 == 3)
                p->loadPreset(p->library.indexOf(b % 16 == 11 ? "Crystal Bells" : "Arp 86"));
            if (b % 8 == 5)
                p->setPresetBInternal(p->library.indexOf(b % 16 == 5 ? "Vox Choir" : "Future Bass Saw"));
            if (b % 8 == 6)
            {
                p->changeTuning(
                    [b](TuningSettings& t)
                    {
                        t.setTranspose(b % 25 - 12);
                        t.setA4Hz(415.0 + b % 52);
                    });
                p->setKeyPitches(b % 16 == 6 ? 0 : 1, quarterTones);
            }
            queuePanelMidi(*p, b);
            fillHostMidi(midi, b);
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 21, b % 2 == 0 ? 127 : 0), 95);

            heap.runBlock(*p, buffer, midi);
        }
        EXPECT_EQ(heap.allocations, 0u);
        EXPECT_EQ(heap.frees, 0u);

        // The conditions the test claims were really there.
        EXPECT_TRUE(p->block.arpShown.load());
        EXPECT_GE(ControlMailbox::presetOf(p->block.mailbox.playedProgram.load()), 80);
        EXPECT_GT(p->block.mailbox.ccPending[74].load(), -1);
        EXPECT_EQ(p->block.mailbox.ccPending[21].load(), -1) << "transpose moves on the audio thread";
        EXPECT_NE(p->tuningSettings(), TuningSettings{});
        const auto sounding = [](const tarvex::Engine& e)
        { return std::count_if(e.voices.begin(), e.voices.end(), [](const auto& v) { return v.active; }); };
        EXPECT_GT(sounding(p->block.engineA), 0);
        if (layerMode == 0)
            EXPECT_GT(p->block.bTailSamples, 0); // B released its notes and is ringing out
        else
            EXPECT_GT(sounding(p->block.engineB), 0);
    }
}

TEST(ProcessBlockAllocation, LettingGoOfAPatchFreesNothingWhateverCameBetween)
{
    // A voice plays sound A's patch; then more patches are installed than any fixed history would
    // keep. The block that takes the newest patch lets go of the one it played: it must not be the
    // one that frees it, nor the voice's.
    auto p = makePreparedProcessor();
    p->installPatch(p->baseVar); // a patch of this instance's own: the factory keeps its presets'
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    p->processBlock(buffer, midi);
    const std::weak_ptr<const tarvex::Patch> played = p->block.engineA.patches.latest();
    ASSERT_EQ(p->block.engineA.livePatch, played.lock().get());
    for (int i = 0; i < 100; ++i)
        p->installPatch(p->baseVar);

    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
    {
        AllocationGuard guard;
        p->processBlock(buffer, midi);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.frees(), 0u);
    }
    EXPECT_NE(p->block.engineA.livePatch, played.lock().get());

    // Once the voice has ended and been started again, nothing but the message thread's list holds
    // the old patch, and the message thread frees it.
    for (int b = 0; b < 200 && ! played.expired(); ++b)
    {
        midi.clear();
        for (int n = 0; n < 12; ++n)
            midi.addEvent(b % 2 == 0 ? juce::MidiMessage::noteOn(1, 40 + n, (juce::uint8) 100)
                                     : juce::MidiMessage::noteOff(1, 40 + n),
                          n);
        AllocationGuard guard;
        p->processBlock(buffer, midi);
        EXPECT_EQ(guard.frees(), 0u) << "block " << b;
        p->releaseUnusedPatches();
    }
    EXPECT_TRUE(played.expired());
}

TEST(ProcessBlockAllocation, SeventyPresetLoadsBetweenBlocksFreeNothingOnTheAudioThread)
{
    // Both sounds hold notes while the message thread loads more presets than any fixed history
    // would keep (combos among them, which replace sound B too). The blocks that follow take the
    // newest patches, let go of the old ones and end the old voices: the audio thread frees none.
    auto p = makePreparedProcessor();
    p->setHostParam("layerMode", 1.0f);
    p->installPatch(p->baseVar); // a patch of this instance's own: the factory keeps its presets'
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (const int note : {48, 55, 60, 64})
        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
    p->processBlock(buffer, midi);
    const std::weak_ptr<const tarvex::Patch> heldA = p->block.engineA.patches.latest();

    for (int i = 0; i < 70; ++i)
    {
        p->loadPreset(i * 7);
        p->setPresetBInternal(i * 3);
    }
    p->setHostParam("layerMode", 1.0f); // a combo's split or a plain preset may have changed it

    // The held notes release with their own sounds' Release: sound B's 1.6 s rings for up to 2.8 s.
    HeapUse heap;
    for (int b = 0; b < 300; ++b)
    {
        midi.clear();
        if (b == 1)
            for (const int note : {48, 55, 60, 64})
                midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);
        if (b == 2)
            midi.addEvent(juce::MidiMessage::noteOn(1, 72, (juce::uint8) 100), 0);
        heap.runBlock(*p, buffer, midi);
    }
    EXPECT_EQ(heap.allocations, 0u);
    EXPECT_EQ(heap.frees, 0u);

    // The old voices have ended; the message thread now frees what they played.
    EXPECT_FALSE(heldA.expired());
    EXPECT_GT(p->block.engineB.patches.size(), 1u);
    p->releaseUnusedPatches();
    EXPECT_TRUE(heldA.expired());
    EXPECT_EQ(p->block.engineA.patches.size(), 1u);
    EXPECT_EQ(p->block.engineB.patches.size(), 1u);
}

TEST(ProcessBlockAllocation, NoHeapUseWithMpeZonesChangingUnderEveryMemberChannel)
{
    // Every key on every channel at once (the most keys the held and sustained lists take), zones
    // configured and ended, bend ranges, and each member channel's bend, pressure and timbre.
    auto p = makePreparedProcessor();
    p->setHostParam("layerMode", 1.0f);
    p->changeExpression([](ExpressionSettings& x) { x.mpe = true; });
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(64 * 1024);
    const auto rpn = [&](int channel, int number, int value, int at)
    {
        midi.addEvent(juce::MidiMessage::controllerEvent(channel, 101, 0), at);
        midi.addEvent(juce::MidiMessage::controllerEvent(channel, 100, number), at);
        midi.addEvent(juce::MidiMessage::controllerEvent(channel, 6, value), at);
    };
    HeapUse heap;
    for (int b = 0; b < 48; ++b)
    {
        midi.clear();
        rpn(1, 6, b % 3 == 0 ? 15 : 7, 0);
        rpn(16, 6, b % 3 == 1 ? 7 : 0, 1);
        rpn(2, 0, 12 + b, 2);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, b % 4 < 2 ? 127 : 0), 3);
        for (int channel = 1; channel <= 16; ++channel)
            for (int i = 0; i < 8; ++i)
            {
                const int note = 30 + ((b * 8 + i) * 7 + channel * 5) % 90;
                midi.addEvent(b % 2 == 0 ? juce::MidiMessage::noteOn(channel, note, (juce::uint8) 90)
                                         : juce::MidiMessage::noteOff(channel, note),
                              10 + i);
                midi.addEvent(juce::MidiMessage::pitchWheel(channel, (b * 997 + i * 131) % 16384), 100 + i);
                midi.addEvent(juce::MidiMessage::channelPressureChange(channel, (b + i) % 128), 200 + i);
                midi.addEvent(juce::MidiMessage::controllerEvent(channel, 74, (b * 3 + i) % 128), 300 + i);
                midi.addEvent(juce::MidiMessage::aftertouchChange(channel, note, i * 9), 400 + i);
            }
        if (b == 20)
            p->changeExpression([](ExpressionSettings& x) { x.pressurePerKey = true; });
        if (b == 30)
            p->changeExpression([](ExpressionSettings& x) { x.mpe = false; });
        if (b == 36)
            p->changeExpression([](ExpressionSettings& x) { x.mpe = true; });
        heap.runBlock(*p, buffer, midi);
    }
    EXPECT_EQ(heap.allocations, 0u);
    EXPECT_EQ(heap.frees, 0u);
    // What the test claims was there: a zone changed by MIDI, and notes on member channels.
    EXPECT_TRUE(p->expressionSettings().mpe);
    EXPECT_TRUE(std::any_of(p->block.engineA.voices.begin(), p->block.engineA.voices.end(),
                            [](const auto& v) { return v.active && v.channel != 1; }));
}
