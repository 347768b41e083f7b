// The page's commands: each "t" reaches the right operation with its fields converted and
// clamped, and whatever else the page sends does nothing.

#include "page/PageCommands.h"
#include "sound/KnobTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The host parameters a few commands touch, built as the instrument builds them.
class ParameterHost : public juce::AudioProcessor
{
public:
    // No undo manager is given. layout() is static because it runs while the object is still being
    // constructed.
    ParameterHost() : apvts(*this, nullptr, "TARVEX", layout()) {}

    // Takes ids, ranges and defaults from the instrument's own knob table, so clamping and the
    // logarithmic range are tested with the real numbers. Only the two knobs and the switch that
    // the commands name are added; looking up another id finds nothing.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout params;
        for (const auto& knob : tarvex::knobDefs())
            if (juce::String(knob.id) == "cutoff" || juce::String(knob.id) == "res")
                params.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID(knob.id, 1), knob.name,
                                                                       tarvex::makeRange(knob), knob.defaultValue));
        params.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID("mono", 1), "Mono", false));
        return params;
    }

    // From here on come the overrides that the base class demands. No audio is played, so they do
    // as little as they can.
    const juce::String getName() const override { return "host"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    // Public, so that the recorder can look up parameters and read their values.
    juce::AudioProcessorValueTreeState apvts;
};

// Writes every call down as one line of text; parameter changes and gestures as the host sees them.
class Recorder : public tarvex::PageCommandTarget, private juce::AudioProcessorListener
{
public:
    // Listening as a host does puts parameter changes and gestures into the same list as the
    // direct calls, so one comparison covers the order of both and shows any call too many.
    Recorder() { host.addListener(this); }
    // Runs before the members are destroyed, so the host is still there to be told.
    ~Recorder() override { host.removeListener(this); }

    void pageReady() override { calls.add("ready"); }
    // The message is kept whole for tests that look at its bytes and time, while the list only
    // notes that one came.
    void queueUiMidi(const juce::MidiMessage& message) override
    {
        midi.push_back(message);
        calls.add("midi");
    }
    // A real lookup: an unknown id gives null, which the command code has to cope with.
    juce::RangedAudioParameter* findParameter(const juce::String& id) override { return host.apvts.getParameter(id); }
    void loadPreset(int i) override { calls.add("loadPreset " + juce::String(i)); }
    void saveSlot(int i) override { calls.add("saveSlot " + juce::String(i)); }
    void loadSlot(int i) override { calls.add("loadSlot " + juce::String(i)); }
    void toggleMono() override { calls.add("toggleMono"); }
    void uiSustain(bool on) override { calls.add("uiSustain " + juce::String(on ? "on" : "off")); }
    void uiPanic() override { calls.add("uiPanic"); }
    // Written with two decimals, so the expected text is fixed: −0.5 becomes "-0.50".
    void uiBend(float v) override { calls.add("uiBend " + juce::String(v, 2)); }
    void uiMod(float v) override { calls.add("uiMod " + juce::String(v, 2)); }
    void loadPresetB(int i) override { calls.add("loadPresetB " + juce::String(i)); }
    // The quotes make an empty id visible in the list.
    void startLearn(const juce::String& id) override { calls.add("startLearn '" + id + "'"); }
    void clearLearn() override { calls.add("clearLearn"); }
    void armSplitLearn(bool on) override { calls.add("armSplitLearn " + juce::String(on ? "on" : "off")); }
    void setPressurePerKey(bool on) override { calls.add("pressurePerKey " + juce::String(on ? "on" : "off")); }
    void setMpe(bool on) override { calls.add("mpe " + juce::String(on ? "on" : "off")); }
    void setMpeZones(int lower, int upper) override
    {
        calls.add("mpeZones " + juce::String(lower) + " " + juce::String(upper));
    }
    void setMpeNoteBend(int semitones) override { calls.add("mpeNoteBend " + juce::String(semitones)); }
    void setTranspose(int semitones) override { calls.add("transpose " + juce::String(semitones)); }
    // One decimal hides the float's rounding, as 432.1 has no exact binary form.
    void setMasterTune(float a4Hz) override { calls.add("masterTune " + juce::String(a4Hz, 1)); }
    void chooseScale(int sound) override { calls.add("chooseScale " + juce::String(sound)); }
    void clearScale(int sound) override { calls.add("clearScale " + juce::String(sound)); }

