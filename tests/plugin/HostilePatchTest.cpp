// A sound from a band mate's project or a hand-edited memory file can hold any number in any field.
// Restored either way and played, it must render finite audio block after block, and restoring one
// odd sound after another must not pile up wave tables.
#include "MemoriesTestKit.h"
#include "ProcessorFixture.h"

#include <cmath>

using namespace tarvex::test;

namespace
{
struct Hostile
{
    const char* path; // dotted path inside the sound; "layers" replaces the layer list
    const char* json; // the value, as JSON text
};

// Each of these once hung the audio thread, read outside a delay line, or turned the output into
// NaN until the safety reset silenced it.
const Hostile kHostile[]{
    {"fx.dtime", "1e30"},
    {"fx.dtime", "-5"},
    {"fx.dtime", "1e6"},
    {"fx.dtime", "\"nan\""},
    {"fx.dsync", "1e30"},
    {"fx.dsync", "-1e30"},
    {"fx.dfb", "1e30"},
    {"fx.shimmer", "1e400"},
    {"fx.space", "\"nan\""},
    {"lfo.delay", "-0.01"}, // a vibrato fade of 0 s: 0 / 0 at the first sample
    {"lfo.sync", "1e-30"},
    {"lfo.sync", "1e30"},
    {"filter.key", "1e30"},
    {"fenv.r", "-1e30"},
    {"fenv.s", "1e30"},
    {"keyDecay", "1e30"},
    {"drift", "1e30"},
    {"gain", "1e30"},
    {"vel", "\"nan\""},
    {"filter.cutoff", "\"nan\""},
    {"aenv.r", "\"-inf\""},
    {"layers", R"([{"type": "fm", "idx": 1e30, "mr": 1e30, "cr": -1e30, "mr2": 1e30, "idx2": 1e30, "fb": 1e30}])"},
    {"layers", R"([{"type": "fm", "idec": -1e30, "isus": 1e30, "idec2": "nan", "kd": 1e30, "vs": "inf"}])"},
    {"layers", R"([{"type": "pulse", "pw": "nan", "pwmDepth": -1e30, "pwmRate": 1e30}])"},
    {"layers", R"([{"type": "sync", "sr": 1e30}, {"type": "sync", "sr": -1e30}])"},
    {"layers", R"([{"type": "harm", "h": [1e300, "nan", 1, -1e300]}])"},
    {"layers", R"([{"type": "sawtooth", "oct": 1e30, "uni": 1e30, "spread": 1e30, "det": -1e30, "width": 1e30}])"},
    {"layers", R"([{"type": "ring", "mr": 1e30, "wave": "square", "gain": 1e30}])"},
    {"layers", R"([{"type": "sine", "env": {"a": -1, "d": -1e30, "s": 1e30}, "pe": {"amt": 1e30, "time": -1}}])"},
};

/** A factory sound with its echo and vibrato in use (so the echo line and the vibrato fade are
    read), and one value replaced. */
juce::var hostileSound(const tarvex::Library& library, const Hostile& h)
{
    juce::var sound = library.presets[(size_t) library.indexOf("Poly Brass 8")].data.clone();
    const auto set = [](juce::var& root, const juce::String& path, const juce::var& value)
    {
        auto* object = root.getDynamicObject();
        const auto names = juce::StringArray::fromTokens(path, ".", "");
        for (int i = 0; i + 1 < names.size(); ++i)
        {
            if (! object->getProperty(names[i]).isObject())
                object->setProperty(names[i], new juce::DynamicObject());
            object = object->getProperty(names[i]).getDynamicObject();
        }
        object->setProperty(names[names.size() - 1], value);
    };
    set(sound, "fx.delay", 0.5);
    set(sound, "lfo.pitch", 10.0);
    set(sound, h.path, juce::JSON::parse("[" + juce::String(h.json) + "]")[0]);
    return sound;
}

struct Played
{
    bool finite = true;
    float peak = 0.0f;
};

/** Prepares as a host does after loading a project, then plays a chord for half a second and lets
    it ring for a while: one bounded block at a time. */
Played play(TarvexProcessor& p)
{
    p.releaseResources();
    p.prepareToPlay(48000.0, 512);
    Played result;
    for (int block = 0; block < 60; ++block)
    {
        juce::MidiBuffer midi;
        for (int note : {48, 60, 67})
        {
            if (block == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
            if (block == 45)
                midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);
        }
        const auto out = runBlock(p, midi);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                const float x = out.getSample(ch, i);
                result.finite = result.finite && std::isfinite(x);
                result.peak = std::max(result.peak, std::abs(x));
            }
    }
    return result;
}

