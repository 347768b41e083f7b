// The built VST3 and LV2 bundles, loaded through JUCE's own plug-in hosting as a host would load
// them: the identity a host lists, the parameters and programs it shows, sound from a note, and the
// values a host keeps when it chooses programs.
#include "BuiltBundles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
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
template <typename Condition>
bool runMessagesUntil(Condition done)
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

namespace
{
constexpr double kHostRate = 48000.0;
constexpr int kHostBlock = 512;

/** The plug-in, found and instantiated the way this format's hosts do it, prepared to play. */
std::unique_ptr<juce::AudioPluginInstance> loadPrepared(const FormatCase& c)
{
    auto format = c.makeFormat();
    juce::OwnedArray<juce::PluginDescription> found;
    c.find(*format, found);
    if (found.size() != 1)
        return nullptr;
    juce::String error;
    auto plugin = format->createInstanceFromDescription(*found[0], kHostRate, kHostBlock, error);
    if (plugin == nullptr)
        return nullptr;
    plugin->enableAllBuses();
    plugin->setRateAndBufferSizeDetails(kHostRate, kHostBlock);
    plugin->prepareToPlay(kHostRate, kHostBlock);
    return plugin;
}

/** A host at work for about `ms` milliseconds: its message loop turns and, when `playing`, a block
    is processed every 10 ms. */
void hostRuns(juce::AudioPluginInstance& plugin, int ms, bool playing)
{
    juce::AudioBuffer<float> buffer(juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                    kHostBlock);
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

/** The instrument's text: its own state up to the first NUL (in VST3, where JUCE's trailer starts). */
std::string textOf(const juce::MemoryBlock& own)
{
    const auto* bytes = static_cast<const char*>(own.getData());
    return {bytes, strnlen(bytes, own.getSize())};
}

/** The instrument's saved state as the JSON object it writes (void when there is none). */
juce::var instrumentState(const FormatCase& c, juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    return juce::JSON::parse(juce::String::fromUTF8(textOf(c.ownState(hostState)).c_str()));
}
} // namespace

namespace
{
/** JUCE's VST3 wrapper writes behind the instrument's text eight zero bytes, the size of its own
    data, and its name: a trailer it finds again by the name and strips by the size. */
juce::MemoryBlock withTrailer(const std::string& text, std::uint64_t claimedSize)
{
    juce::MemoryOutputStream out;
    out.write(text.data(), text.size());
    out.writeInt64(0);
    out.writeInt64((juce::int64) claimedSize);
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

struct Damage
{
    const char* what;
    bool vst3Only; // a damage of JUCE's VST3 trailer
    bool restores; // the instrument's text survives whole, so the state is taken
    std::function<juce::MemoryBlock(const std::string& text, bool vst3)> make;
};

/** The text as a format saves it: with JUCE's trailer (declaring no data of its own) in VST3. */
juce::MemoryBlock asSaved(const std::string& text, bool vst3)
{
    return vst3 ? withTrailer(text, 0) : juce::MemoryBlock(text.data(), text.size());
}

juce::MemoryBlock trailerClaiming(std::uint64_t size, const std::string& text, bool)
{
    return withTrailer(text, size);
}
} // namespace

// One damaged byte in a saved project must not take the host down, whichever bytes it hits. JUCE's
// VST3 wrapper strips its trailer by the size the trailer claims: wrapped around, the length left
// for the instrument still ends at the text's NUL, so the text is taken whole; a small wrong size
// cuts the text short, and a text that is not a whole state changes nothing.
TEST_P(PluginFormats, DamagedSavedStatesNeverTakeTheHostDown)
{
    const auto& c = GetParam();
    const bool vst3 = juce::String(c.name) == "VST3";
    const auto fresh = [&] { return loadPrepared(c); };
    auto source = fresh();
    ASSERT_NE(source, nullptr);
    juce::MemoryBlock hostState;
    source->getStateInformation(hostState);
    const auto freshState = instrumentState(c, *source);

    // A saved sound unlike a fresh instance's: another preset's name and a far lower Cutoff.
    auto saved = juce::JSON::parse(juce::String::fromUTF8(textOf(c.ownState(hostState)).c_str()));
    ASSERT_TRUE(saved.isObject());
    saved.getDynamicObject()->setProperty("name", "Jump Stack");
    saved["values"].getDynamicObject()->setProperty("cutoff", 321.0);
    const std::string text = juce::JSON::toString(saved, true).toStdString();
    const auto length = (std::uint64_t) text.size();

    const Damage damages[] = {
        {"nothing damaged", false, true, asSaved},
        {"trailer claiming 2^31 - 1 bytes", true, true,
         [](auto& t, bool v) { return trailerClaiming(0x7fffffffu, t, v); }},
        {"trailer claiming 2^32 - 1 bytes", true, true,
         [](auto& t, bool v) { return trailerClaiming(0xffffffffu, t, v); }},
        {"trailer claiming 2^63 - 1 bytes", true, true,
         [](auto& t, bool v) { return trailerClaiming(0x7fffffffffffffffu, t, v); }},
        {"trailer claiming 2^64 - 1 bytes", true, true,
         [](auto& t, bool v) { return trailerClaiming(0xffffffffffffffffu, t, v); }},
        {"trailer claiming more than the whole state", true, true,
         [length](auto& t, bool v) { return trailerClaiming(length + 1000, t, v); }},
        {"trailer leaving a length of nearly 2^31", true, true,
         [length](auto& t, bool v) { return trailerClaiming(0x80000000u + length + 100, t, v); }},
        {"trailer claiming five bytes of the text", true, false,
         [](auto& t, bool v) { return trailerClaiming(5, t, v); }},
        {"text cut short", false, false, [](auto& t, bool v) { return asSaved(t.substr(0, t.size() / 2), v); }},
        {"a byte that is not UTF-8", false, false,
         [](auto& t, bool v)
         {
             auto bad = t;
             bad[bad.find("Jump")] = '\xff';
             return asSaved(bad, v);
         }},
        {"not an object", false, false, [](auto&, bool v) { return asSaved("[1, 2, 3]", v); }},
        {"nested a million deep", false, false, [](auto&, bool v) { return asSaved(std::string(1000000, '['), v); }},
        {"no text at all", false, false, [](auto&, bool v) { return asSaved("", v); }},
        {"noise", false, false,
         [](auto&, bool)
         {
             juce::MemoryBlock noise(4096);
             juce::Random(7).fillBitsRandomly(noise.getData(), noise.getSize());
             return noise;
         }},
    };
    for (const auto& damage : damages)
    {
        if (damage.vst3Only && ! vst3)
            continue;
        SCOPED_TRACE(damage.what);
        auto plugin = fresh();
        ASSERT_NE(plugin, nullptr);
        const auto damaged = c.withOwnState(hostState, damage.make(text, vst3));
        ASSERT_GT(damaged.getSize(), 0u);
        plugin->setStateInformation(damaged.getData(), (int) damaged.getSize());
        hostRuns(*plugin, 50, true);

        const auto state = instrumentState(c, *plugin);
        ASSERT_TRUE(state.isObject()) << "the instrument no longer saves a state";
        const auto& expected = damage.restores ? saved : freshState;
        EXPECT_EQ(state["name"].toString(), expected["name"].toString());
        EXPECT_NEAR((double) state["values"]["cutoff"], (double) expected["values"]["cutoff"], 0.01);
    }
}

// JUCE's VST3 wrapper passes a host's program on only when it differs from the plug-in's current
// one. A program chosen and at once taken back (before the plug-in has made it) leaves the sound
// that was there: the same values as an instance that never chose another.
TEST(HostedVst3, AProgramTakenBackAtOnceLeavesTheSoundThatWasThere)
{
    auto reference = loadPrepared(formatCases[0]);
    auto plugin = loadPrepared(formatCases[0]);
    ASSERT_TRUE(reference != nullptr && plugin != nullptr);
    const int jumpStack = programNamed(*plugin, "Jump Stack");
    ASSERT_GT(jumpStack, 0);

    plugin->setCurrentProgram(jumpStack);
    plugin->setCurrentProgram(0);
    hostRuns(*plugin, 300, true);
    hostRuns(*reference, 300, true);

    const auto expected = ownParameterValues(*reference), values = ownParameterValues(*plugin);
    for (const auto& [name, value] : expected)
        EXPECT_FLOAT_EQ(values.at(name), value) << name << " as the host holds it";
    EXPECT_EQ(instrumentState(formatCases[0], *plugin)["name"].toString(),
              instrumentState(formatCases[0], *reference)["name"].toString());
}

// The VST3 bypass switch is the instrument's own (so JUCE's wrapper keeps no trailer data), under
// the parameter number JUCE's own switch had, so projects keep its automation; it is saved with
// the state.
TEST(HostedVst3, BypassKeepsItsParameterNumberAndIsSaved)
{
    auto plugin = loadPrepared(formatCases[0]);
    ASSERT_NE(plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->getName(100), "Bypass");
    const auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(bypass);
    ASSERT_NE(withId, nullptr);
    EXPECT_EQ(withId->getParameterID(), juce::String(0x62797073)) << "'byps'";

    bypass->setValueNotifyingHost(1.0f);
    hostRuns(*plugin, 50, true);
    juce::MemoryBlock hostState;
    plugin->getStateInformation(hostState);
    EXPECT_TRUE((bool) instrumentState(formatCases[0], *plugin)["bypass"]);

    auto reopened = loadPrepared(formatCases[0]);
    ASSERT_NE(reopened, nullptr);
    reopened->setStateInformation(hostState.getData(), (int) hostState.getSize());
    EXPECT_EQ(reopened->getBypassParameter()->getValue(), 1.0f);
    juce::AudioBuffer<float> buffer(2, kHostBlock);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 110), 0);
    float peak = 0.0f;
    for (int b = 0; b < 10; ++b)
    {
        buffer.clear();
        reopened->processBlock(buffer, midi);
        midi.clear();
        peak = std::max(peak, buffer.getMagnitude(0, kHostBlock));
    }
    EXPECT_EQ(peak, 0.0f) << "bypassed, the instrument sounds";
}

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
    const auto expectedState = instrumentState(formatCases[0], *reference);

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
    const auto state = instrumentState(formatCases[0], *plugin);
    EXPECT_EQ(juce::JSON::toString(state["values"]), juce::JSON::toString(expectedState["values"]))
        << "the knobs the plug-in plays";
    EXPECT_EQ(juce::JSON::toString(state["live"]), juce::JSON::toString(expectedState["live"]))
        << "the layer settings the plug-in plays";
    EXPECT_EQ(state["name"].toString(), "Bass | Lead");
}