    // The host is told the normalised value, from 0 to 1, and not the one in the knob's units;
    // plain() reads the latter. Bounds on the name's length keep the line short.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float normalised) override
    {
        calls.add("host " + host.getParameters()[index]->getName(32) + " " + juce::String(normalised, 3));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        calls.add("begin " + host.getParameters()[index]->getName(32));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        calls.add("end " + host.getParameters()[index]->getName(32));
    }

    // The value in the parameter's own units. The id must be one that layout() added, as the
    // pointer is used unchecked.
    float plain(const char* id) { return host.apvts.getRawParameterValue(id)->load(); }

    ParameterHost host;
    juce::StringArray calls;
    std::vector<juce::MidiMessage> midi;
};

juce::var payloadFrom(const char* json)
{
    return juce::JSON::parse(json);
}

// Each call gets a fresh recorder, so neither calls nor parameter values carry over from one row
// to the next.
juce::StringArray run(const char* json)
{
    Recorder recorder;
    tarvex::runPageCommand(payloadFrom(json), recorder);
    return recorder.calls;
}

// An empty list says that a command must cause no call at all.
juce::StringArray list(std::initializer_list<const char*> items)
{
    juce::StringArray result;
    for (const auto* item : items)
        result.add(item);
    return result;
}

TEST(PageCommands, NoteOnClampsNoteAndVelocityIntoMidiRange)
{
    struct Case
    {
        const char* json;
        int note, velocity;
    };
    // Velocity is "v" × 127, rounded and kept from 1 to 127: 0.8 gives 101.6 and so 102, while
    // 0.001 gives 0.127, which rounds to 0 and is raised to 1. The floor matters because MIDI
    // reads a note-on with velocity 0 as a note-off. Values such as 1e300 must be limited before
    // they become an int, and a missing field, an array or an object counts as 0.
    const Case cases[] = {
        {R"({"t":"noteOn","n":60,"v":0.8})", 60, 102}, // 101.6 rounds up
        {R"({"t":"noteOn","n":60,"v":0})", 60, 1},     // a tap is never a note-off
        {R"({"t":"noteOn","n":60,"v":0.001})", 60, 1},
        {R"({"t":"noteOn","n":60,"v":5})", 60, 127},
        {R"({"t":"noteOn","n":60,"v":-2})", 60, 1},
        {R"({"t":"noteOn","n":200,"v":0.5})", 127, 64}, // 63.5 rounds away from zero
        {R"({"t":"noteOn","n":-3,"v":1})", 0, 127},
        {R"({"t":"noteOn","n":61.9,"v":1})", 61, 127},    // "n" is read as an int
        {R"({"t":"noteOn","n":"64","v":"0.5"})", 64, 64}, // texts convert as the framework reads them
        {R"({"t":"noteOn","n":true,"v":1})", 1, 127},
        {R"({"t":"noteOn","n":1e300,"v":1e300})", 127, 127},
        {R"({"t":"noteOn","n":-1e300,"v":1})", 0, 127},
        {R"({"t":"noteOn"})", 0, 1},
        {R"({"t":"noteOn","n":[60],"v":{"x":1}})", 0, 1},
    };
    for (const auto& c : cases)
    {
        Recorder recorder;
        // The clock is read on both sides of the command, which bounds the message's time without
        // having to know it exactly.
        const double before = juce::Time::getMillisecondCounterHiRes() * 0.001;
        tarvex::runPageCommand(payloadFrom(c.json), recorder);
        const double after = juce::Time::getMillisecondCounterHiRes() * 0.001;

        // Stops the test here, since front() on an empty vector is undefined.
        ASSERT_EQ(recorder.midi.size(), 1u) << c.json;
        const auto& m = recorder.midi.front();
        EXPECT_EQ(m.getRawDataSize(), 3) << c.json;
        // Also false for a note-on with velocity 0, so this guards the lower limit of the velocity
        // once more.
        EXPECT_TRUE(m.isNoteOn()) << c.json;
        EXPECT_EQ(m.getChannel(), 1) << c.json;
        EXPECT_EQ(m.getNoteNumber(), c.note) << c.json;
        EXPECT_EQ(m.getVelocity(), c.velocity) << c.json;
        // Stamped in seconds on the high-resolution millisecond clock, which the collector uses.
        EXPECT_GE(m.getTimeStamp(), before) << c.json;
        EXPECT_LE(m.getTimeStamp(), after) << c.json;
    }
}