void expectPlaysSafely(TarvexProcessor& p)
{
    for (size_t i = 0; i < p.params.knobParams.size(); ++i)
        EXPECT_TRUE(std::isfinite(p.apvts.getRawParameterValue(tarvex::knobDefs()[i].id)->load()))
            << tarvex::knobDefs()[i].id;
    const Played played = play(p);
    EXPECT_TRUE(played.finite);
    // Held in range, the sound still plays: a blown-up voice would have been silenced.
    EXPECT_GT(played.peak, 1.0e-3f);
    EXPECT_LE(played.peak, 1.0f);
}
} // namespace

TEST(HostilePatch, EveryOddValueRestoredFromAStateRendersFiniteAudio)
{
    TempConfigHome home;
    TarvexProcessor p;
    for (const auto& h : kHostile)
    {
        SCOPED_TRACE(juce::String(h.path) + " = " + h.json);
        auto* state = new juce::DynamicObject();
        state->setProperty("name", "Poly Brass 8");
        state->setProperty("base", hostileSound(p.library, h));
        const juce::String text = juce::JSON::toString(juce::var(state), true);
        p.setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
        ASSERT_EQ(p.curName, "Poly Brass 8");
        expectPlaysSafely(p);
    }
}

TEST(HostilePatch, EveryOddValueLoadedFromAMemoryRendersFiniteAudio)
{
    TempConfigHome home;
    ASSERT_TRUE(home.dataFolder().createDirectory());
    TarvexProcessor p;
    for (const auto& h : kHostile)
    {
        SCOPED_TRACE(juce::String(h.path) + " = " + h.json);
        auto* memory = new juce::DynamicObject();
        memory->setProperty("name", "Poly Brass 8");
        memory->setProperty("p", hostileSound(p.library, h));
        ASSERT_TRUE(home.memoryFile().replaceWithText(juce::JSON::toString(juce::Array<juce::var>{juce::var(memory)})));
        p.loadSlot(0);
        ASSERT_EQ(p.memIdx, 0);
        expectPlaysSafely(p);
    }
}

TEST(HostilePatch, DistinctRestoresKeepOnlyTheWaveTablesPatchesStillUse)
{
    TempConfigHome home;
    auto& cache = tarvex::WaveCache::get();
    const size_t before = cache.prune();
    {
        TarvexProcessor p;
        const size_t withProcessor = cache.prune();
        constexpr int kRestores = 128;
        for (int i = 0; i < kRestores; ++i)
        {
            // A sync layer whose ratio no other sound uses: one new table each time.
            const juce::String text = R"({"base": {"name": "Sync Lead X", "layers": [{"type": "sync", "sr": )" +
                                      juce::String(1.5 + 0.001 * i) + "}]}}";
            p.setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
        }
        EXPECT_GE(cache.size(), withProcessor + kRestores); // built, none freed yet

        p.timerCallback(); // the message thread's regular tick prunes
        // Only the patch sound A will play next still holds a table of its own; every other is gone.
        EXPECT_LE(cache.size(), withProcessor + 1);
        // The live sound's table is still the one the cache hands out for its ratio.
        const auto live = p.block.engineA.patches.latest();
        ASSERT_EQ(live->layers.size(), 1u);
        EXPECT_EQ(live->layers[0].table, cache.syncTable(1.5f + 0.001f * (kRestores - 1)));
    }
    EXPECT_LE(cache.prune(), before);
}

TEST(HostilePatch, ParametersAHostSetsToNaNPlayAsTheirDefaults)
{
    TempConfigHome home;
    TarvexProcessor p;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto* param : p.getParameters())
    {
        // What a careless host may send, delivered the way JUCE's plug-in wrappers deliver it.
        param->setValue(nan);
        param->sendValueChangedMessageToListeners(nan);
    }
    // JUCE keeps the NaN; the audio thread reads each parameter's default instead.
    EXPECT_TRUE(std::isnan(p.apvts.getRawParameterValue("bVol")->load()));
    for (const auto& extra : tarvex::extraDefs())
        EXPECT_EQ(p.rawParam(extra.id), extra.defaultValue) << extra.id;

    const Played played = play(p);
    EXPECT_TRUE(played.finite);
    EXPECT_GT(played.peak, 1.0e-3f);
}
