// The built VST3 and LV2 bundles, loaded through JUCE's own plug-in hosting as a host would load
// them: the identity a host lists, the parameters and programs it shows, and sound from a note.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
struct FormatCase
{
    const char* name;
    bool reportsVersion; // JUCE's LV2 hosting leaves the version empty
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> makeFormat;
    /** Finds the plug-in's description the way this format's hosts do. */
    std::function<void(juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>&)> find;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

const FormatCase formatCases[] = {
    {"VST3", true, [] { return std::make_unique<juce::VST3PluginFormat>(); },
     [](juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& found)
     { format.findAllTypesForFile(found, ALVERIQ_VST3_BUNDLE); }},
    {"LV2", false, [] { return std::make_unique<juce::LV2PluginFormat>(); },
     [](juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& found)
     {
         // LV2 plug-ins are found by URI once the folder holding the bundle has been scanned.
         format.searchPathsForPlugins(juce::FileSearchPath(ALVERIQ_LV2_FOLDER), true, false);
         format.findAllTypesForFile(found, "urn:tarvexia:alveriq");
     }},
};

class PluginFormats : public ::testing::TestWithParam<FormatCase>
{
};

/** The plug-in's description as this format's hosts find it. */
std::unique_ptr<juce::PluginDescription> describe(const FormatCase& c, juce::AudioPluginFormat& format)
{
    juce::OwnedArray<juce::PluginDescription> found;
    c.find(format, found);
    return found.size() == 1 ? std::make_unique<juce::PluginDescription>(*found[0]) : nullptr;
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
    float peak = 0.0f;
    bool finite = true;
    for (int b = 0; b < 40; ++b) // a little under half a second
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 110), 0);
        if (b == 30)
            midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
        buffer.clear();
        plugin->processBlock(buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                const float x = buffer.getSample(ch, i);
                finite = finite && std::isfinite(x);
                peak = std::max(peak, std::abs(x));
            }
    }
    plugin->releaseResources();

    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01f) << "a held middle C should be clearly audible";
    EXPECT_LE(peak, 1.0f);
}

TEST_P(PluginFormats, OutlivesBlocksLongerThanItWasPreparedFor)
{
    // VST3 forbids them, but a host that skips a re-preparation sends them. JUCE's VST3 wrapper
    // renders into a scratch buffer of the prepared size, so that only the prepared part of each
    // block is the plug-in's to write; what the host then receives past it is the wrapper's affair.
    const auto& c = GetParam();
    auto format = c.makeFormat();
    const auto description = describe(c, *format);
    ASSERT_NE(description, nullptr);
    constexpr int kPrepared = 512;
    juce::String error;
    auto plugin = format->createInstanceFromDescription(*description, 48000.0, kPrepared, error);
    ASSERT_NE(plugin, nullptr) << error;
    plugin->enableAllBuses();
    plugin->setRateAndBufferSizeDetails(48000.0, kPrepared);
    plugin->prepareToPlay(48000.0, kPrepared);

    juce::AudioBuffer<float> buffer(2, 4096);
    float peak = 0.0f;
    bool finite = true;
    for (int b = 0; b < 40; ++b)
    {
        juce::MidiBuffer midi;
        if (b % 10 == 0) // past the prepared part
            midi.addEvent(juce::MidiMessage::noteOn(1, 60 + b / 10, (juce::uint8) 110), 550);
        buffer.setSize(2, b % 2 == 0 ? 600 : 4096, false, false, true);
        buffer.clear();
        plugin->processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kPrepared; ++i)
            {
                const float x = buffer.getSample(ch, i);
                finite = finite && std::isfinite(x);
                peak = std::max(peak, std::abs(x));
            }
    }
    plugin->releaseResources();
    plugin.reset();

    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(peak, 1.0f);
}

TEST_P(PluginFormats, OutlivesRatesItCannotPlay)
{
    // Hosts have announced such rates: the instrument stays silent instead of sizing its lines
    // from them, and plays again once prepared at a rate it can play.
    const auto& c = GetParam();
    auto format = c.makeFormat();
    const auto description = describe(c, *format);
    ASSERT_NE(description, nullptr);
    for (const double rate : {0.0, std::numeric_limits<double>::quiet_NaN(), 1.0e9})
    {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        juce::String error;
        auto plugin = format->createInstanceFromDescription(*description, 48000.0, 512, error);
        ASSERT_NE(plugin, nullptr) << error;
        plugin->enableAllBuses();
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

        plugin->setRateAndBufferSizeDetails(rate, 512);
        plugin->prepareToPlay(rate, 512);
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
