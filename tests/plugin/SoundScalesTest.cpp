/*
 * Checks that the tuning given to each of the two sounds reaches its engine and survives saving,
 * restoring and memories. Scales travel as text: a test sets them on a processor, takes them
 * through the JSON state or the memory file, and then compares both the stored text and the key
 * table the engine holds. The table is read after a block has been processed, so the helper
 * prepares the processor and runs one before looking. Input that cannot be read has two outcomes:
 * a direct set is refused and keeps the old scale, while a restored state falls back to equal
 * temperament.
 */
#include "MemoriesTestKit.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using tarvex::KeyPitches;
using tarvex::StoredScale;

const StoredScale kJust{"just.scl", "Just major\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n",
                        ""};
// The keyboard map has twelve entries from key 60, with x for a key that has no note. Key 61 is
// therefore silent, and key 69 takes degree 5, the ratio 27/16, tuned to 440 Hz.
const StoredScale kWhiteKeys{"pyth.scl", "Pythagorean\n7\n9/8\n81/64\n4/3\n3/2\n27/16\n243/128\n2/1\n",
                             "12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n"};

/** The key table each engine plays new notes by, after a block has run. */
KeyPitches played(TarvexProcessor& p, int sound)
{
    // Several checks may run on one processor, so only the first of them prepares it.
    if (! p.block.prepared.load())
        p.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    return sound == 0 ? p.block.engineA.keyPitches : p.block.engineB.keyPitches;
}

void expectPlays(TarvexProcessor& p, int sound, const StoredScale& scale)
{
    EXPECT_EQ(p.scaleOf(sound), scale) << "sound " << sound;
    // An empty scale has no text to read, so its expected table is taken directly.
    const auto expected = scale.isEqualTemperament() ? KeyPitches::equalTemperament() : scale.read().pitches;
    const auto table = played(p, sound);
    // Pitches are compared only for keys that should sound; for an unmapped key it is enough that
    // the engine treats it as silent too.
    for (int key = 0; key < KeyPitches::kNumKeys; ++key)
        if (expected.sounds(key))
            EXPECT_EQ(table.semitones[(size_t) key], expected.semitones[(size_t) key])
                << "sound " << sound << " key " << key;
        else
            EXPECT_FALSE(table.sounds(key)) << "sound " << sound << " key " << key;
}

juce::var stateJson(TarvexProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    return juce::JSON::parse(blob.toString());
}

/** The state of an instrument whose sound A plays kJust and sound B kWhiteKeys. */
juce::var tunedState()
{
    TarvexProcessor saved;
    EXPECT_EQ(saved.setScale(0, kJust), "");
    EXPECT_EQ(saved.setScale(1, kWhiteKeys), "");
    return stateJson(saved);
}

void restore(TarvexProcessor& p, const juce::var& json)
{
    // The byte count leaves out the terminating zero, so the processor receives just the JSON
    // text.
    const auto text = juce::JSON::toString(json, true);
    p.setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}
} // namespace

TEST(SoundScales, AScaleThatDoesNotReadChangesNothing)
{
    TarvexProcessor p;
    ASSERT_EQ(p.setScale(0, kJust), "");
    const StoredScale broken{"bad.scl", "Bad\n2\n9/8\nfifth\n", ""};
    EXPECT_EQ(p.setScale(0, broken), "Scale refused: line 4 is not a ratio or cents");
    EXPECT_EQ(p.setScale(1, broken), "Scale refused: line 4 is not a ratio or cents");
    expectPlays(p, 0, kJust);
    EXPECT_EQ(p.scaleOf(1), StoredScale{});
    // Clearing goes back to equal temperament.
    EXPECT_EQ(p.setScale(0, {}), "");
    expectPlays(p, 0, {});
}

TEST(SoundScales, TheStateKeepsEachSoundsScaleAsText)
{
    TempConfigHome home;
    const auto json = tunedState();
    EXPECT_EQ(json["scaleA"]["scl"].toString(), kJust.scl);
    EXPECT_EQ(json["scaleB"]["kbm"].toString(), kWhiteKeys.kbm);

    TarvexProcessor restored;
    restore(restored, json);
    expectPlays(restored, 0, kJust);
    expectPlays(restored, 1, kWhiteKeys);

    // A state without scales (saved before they existed, or in equal temperament) plays in equal
    // temperament, whatever played before.
    TarvexProcessor plain;
    const auto older = stateJson(plain);
    EXPECT_FALSE(older.hasProperty("scaleA"));
    restore(restored, older);
    expectPlays(restored, 0, {});
    expectPlays(restored, 1, {});
}

TEST(SoundScales, StoredScalesThatNoLongerReadLoadAsEqualTemperament)
{
    TempConfigHome home;
    const auto good = tunedState();

    const auto withScaleA = [&](const juce::var& scale)
    {
        // Copies of a juce::var share one object, so the state is copied through text; otherwise
        // each case would alter the good state for the next.
        auto json = juce::JSON::parse(juce::JSON::toString(good));
        json.getDynamicObject()->setProperty("scaleA", scale);
        return json;
    };
    const auto object = [](const juce::var& scl, const juce::var& kbm)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("name", "x.scl");
        o->setProperty("scl", scl);
        o->setProperty("kbm", kbm);
        return juce::var(o);
    };
    juce::String huge = kJust.scl;
    // A line starting with an exclamation mark is a comment in a .scl file, so this text goes
    // wrong by its length alone.
    huge += juce::String::repeatedString("!", (int) tarvex::kMaxScaleTextBytes);
    const juce::var hostile[] = {juce::var("Just\n12\n"),      object("Bad\n1\n0/1\n", ""),     object(42, ""),
                                 object(kJust.scl, "12\n0\n"), object(kJust.scl, juce::var(7)), object(huge, ""),
                                 object(juce::var(), "")};
    for (const auto& scale : hostile)
    {
        TarvexProcessor restored;
        // Starting from another scale shows that the fallback really replaces what was playing.
        ASSERT_EQ(restored.setScale(0, kJust), "");
        restore(restored, withScaleA(scale));
        SCOPED_TRACE(juce::JSON::toString(scale, true).substring(0, 80).toStdString());
        expectPlays(restored, 0, {});
        expectPlays(restored, 1, kWhiteKeys); // the rest of the state still loads
    }
}

TEST(SoundScales, AMemoryPlaysInTheTuningItWasSavedIn)
{
    TempConfigHome home;
    TarvexProcessor p;
    p.saveSlot(0); // equal temperament
    ASSERT_EQ(p.setScale(0, kJust), "");
    ASSERT_EQ(p.setScale(1, kWhiteKeys), "");
    p.saveSlot(1); // sound A alone: sound B's scale is not its to keep
    p.loadPresetB(3);
    p.saveSlot(2); // layered
    p.finishSaves();

    p.loadSlot(0);
    expectPlays(p, 0, {});
    expectPlays(p, 1, kWhiteKeys);

    // Sound B is cleared first, so a scale wrongly stored for it in slot 1 would show up after the
    // load.
    ASSERT_EQ(p.setScale(1, {}), "");
    p.loadSlot(1);
    expectPlays(p, 0, kJust);
    expectPlays(p, 1, {});

    // Another instance reads the memories from the file: the texts are all it needs.
    TarvexProcessor other;
    other.loadSlot(2);
    expectPlays(other, 0, kJust);
    expectPlays(other, 1, kWhiteKeys);
    other.loadSlot(0);
    expectPlays(other, 0, {});
    expectPlays(other, 1, kWhiteKeys); // the memory plays sound A alone and leaves B's tuning
}
