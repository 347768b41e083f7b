// The processor as a host meets it: construction, parameters, programs, bus layouts, preparation.
#include "ProcessorFixture.h"

namespace
{
/** A processor made as the given plug-in format's wrapper makes it. */
std::unique_ptr<TarvexProcessor> makeProcessorAs(juce::AudioProcessor::WrapperType type)
{
    // JUCE's AudioProcessor constructor copies this per-thread setting into the new instance, so
    // it must be set before construction. It is put back afterwards, or processors that later
    // tests create directly would take the same format.
    juce::AudioProcessor::setTypeOfNextNewPlugin(type);
    auto p = std::make_unique<TarvexProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

// The saved state is JSON text, so a test can look up single properties in the parsed result.
juce::var savedState(TarvexProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    return juce::JSON::parse(blob.toString());
}
} // namespace

TEST(PluginProcessor, StartsOnFirstPresetWithWarmPadAsSoundBAndItsTimerRunning)
{
    auto p = std::make_unique<TarvexProcessor>();

    // Fatal on a mismatch, because the checks below index into the presets.
    ASSERT_EQ(p->library.presets.size(), 160u);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_EQ(p->memIdx, -1);
    EXPECT_EQ(p->curNum, "A1");
    EXPECT_EQ(p->curName, p->library.presets[0].name);
    EXPECT_EQ(p->library.presets[(size_t) p->presetBIdx].name, "Warm Pad");
    EXPECT_TRUE(p->timer.isRunning());
    EXPECT_EQ(p->timer.periodMs(), 33);
    // Both engines have a patch waiting straight from the constructor, before any prepareToPlay.
    EXPECT_NE(p->block.engineA.patches.latest(), nullptr);
    EXPECT_NE(p->block.engineB.patches.latest(), nullptr);
}

TEST(PluginProcessor, HostSeesFortyParametersInFixedOrderWithTheirRangesAndDefaults)
{
    auto p = std::make_unique<TarvexProcessor>();
    const auto& params = p->getParameters();
    ASSERT_EQ(params.size(), 40);

    struct Expected
    {
        juce::String id, name;
        float min, max, defaultValue;
    };
    // The expected order is the knobs, then "mono", then the extras. It is built from the same
    // definition tables the processor is compared with, so a new knob shows up here as a changed
    // total or a shifted index.
    std::vector<Expected> expected;
    for (const auto& k : tarvex::knobDefs())
        expected.push_back({k.id, k.name, k.min, k.max, k.defaultValue});
    expected.push_back({"mono", "Mono", 0.0f, 1.0f, 0.0f});
    for (const auto& e : tarvex::extraDefs())
        expected.push_back({e.id, e.name, e.min, e.max, e.defaultValue});

    for (int i = 0; i < params.size(); ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(param, nullptr);
        const auto& e = expected[(size_t) i];
        SCOPED_TRACE(e.id.toStdString());
        EXPECT_EQ(param->getParameterID(), e.id);
        EXPECT_EQ(param->getName(100), e.name);
        // JUCE's Audio Unit wrapper orders parameters by version hint, so a different hint could
        // move a parameter in hosts of that format.
        EXPECT_EQ(param->getVersionHint(), 1);
        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, e.min);
        EXPECT_FLOAT_EQ(range.end, e.max);
        // getDefaultValue is normalised to 0..1, so it is converted back through the range, which
        // can round. The tolerance grows with the value, and its fixed part covers defaults of 0:
        // a default of 1000 may be off by about 0.01.
        EXPECT_NEAR(param->convertFrom0to1(param->getDefaultValue()), e.defaultValue,
                    std::abs(e.defaultValue) * 1e-5f + 1e-6f);
    }
    // Index 33 is "mono": 33 knobs come before it and 6 extras after it, which makes 40.
    EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(params[33]), nullptr);
}

TEST(PluginProcessor, SetHostParamClampsToTheRangeAndTellsListeners)
{
    // Counts value changes only. It is declared before the processor and so outlives the parameter
    // that points to it.
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override { ++changes; }
        void parameterGestureChanged(int, bool) override {}
        int changes = 0;
    } counter;

    auto p = std::make_unique<TarvexProcessor>();
    auto* cutoff = p->apvts.getParameter("cutoff");
    cutoff->addListener(&counter);

    // Values are given in the parameter's own units, not normalised: 99999 stops at the upper end,
    // 16000, and 1 below at the lower end, 30.
    p->setHostParam("cutoff", 99999.0f);
    EXPECT_FLOAT_EQ(p->rawParam("cutoff"), 16000.0f);
    p->setHostParam("cutoff", 1.0f);
    EXPECT_FLOAT_EQ(p->rawParam("cutoff"), 30.0f);
    p->setHostParam("splitNote", 61.4f); // a stepped range snaps to whole notes
    EXPECT_FLOAT_EQ(p->rawParam("splitNote"), 61.0f);
    // An unknown ID must be ignored without a crash.
    p->setHostParam("noSuchParameter", 1.0f);

    // The listener hangs on "cutoff" alone, so only its two changes count, not the one to
    // "splitNote".
    EXPECT_EQ(counter.changes, 2);
    cutoff->removeListener(&counter);
}