namespace
{
/** The instrument's state on this plug-in with a plain sine as sound A (no drift, velocity, filter
    envelope or effects), the low-pass at cutoffHz, aftertouch at full amount, and MPE on in one lower
    zone of 15 channels, as a host restores it. */
juce::MemoryBlock measuringMpeState(const FormatCase& c, juce::AudioPluginInstance& plugin, double cutoffHz)
{
    juce::var state = instrumentState(c, plugin);
    state.getDynamicObject()->setProperty("base",
                                          juce::JSON::parse(R"({"layers": [{"type": "sine"}], "drift": 0, "vel": 0,
                                      "filter": {"key": 0}, "aenv": {"a": 0.001, "s": 1}})"));
    auto* values = state["values"].getDynamicObject();
    for (const auto* id : {"env", "drive", "chorus", "delay", "reverb", "lfilt", "lpitch", "vib", "res"})
        values->setProperty(id, 0.0);
    values->setProperty("cutoff", cutoffHz);
    values->setProperty("s", 1.0);
    state["live"].getDynamicObject()->setProperty("atAmt", 1.0);
    state["live"].getDynamicObject()->setProperty("layerMode", 0.0);
    state.getDynamicObject()->setProperty("expression", juce::JSON::parse(R"({"mpe": true})"));
    const auto text = juce::JSON::toString(state, true).toStdString();
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    return c.withOwnState(hostState, asSaved(text, juce::String(c.name) == "VST3"));
}

/** Middle C held on MPE member channel 3 for a second, with `touch` (messages on that channel)
    sent with the note-on; the host delivers a VST3 plug-in's bends and pressure as parameters,
    so they may land a block later. The last half second of the output, left channel. */
std::vector<float> playTouched(juce::AudioPluginInstance& plugin, const std::vector<juce::MidiMessage>& touch)
{
    juce::AudioBuffer<float> buffer(juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                    kHostBlock);
    std::vector<float> out;
    const int blocks = (int) kHostRate / kHostBlock;
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
        {
            for (const auto& m : touch)
                midi.addEvent(m, 0);
            midi.addEvent(juce::MidiMessage::noteOn(3, 60, (juce::uint8) 100), 0);
        }
        buffer.clear();
        plugin.processBlock(buffer, midi);
        if (b >= blocks / 2)
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kHostBlock);
    }
    juce::MidiBuffer end;
    end.addEvent(juce::MidiMessage::allNotesOff(1), 0);
    buffer.clear();
    plugin.processBlock(buffer, end);
    return out;
}

