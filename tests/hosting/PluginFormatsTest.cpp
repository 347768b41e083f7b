// The built VST3 and LV2 bundles, loaded through JUCE's own plug-in hosting as a host would load
// them: the identity a host lists, the parameters and programs it shows, and sound from a note.
#include "BuiltBundles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using tarvex::test::FormatCase;
using tarvex::test::formatCases;

/** The plug-in's description as this format's hosts find it. */
std::unique_ptr<juce::PluginDescription> describe(const FormatCase& c, juce::AudioPluginFormat& format)
{
    juce::OwnedArray<juce::PluginDescription> found;
    c.find(format, found);
    return found.size() == 1 ? std::make_unique<juce::PluginDescription>(*found[0]) : nullptr;
}

/** The format of the case and the plug-in's description in it, found as its hosts find it. */
class PluginFormats : public ::testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        format = GetParam().makeFormat();
        description = describe(GetParam(), *format);
        ASSERT_NE(description, nullptr);
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
};

/** The peak of what a plug-in put out, and whether every sample was a number. */
struct OutputLevel
{
    float peak = 0.0f;
    bool finite = true;

    /** Takes in the first `samples` samples of both channels of buffer. */
    void add(const juce::AudioBuffer<float>& buffer, int samples)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
            {
                const float x = buffer.getSample(ch, i);
                finite = finite && std::isfinite(x);
                peak = std::max(peak, std::abs(x));
            }
    }
};

/** An instance made and prepared as a host makes and prepares one, every bus on; none on failure. */
std::unique_ptr<juce::AudioPluginInstance>
makePrepared(juce::AudioPluginFormat& format, const juce::PluginDescription& description, double rate, int block)
{
    juce::String error;
    auto plugin = format.createInstanceFromDescription(description, rate, block, error);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << error;
        return nullptr;
    }
    plugin->enableAllBuses();
    plugin->setRateAndBufferSizeDetails(rate, block);
    plugin->prepareToPlay(rate, block);
    return plugin;
}

/** Runs this host's message loop until done() holds, for at most five seconds: JUCE's VST3 hosting
    hears of a changed latency asynchronously, from the plug-in's own message thread. */
template <typename Condition> bool runMessagesUntil(Condition done)
{
    for (int i = 0; i < 250 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return done();
}

/** Index of the first sample of a rendering that is not silent, -1 when there is none. Until its
    first note the instrument puts out exact zeros, so this is where the note begins to sound. */
int onsetOf(const std::vector<float>& x)
{
    const auto sound = std::find_if(x.begin(), x.end(), [](float v) { return v != 0.0f; });
    return sound == x.end() ? -1 : (int) (sound - x.begin());
}
} // namespace

TEST_P(PluginFormats, LoadsAndPlaysANote)
{
    const auto& c = GetParam();
    auto format = c.makeFormat();
    juce::OwnedArray<juce::PluginDescription> found;
    c.find(*format, found);
    ASSERT_EQ(found.size(), 1);

    const auto& description = *found[0];
    EXPECT_EQ(description.name, "ALVERIQ");
    EXPECT_EQ(description.manufacturerName, "Tarvexia");
    if (c.reportsVersion)
        EXPECT_EQ(description.version, "2.3.3");
    EXPECT_TRUE(description.isInstrument);

    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    juce::String error;
    auto plugin = format->createInstanceFromDescription(description, kRate, kBlock, error);
    ASSERT_NE(plugin, nullptr) << error;

    EXPECT_EQ(plugin->getName(), "ALVERIQ");
    // The wrappers add parameters of their own: a bypass switch, and in VST3 a program selector
    // and one parameter per controller and channel (the way VST3 hosts deliver MIDI controllers).
    juce::StringArray own;
    for (auto* param : plugin->getParameters())
    {
        const auto name = param->getName(100);
        if (name != "Bypass" && name != "Program" && ! name.startsWith("MIDI CC "))
            own.add(name);
    }
    EXPECT_EQ(own.size(), 40) << own.joinIntoString(", ");
    for (const auto* name : {"Cutoff", "EQ High Gain", "Volume", "Mono", "Layer Mode", "Program Change"})
        EXPECT_TRUE(own.contains(name)) << name;
    EXPECT_EQ(plugin->getNumPrograms(), 160);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);

    plugin->enableAllBuses();
    plugin->setRateAndBufferSizeDetails(kRate, kBlock);
    plugin->prepareToPlay(kRate, kBlock);

    juce::AudioBuffer<float> buffer(juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()),
                                    kBlock);
    OutputLevel level;
    for (int b = 0; b < 40; ++b) // a little under half a second
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 110), 0);
        if (b == 30)
            midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
        buffer.clear();
        plugin->processBlock(buffer, midi);
        level.add(buffer, kBlock);
    }
    plugin->releaseResources();

    EXPECT_TRUE(level.finite);
    EXPECT_GT(level.peak, 0.01f) << "a held middle C should be clearly audible";
    EXPECT_LE(level.peak, 1.0f);
}