TEST(PluginProcessor, ProgramsAreTheLibraryPresetsNamedByNumber)
{
    auto p = std::make_unique<TarvexProcessor>();

    EXPECT_EQ(p->getNumPrograms(), 160);
    // Each letter covers eight presets: index 9 is 1 * 8 + 1, hence B2, and 159 is 19 * 8 + 7,
    // hence T8.
    EXPECT_EQ(p->getProgramName(9), "B2 " + p->library.presets[9].name);
    EXPECT_EQ(p->getProgramName(159), "T8 " + p->library.presets[159].name);
    EXPECT_EQ(p->getProgramName(-1), "");
    EXPECT_EQ(p->getProgramName(160), "");

    p->setCurrentProgram(27);
    EXPECT_EQ(p->getCurrentProgram(), 27);
    EXPECT_EQ(p->curName, p->library.presets[27].name);
}

TEST(PluginProcessor, EmptyLibraryLeavesOneNamelessProgram)
{
    // The text does not parse as JSON, so the library ends up without presets. One program is
    // still reported, because JUCE expects at least one from every processor.
    auto p = std::make_unique<TarvexProcessor>(std::make_shared<tarvex::FactorySounds>("not json"));
    EXPECT_EQ(p->getNumPrograms(), 1);
    EXPECT_EQ(p->getProgramName(0), "");
    p->loadPreset(3); // nothing to load: the current sound stays
    EXPECT_EQ(p->getCurrentProgram(), 0);
}

TEST(PluginProcessor, RenderChunkSizeIsTheHostBlockClampedTo64Through2048)
{
    // Pairs of host block and expected chunk. 65 stays 65, so sizes within the limits are not
    // rounded to a power of two.
    const std::pair<int, int> cases[] = {{32, 64}, {64, 64}, {65, 65}, {512, 512}, {2048, 2048}, {4096, 2048}};
    auto p = std::make_unique<TarvexProcessor>();
    for (const auto& [hostBlock, chunk] : cases)
    {
        // The same processor is prepared again each time, so the buffers must follow every new
        // size.
        p->prepareToPlay(48000.0, hostBlock);
        EXPECT_EQ(p->block.maxBlock, chunk) << "host block " << hostBlock;
        EXPECT_EQ((int) p->block.bufAL.size(), chunk);
        EXPECT_EQ((int) p->block.bufBR.size(), chunk);
    }
}

TEST(PluginProcessor, AcceptsMonoAndStereoOutputOnly)
{
    auto p = std::make_unique<TarvexProcessor>();
    const auto layoutWith = [](juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(out);
        return layout;
    };

    EXPECT_TRUE(p->isBusesLayoutSupported(layoutWith(juce::AudioChannelSet::stereo())));
    EXPECT_TRUE(p->isBusesLayoutSupported(layoutWith(juce::AudioChannelSet::mono())));
    EXPECT_FALSE(p->isBusesLayoutSupported(layoutWith(juce::AudioChannelSet::createLCR())));
    EXPECT_FALSE(p->isBusesLayoutSupported(layoutWith(juce::AudioChannelSet::discreteChannels(3))));
    // A layout with no output bus at all is refused too.
    EXPECT_FALSE(p->isBusesLayoutSupported(juce::AudioProcessor::BusesLayout{}));

    EXPECT_EQ(p->getTotalNumInputChannels(), 0);
    EXPECT_EQ(p->getTotalNumOutputChannels(), 2);
}

TEST(PluginProcessor, UnpreparedOrReleasedProcessorOutputsSilenceAndNoMidi)
{
    auto p = std::make_unique<TarvexProcessor>();
    juce::AudioBuffer<float> buffer(2, 256);
    // The buffer starts out non-zero, so it reads as silent only if processBlock really clears it.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.5f, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);

    p->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 256), 0.0f);
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_TRUE(p->block.engineA.heldKeys.empty());

    p->prepareToPlay(48000.0, 256);
    p->releaseResources();
    // The first processBlock emptied the MIDI buffer, so the note has to be added again.
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    p->processBlock(buffer, midi);
    EXPECT_TRUE(p->block.engineA.heldKeys.empty());
}

