// The built VST3 and LV2 bundles, loaded through JUCE's own plug-in hosting as a host would load
// them: the identity a host lists, the parameters and programs it shows, sound from a note, and the
// values a host keeps when it chooses programs.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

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

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

/** The plug-in, found and instantiated the way this format's hosts do it, prepared to play. */
std::unique_ptr<juce::AudioPluginInstance> loadPrepared(const FormatCase& c)
{
    auto format = c.makeFormat();
    juce::OwnedArray<juce::PluginDescription> found;
    c.find(*format, found);
    if (found.size() != 1)
        return nullptr;
    juce::String error;
    auto plugin = format->createInstanceFromDescription(*found[0], kRate, kBlock, error);
    if (plugin == nullptr)
        return nullptr;
    plugin->enableAllBuses();
    plugin->setRateAndBufferSizeDetails(kRate, kBlock);
    plugin->prepareToPlay(kRate, kBlock);
    return plugin;
}

/** A host at work for about `ms` milliseconds: its message loop turns and, when `playing`, a block
    is processed every 10 ms. */
void hostRuns(juce::AudioPluginInstance& plugin, int ms, bool playing)
{
    juce::AudioBuffer<float> buffer(juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                    kBlock);
    for (int elapsed = 0; elapsed < ms; elapsed += 10)
    {
        if (playing)
        {
            juce::MidiBuffer midi;
            buffer.clear();
            plugin.processBlock(buffer, midi);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
}

/** Waits, the host running, until `done` holds (true) or two seconds have passed (false). */
bool hostRunsUntil(juce::AudioPluginInstance& plugin, bool playing, const std::function<bool()>& done)
{
    for (int elapsed = 0; elapsed < 2000; elapsed += 20)
    {
        if (done())
            return true;
        hostRuns(plugin, 20, playing);
    }
    return done();
}

/** The parameters the plug-in itself declares (the wrappers add a bypass switch, a program selector
    and in VST3 one parameter per MIDI controller), by name, as normalised values the host holds. */
std::map<juce::String, float> ownParameterValues(juce::AudioPluginInstance& plugin)
{
    std::map<juce::String, float> values;
    for (auto* param : plugin.getParameters())
    {
        const auto name = param->getName(100);
        if (name != "Bypass" && name != "Program" && ! name.startsWith("MIDI CC "))
            values[name] = param->getValue();
    }
    return values;
}

int programNamed(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName(i).fromFirstOccurrenceOf(" ", false, false) == name)
            return i;
    return -1;
}

/** The plug-in's own state inside what a JUCE host saves of a VST3 plug-in: the component state,
    the instrument's JSON text followed by JUCE's trailer. */
juce::MemoryBlock vst3ComponentState(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize()))
        if (const auto* element = xml->getChildByName("IComponent"))
            component.fromBase64Encoding(element->getAllSubText());
    return component;
}

/** The instrument's saved state as the JSON object it writes (void when there is none). */
juce::var instrumentState(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    const auto component = vst3ComponentState(hostState);
    const auto* text = static_cast<const char*>(component.getData());
    return juce::JSON::parse(juce::String::fromUTF8(text, (int) strnlen(text, component.getSize())));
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

// A VST3 host records each value the plug-in reports on its message thread as an edit and sends it
// back at its next block. Chosen one after another, each factory program must end with its own
// values, not with the echo of the program before it: the same values, host's and plug-in's, as a
// fresh instance that chose only the last program.
TEST(HostedVst3, FactoryProgramsChosenOneAfterAnotherEndWithTheLastProgramsValues)
{
    auto reference = loadPrepared(formatCases[0]);
    auto plugin = loadPrepared(formatCases[0]);
    ASSERT_TRUE(reference != nullptr && plugin != nullptr);

    // Distinct Cutoffs, a plain sound before the split combo.
    const juce::String names[] = {"Jump Stack", "Warm Pad", "Bass | Lead"};
    std::vector<int> programs;
    for (const auto& name : names)
    {
        programs.push_back(programNamed(*plugin, name));
        ASSERT_GE(programs.back(), 0) << name;
    }
    auto* cutoff = plugin->getParameters()[0];
    ASSERT_EQ(cutoff->getName(100), "Cutoff");

    auto* referenceCutoff = reference->getParameters()[0];
    const float fresh = referenceCutoff->getValue();
    reference->setCurrentProgram(programs.back());
    ASSERT_TRUE(hostRunsUntil(*reference, true, [&] { return referenceCutoff->getValue() != fresh; }));
    hostRuns(*reference, 300, true);
    const auto expected = ownParameterValues(*reference);
    const auto expectedState = instrumentState(*reference);

    // Each program but the last has reached the host as edits (the host's Cutoff moved) before the
    // next is chosen; no block runs in between, so the host still holds them for the plug-in.
    for (size_t i = 0; i + 1 < programs.size(); ++i)
    {
        const float before = cutoff->getValue();
        plugin->setCurrentProgram(programs[i]);
        ASSERT_TRUE(hostRunsUntil(*plugin, false, [&] { return cutoff->getValue() != before; }))
            << "the host never heard of " << names[i] << "'s Cutoff";
    }
    plugin->setCurrentProgram(programs.back());
    hostRunsUntil(*plugin, true, [&] { return ownParameterValues(*plugin) == expected; });
    hostRuns(*plugin, 300, true);

    const auto values = ownParameterValues(*plugin);
    for (const auto& [name, value] : expected)
        EXPECT_FLOAT_EQ(values.at(name), value) << name << " as the host holds it";
    const auto state = instrumentState(*plugin);
    EXPECT_EQ(juce::JSON::toString(state["values"]), juce::JSON::toString(expectedState["values"]))
        << "the knobs the plug-in plays";
    EXPECT_EQ(juce::JSON::toString(state["live"]), juce::JSON::toString(expectedState["live"]))
        << "the layer settings the plug-in plays";
    EXPECT_EQ(state["name"].toString(), "Bass | Lead");
}