TEST(PageCommands, NoteOffClampsTheNoteAndSendsVelocityZero)
{
    struct Case
    {
        const char* json;
        int note;
    };
    // Text that is no number reads as 0, just like a missing field, so both release note 0.
    const Case cases[] = {
        {R"({"t":"noteOff","n":64})", 64}, {R"({"t":"noteOff","n":200})", 127}, {R"({"t":"noteOff","n":-3})", 0},
        {R"({"t":"noteOff"})", 0},         {R"({"t":"noteOff","n":"x"})", 0},
    };
    for (const auto& c : cases)
    {
        Recorder recorder;
        tarvex::runPageCommand(payloadFrom(c.json), recorder);
        ASSERT_EQ(recorder.midi.size(), 1u) << c.json;
        const auto& m = recorder.midi.front();
        EXPECT_EQ(m.getRawDataSize(), 3) << c.json;
        // With false, a note-on of velocity 0 does not count: the message has to be a true
        // note-off.
        ASSERT_TRUE(m.isNoteOff(false)) << c.json;
        EXPECT_EQ(m.getChannel(), 1) << c.json;
        EXPECT_EQ(m.getNoteNumber(), c.note) << c.json;
        EXPECT_EQ(m.getVelocity(), 0) << c.json;
        // A message that nobody stamped would have time 0.
        EXPECT_GT(m.getTimeStamp(), 0.0) << c.json;
    }
}