TEST(PluginProcessor, AnnouncesItselfAsASixSecondTailInstrument)
{
    auto p = std::make_unique<TarvexProcessor>();
    EXPECT_EQ(p->getName(), "ALVERIQ");
    EXPECT_TRUE(p->acceptsMidi());
    EXPECT_FALSE(p->producesMidi());
    EXPECT_FALSE(p->isMidiEffect());
    EXPECT_DOUBLE_EQ(p->getTailLengthSeconds(), 6.0);
    EXPECT_TRUE(p->hasEditor());
}

// Without a bypass switch of its own, JUCE's VST3 wrapper adds one and saves it in a trailer behind
// the state whose size field it trusts on restore. A VST3 instance has its own, beside the 40;
// other formats handle bypass themselves and have none.
TEST(PluginProcessor, OnlyAVst3InstanceHasABypassSwitchOfItsOwn)
{
    using WrapperType = juce::AudioProcessor::WrapperType;
    for (const auto type :
         {WrapperType::wrapperType_Undefined, WrapperType::wrapperType_LV2, WrapperType::wrapperType_Standalone})
    {
        auto p = makeProcessorAs(type);
        EXPECT_EQ(p->getBypassParameter(), nullptr) << juce::AudioProcessor::getWrapperTypeDescription(type);
        // The property must be absent, not merely false: a restore can then tell a state without
        // the switch from one that turns it off.
        EXPECT_FALSE(savedState(*p).getDynamicObject()->hasProperty("bypass"));
    }

    auto vst3 = makeProcessorAs(WrapperType::wrapperType_VST3);
    auto* bypass = vst3->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->getName(100), "Bypass");
    EXPECT_EQ(bypass->getValue(), 0.0f);
    // The switch stays out of the ordinary parameter list, so the indices of the 40 are the same
    // in every format.
    EXPECT_EQ(vst3->getParameters().size(), 40);
    EXPECT_FALSE(vst3->getParameters().contains(bypass));
}

// Bypassed, a VST3 instance is silent and its engines hear nothing; the switch is saved with the
// state, and a state without it (from another format) leaves it as it is.
TEST(PluginProcessor, Vst3BypassSilencesAndIsSavedWithTheState)
{
    auto p = makeProcessorAs(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 512);
    auto* bypass = p->getBypassParameter();
    ASSERT_NE(bypass, nullptr);

    juce::MidiBuffer chord;
    for (const int note : {60, 64, 67})
        chord.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 110), 0);
    // Shows that the chord is audible before the bypass, so the silence below can only come from
    // the switch.
    EXPECT_GT(tarvex::test::runBlock(*p, chord).getMagnitude(0, 512), 0.01f);

    bypass->setValueNotifyingHost(1.0f);
    juce::MidiBuffer another;
    another.addEvent(juce::MidiMessage::noteOn(1, 72, (juce::uint8) 110), 0);
    // The chord was never released, so exact zero from the first block on means that held notes
    // are cut at once, without a fade. The new note is sent in the first block only.
    for (int b = 0; b < 4; ++b)
    {
        const auto out = tarvex::test::runBlock(*p, b == 0 ? another : juce::MidiBuffer{});
        EXPECT_EQ(out.getMagnitude(0, 512), 0.0f) << "block " << b;
    }
    EXPECT_FALSE(p->block.keysDown[72].load()) << "the engines heard a note while bypassed";

    juce::MemoryBlock bypassedState;
    p->getStateInformation(bypassedState);
    EXPECT_TRUE((bool) juce::JSON::parse(bypassedState.toString())["bypass"]);

    // A new instance starts with the switch at 0, so the 1 read here must come from the restored
    // state.
    auto restored = makeProcessorAs(juce::AudioProcessor::wrapperType_VST3);
    restored->setStateInformation(bypassedState.getData(), (int) bypassedState.getSize());
    EXPECT_EQ(restored->getBypassParameter()->getValue(), 1.0f);

    juce::MemoryBlock withoutSwitch;
    // An LV2 instance has no switch, so its state carries no "bypass" property. The temporary
    // processor lives until the end of this statement, long enough to fill the block.
    makeProcessorAs(juce::AudioProcessor::wrapperType_LV2)->getStateInformation(withoutSwitch);
    // The instance is already bypassed here, so a restore that took a missing property as off
    // would show up as 0.
    restored->setStateInformation(withoutSwitch.getData(), (int) withoutSwitch.getSize());
    EXPECT_EQ(restored->getBypassParameter()->getValue(), 1.0f);
}