TEST_P(PluginFormats, ReportsTheDelayItsNotesAreHeardWithAsLatency)
{
    // The output stage's look-ahead delays every note by 6 ms; a host that is told so can line up
    // what it records with the MIDI that played it. A preset with a 1 ms attack and a noise layer
    // makes the onset plain: its first sample is the envelope's zero, the second is heard.
    constexpr int kBlock = 256;
    constexpr int kNoteAt = 100; // sample of the note-on in its block
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        auto plugin = makePrepared(*format, *description, rate, kBlock);
        ASSERT_NE(plugin, nullptr);
        int organ = -1;
        for (int i = 0; i < plugin->getNumPrograms() && organ < 0; ++i)
            if (plugin->getProgramName(i).endsWith(" House Organ"))
                organ = i;
        ASSERT_GE(organ, 0);
        plugin->setCurrentProgram(organ);

        juce::AudioBuffer<float> buffer(
            juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), kBlock);
        const auto render = [&](int blocks, bool strike)
        {
            std::vector<float> out;
            for (int b = 0; b < blocks; ++b)
            {
                juce::MidiBuffer midi;
                if (strike && b == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 110), kNoteAt);
                buffer.clear();
                plugin->processBlock(buffer, midi);
                out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
            }
            return out;
        };

        // A quarter of a second for the program (which a VST3 host delivers with the next blocks).
        render((int) (rate * 0.25) / kBlock, false);
        const int expected = (int) std::lround(rate * 0.006);
        const auto note = render((expected + kNoteAt) / kBlock + (int) (rate * 0.03) / kBlock + 1, true);
        ASSERT_TRUE(runMessagesUntil([&] { return plugin->getLatencySamples() != 0; }))
            << "the host was never told of a latency";
        const int onset = onsetOf(note);
        ASSERT_GE(onset, kNoteAt) << "the note is heard, and nothing before it";
        EXPECT_NEAR(onset - kNoteAt, plugin->getLatencySamples(), 3);
        EXPECT_EQ(plugin->getLatencySamples(), expected);
        plugin->releaseResources();
    }
}

TEST_P(PluginFormats, OutlivesBlocksLongerThanItWasPreparedFor)
{
    // VST3 forbids them, but a host that skips a re-preparation sends them. JUCE's VST3 wrapper
    // renders into a scratch buffer of the prepared size, so that only the prepared part of each
    // block is the plug-in's to write; what the host then receives past it is the wrapper's affair.
    // The LV2 wrapper's buffer grows to the block, which is rendered in full.
    constexpr int kPrepared = 512;
    auto plugin = makePrepared(*format, *description, 48000.0, kPrepared);
    ASSERT_NE(plugin, nullptr);

    juce::AudioBuffer<float> buffer(2, 4096);
    OutputLevel level;
    for (int b = 0; b < 40; ++b)
    {
        juce::MidiBuffer midi;
        if (b % 10 == 0) // past the prepared part
            midi.addEvent(juce::MidiMessage::noteOn(1, 60 + b / 10, (juce::uint8) 110), 550);
        buffer.setSize(2, b % 2 == 0 ? 600 : 4096, false, false, true);
        buffer.clear();
        plugin->processBlock(buffer, midi);
        level.add(buffer, GetParam().holdsOnlyThePreparedBlock ? kPrepared : buffer.getNumSamples());
    }
    plugin->releaseResources();
    plugin.reset();

    EXPECT_TRUE(level.finite);
    EXPECT_GT(level.peak, 0.01f);
    EXPECT_LE(level.peak, 1.0f);
}

TEST_P(PluginFormats, OutlivesRatesItCannotPlay)
{
    // Hosts have announced such rates: made and prepared at one, the instrument stays silent
    // instead of sizing its lines from it, and plays once prepared again at a rate it can play.
    for (const double rate : {0.0, std::numeric_limits<double>::quiet_NaN(), 1.0e9})
    {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        auto plugin = makePrepared(*format, *description, rate, 512);
        ASSERT_NE(plugin, nullptr);
        juce::AudioBuffer<float> buffer(2, 512);
        const auto peakOfANote = [&]
        {
            float peak = 0.0f;
            for (int b = 0; b < 20; ++b)
            {
                juce::MidiBuffer midi;
                if (b == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 110), 0);
                if (b == 19)
                    midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
                buffer.clear();
                plugin->processBlock(buffer, midi);
                peak = std::max(peak, buffer.getMagnitude(0, 512));
            }
            return peak;
        };

        EXPECT_EQ(peakOfANote(), 0.0f);
        plugin->releaseResources();

        plugin->setRateAndBufferSizeDetails(48000.0, 512);
        plugin->prepareToPlay(48000.0, 512);
        EXPECT_GT(peakOfANote(), 0.01f);
        plugin->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltBundles, PluginFormats, ::testing::ValuesIn(formatCases),
                         [](const auto& info) { return std::string(info.param.name); });
