// The built VST3 and LV2 bundles, loaded through JUCE's own plug-in hosting as a host would load
// them: the identity a host lists, the parameters and programs it shows, and sound from a note.
#include "BuiltBundles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using tarvex::test::FormatCase;
using tarvex::test::formatCases;

class PluginFormats : public ::testing::TestWithParam<FormatCase>
{
};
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

INSTANTIATE_TEST_SUITE_P(BuiltBundles, PluginFormats, ::testing::ValuesIn(formatCases),
                         [](const auto& info) { return std::string(info.param.name); });