TEST(PageCommands, EachCommandReachesItsOperationWithConvertedFields)
{
    struct Case
    {
        const char* json;
        // The complete list in order, so a row also fails when its command does something extra.
        juce::StringArray calls;
    };
    // Amounts are clamped: bend to −1 to 1, mod to 0 to 1, zones to 0 to 15, note bend to 0 to 96,
    // transpose to −12 to 12, tuning to 415 to 466. Hence a tuning of "x" reads as 0 and ends at
    // 415. Preset and loadSlot indexes pass through unclamped, except that 1e300 stops at the
    // largest int. A sound other than 0 or 1 is dropped, since clamping it would change a scale
    // the page did not name.
    const Case cases[] = {
        {R"({"t":"ready"})", list({"ready"})},
        {R"({"t":"loadPreset","i":27})", list({"loadPreset 27"})},
        {R"({"t":"loadPreset"})", list({"loadPreset 0"})},         // a missing index reads as 0
        {R"({"t":"loadPreset","i":-1})", list({"loadPreset -1"})}, // the processor wraps it
        {R"({"t":"loadPreset","i":3.7})", list({"loadPreset 3"})},
        {R"({"t":"loadPreset","i":"12"})", list({"loadPreset 12"})},
        {R"({"t":"loadPreset","i":1e300})", list({"loadPreset 2147483647"})},
        {R"({"t":"loadSlot","i":3})", list({"loadSlot 3"})},
        {R"({"t":"loadSlot","i":10})", list({"loadSlot 10"})}, // the processor ignores it
        {R"({"t":"loadB","i":159})", list({"loadPresetB 159"})},
        {R"({"t":"loadB"})", list({"loadPresetB 0"})},
        {R"({"t":"mono"})", list({"toggleMono"})},
        {R"({"t":"mono","on":false})", list({"toggleMono"})},
        {R"({"t":"hold","on":true})", list({"uiSustain on"})},
        {R"({"t":"hold","on":false})", list({"uiSustain off"})},
        {R"({"t":"hold"})", list({"uiSustain off"})},
        {R"({"t":"hold","on":1})", list({"uiSustain on"})},
        {R"({"t":"panic"})", list({"uiPanic"})},
        {R"({"t":"bend","v":-0.5})", list({"uiBend -0.50"})},
        {R"({"t":"bend","v":3})", list({"uiBend 1.00"})},
        {R"({"t":"bend","v":-1e300})", list({"uiBend -1.00"})},
        {R"({"t":"bend"})", list({"uiBend 0.00"})},
        {R"({"t":"mod","v":0.25})", list({"uiMod 0.25"})},
        {R"({"t":"mod","v":-2})", list({"uiMod 0.00"})},
        {R"({"t":"mod","v":7})", list({"uiMod 1.00"})},
        {R"({"t":"learn","id":"cutoff"})", list({"startLearn 'cutoff'"})},
        {R"({"t":"learn","id":""})", list({"startLearn ''"})},
        {R"({"t":"learn"})", list({"startLearn ''"})}, // no id cancels learning
        {R"({"t":"learnClear"})", list({"clearLearn"})},
        {R"({"t":"splitLearn","on":true})", list({"armSplitLearn on"})},
        {R"({"t":"splitLearn","on":false})", list({"armSplitLearn off"})},
        {R"({"t":"splitLearn"})", list({"armSplitLearn off"})},
        {R"({"t":"polyAt","on":true})", list({"pressurePerKey on"})},
        {R"({"t":"polyAt","on":false})", list({"pressurePerKey off"})},
        {R"({"t":"polyAt"})", list({"pressurePerKey off"})},
        {R"({"t":"mpe","on":true})", list({"mpe on"})},
        {R"({"t":"mpe"})", list({"mpe off"})},
        {R"({"t":"mpeZones","lower":7,"upper":7})", list({"mpeZones 7 7"})},
        {R"({"t":"mpeZones","lower":99,"upper":-4})", list({"mpeZones 15 0"})},
        {R"({"t":"mpeZones","lower":1e300})", list({"mpeZones 15 0"})},
        {R"({"t":"mpeZones"})", list({"mpeZones 0 0"})},
        {R"({"t":"mpeBend","v":24})", list({"mpeNoteBend 24"})},
        {R"({"t":"mpeBend","v":500})", list({"mpeNoteBend 96"})},
        {R"({"t":"mpeBend","v":-1})", list({"mpeNoteBend 0"})},
        {R"({"t":"transpose","v":-5})", list({"transpose -5"})},
        {R"({"t":"transpose","v":40})", list({"transpose 12"})},
        {R"({"t":"transpose","v":-1e300})", list({"transpose -12"})},
        {R"({"t":"masterTune","hz":432.1})", list({"masterTune 432.1"})},
        {R"({"t":"masterTune","hz":1000})", list({"masterTune 466.0"})},
        {R"({"t":"masterTune","hz":"x"})", list({"masterTune 415.0"})},
        {R"({"t":"loadScale","sound":0})", list({"chooseScale 0"})},
        {R"({"t":"loadScale","sound":1})", list({"chooseScale 1"})},
        {R"({"t":"loadScale"})", list({"chooseScale 0"})},
        {R"({"t":"loadScale","sound":2})", list({})}, // there is no third sound
        {R"({"t":"loadScale","sound":-1})", list({})},
        {R"({"t":"clearScale","sound":1})", list({"clearScale 1"})},
        {R"({"t":"clearScale","sound":1e300})", list({})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.json), c.calls) << c.json;
}

// Unlike loadSlot, which hands index 10 on, saving filters the index before the target is called.
// It is dropped and not clamped: turning 10 into 9 would overwrite a memory the page never named.
TEST(PageCommands, SaveSlotStoresOnlyIntoTheTenMemories)
{
    struct Case
    {
        const char* json;
        juce::StringArray calls;
    };
    // Both ends, 0 and 9, and the first index beyond each are covered. A missing index still reads
    // as 0 and therefore saves into the first memory.
    const Case cases[] = {
        {R"({"t":"saveSlot","i":0})", list({"saveSlot 0"})},
        {R"({"t":"saveSlot","i":9})", list({"saveSlot 9"})},
        {R"({"t":"saveSlot","i":"4"})", list({"saveSlot 4"})},
        {R"({"t":"saveSlot"})", list({"saveSlot 0"})},
        {R"({"t":"saveSlot","i":10})", {}},
        {R"({"t":"saveSlot","i":-1})", {}},
        {R"({"t":"saveSlot","i":4294967296})", {}}, // would wrap to 0 if read by truncation
        {R"({"t":"saveSlot","i":-1e300})", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.json), c.calls) << c.json;
}