/** Frequency of a plain tone from its rising zero crossings (linearly interpolated). */
double crossingFrequency(const std::vector<float>& x)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t n = 1; n < x.size(); ++n)
        if (x[n - 1] < 0.0f && x[n] >= 0.0f)
        {
            const double t = (double) (n - 1) + x[n - 1] / (x[n - 1] - x[n]);
            first = first < 0.0 ? t : first;
            last = t;
            ++count;
        }
    return count > 1 ? kHostRate * (count - 1) / (last - first) : 0.0;
}

double levelDb(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += (double) v * v;
    return 10.0 * std::log10(sum / (double) x.size() + 1.0e-30);
}
} // namespace

// Which formats carry MPE to the instrument: LV2 passes raw MIDI; JUCE's VST3 wrapper passes notes
// with their channels and polyphonic pressure as events, and each channel's pitch bend, channel
// pressure and controllers (74 among them, and the RPNs that configure zones) as the hidden "MIDI CC"
// parameters a VST3 host maps MIDI to, which it turns back into MIDI.
TEST_P(PluginFormats, CarriesEachNotesBendPressureAndTimbre)
{
    const auto& c = GetParam();
    auto plugin = loadPrepared(c);
    ASSERT_NE(plugin, nullptr);
    const auto render = [&](double cutoffHz, const std::vector<juce::MidiMessage>& touch)
    {
        const auto state = measuringMpeState(c, *plugin, cutoffHz);
        plugin->setStateInformation(state.getData(), (int) state.getSize());
        hostRuns(*plugin, 200, true); // the host takes the restored values in
        return playTouched(*plugin, touch);
    };

    // A fifth on the member channel's 48 semitones: 1195 of the bend's 8192 steps, 700.2 cents.
    const double plain = crossingFrequency(render(16000.0, {}));
    const double bent = crossingFrequency(render(16000.0, {juce::MidiMessage::pitchWheel(3, 8192 + 1195)}));
    ASSERT_GT(plain, 250.0);
    EXPECT_NEAR(1200.0 * std::log2(bent / plain), 700.0, 2.0);
    // A member's range set by RPN 0, where the format passes MIDI as it is: 12 semitones, the same
    // bend now 175 cents.
    if (c.passesRawMidi)
    {
        const double ranged = crossingFrequency(render(
            16000.0, {juce::MidiMessage::controllerEvent(3, 101, 0), juce::MidiMessage::controllerEvent(3, 100, 0),
                      juce::MidiMessage::controllerEvent(3, 6, 12), juce::MidiMessage::pitchWheel(3, 8192 + 1195)}));
        EXPECT_NEAR(1200.0 * std::log2(ranged / plain), 175.0, 2.0);
    }

    // Under a 100 Hz low-pass, the note's own pressure, timbre and key pressure each open its
    // filter: louder by many dB.
    const double closed = levelDb(render(100.0, {}));
    for (const auto& touch :
         {juce::MidiMessage::channelPressureChange(3, 127), juce::MidiMessage::controllerEvent(3, 74, 127),
          juce::MidiMessage::aftertouchChange(3, 60, 127)})
        EXPECT_GT(levelDb(render(100.0, {touch})) - closed, 6.0) << touch.getDescription();
}