TEST(PageCommands, ParamSetsTheHostParameterInItsOwnUnits)
{
    // Taken by position for its limits; the check below stops the test if the table's order ever
    // changes.
    const auto& cutoffDef = tarvex::knobDefs()[0];
    ASSERT_STREQ(cutoffDef.id, "cutoff");

    struct Case
    {
        const char* json;
        const char* id;
        float plain;
    };
    // Values arrive in the knob's units, and those outside the range end at its nearest limit. The
    // switch takes a number too, with 1 for on.
    const Case cases[] = {
        {R"({"t":"param","id":"cutoff","value":2000})", "cutoff", 2000.0f}, // logarithmic range
        {R"({"t":"param","id":"cutoff","value":1e9})", "cutoff", cutoffDef.max},
        {R"({"t":"param","id":"cutoff","value":1e300})", "cutoff", cutoffDef.max},
        {R"({"t":"param","id":"cutoff","value":-5})", "cutoff", cutoffDef.min},
        {R"({"t":"param","id":"cutoff"})", "cutoff", cutoffDef.min}, // missing value reads as 0
        {R"({"t":"param","id":"res","value":0.5})", "res", 0.5f},
        {R"({"t":"param","id":"res","value":"0.25"})", "res", 0.25f},
        {R"({"t":"param","id":"mono","value":1})", "mono", 1.0f},
    };
    for (const auto& c : cases)
    {
        Recorder recorder;
        tarvex::runPageCommand(payloadFrom(c.json), recorder);
        // The value goes through the normalised range and back, which costs some precision, so the
        // tolerance grows with it: about 0.2 at 2000 and about 0.00005 at 0.5. The small constant
        // keeps it above zero for an expected value of 0.
        EXPECT_NEAR(recorder.plain(c.id), c.plain, std::abs(c.plain) * 1.0e-4f + 1.0e-6f) << c.json;
        // The host hears of it: one change of that parameter, nothing else.
        ASSERT_EQ(recorder.calls.size(), 1) << c.json;
        // A change brings no "begin" or "end" of its own; those come from the separate "gesture"
        // command.
        EXPECT_TRUE(recorder.calls[0].startsWith("host ")) << c.json << " " << recorder.calls[0];
    }
}

TEST(PageCommands, GestureBracketsAParameterForTheHost)
{
    // The host sees the display name "Cutoff", not the id. A gesture moves no value, so no "host"
    // line may appear beside it.
    EXPECT_EQ(run(R"({"t":"gesture","id":"cutoff","on":true})"), list({"begin Cutoff"}));
    EXPECT_EQ(run(R"({"t":"gesture","id":"cutoff","on":false})"), list({"end Cutoff"}));
    // A missing "on" counts as false and ends the gesture.
    EXPECT_EQ(run(R"({"t":"gesture","id":"cutoff"})"), list({"end Cutoff"}));
}

TEST(PageCommands, UnknownCommandsAndParametersDoNothing)
{
    // Three kinds of payload: known commands whose parameter id is missing or unknown, a "t" that
    // is absent, of the wrong type or differs in case from a command, and JSON that is not an
    // object at the top level. An array holding a valid command is not unpacked.
    const char* ignored[] = {
        R"({"t":"param","id":"nothing","value":1})",
        R"({"t":"param","value":1})",
        R"({"t":"param","id":5,"value":1})",
        R"({"t":"gesture","id":"nothing","on":true})",
        R"({"t":"gesture","on":true})",
        R"({"t":"NOTEON","n":60,"v":1})",
        R"({"t":"readFile","path":"/etc/passwd"})",
        R"({"t":"","n":60})",
        R"({"t":5})",
        R"({"t":null})",
        R"({"t":["ready"]})",
        R"({"n":60,"v":1})",
        R"({})",
        R"([{"t":"ready"}])",
        R"("ready")",
    };
    for (const auto* json : ignored)
    {
        Recorder recorder;
        // Compared again after the command, so a changed value is noticed even if no listener was
        // told.
        const float cutoff = recorder.plain("cutoff");
        tarvex::runPageCommand(payloadFrom(json), recorder);
        EXPECT_TRUE(recorder.calls.isEmpty()) << json << " gave " << recorder.calls.joinIntoString(", ");
        EXPECT_EQ(recorder.plain("cutoff"), cutoff) << json;
    }

    // These two skip the JSON parser: a void var, which is also what unreadable JSON turns into,
    // and a bare number.
    Recorder recorder;
    tarvex::runPageCommand({}, recorder);
    tarvex::runPageCommand(juce::var(42), recorder);
    EXPECT_TRUE(recorder.calls.isEmpty());
}
} // namespace
