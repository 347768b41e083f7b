// Where the message thread meets the audio thread: the editor's pushes to the page (snapshots, keys,
// the scope), page commands, the panel's performance controls and two instances saving memories,
// each while another thread runs blocks as a host's audio thread does. Here they check what
// arrives; built with ThreadSanitizer (the thread_sanitizer test) any data race between the threads
// stops the run.

#include "MemoriesTestKit.h"
#include "ProcessorFixture.h"
#include "page/PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
/** A host's audio thread: runs blocks of 512 samples back to back until stopped, with the host MIDI
    handed to it between blocks, and keeps the peak of the latest block. */
class AudioThread
{
public:
    explicit AudioThread(TarvexProcessor& p) : processor(p), thread([this] { loop(); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    /** Sends a note-on or note-off in the next block and waits until that block has run. */
    void note(int number, bool on)
    {
        pendingNote = on ? number : -number;
        while (pendingNote != 0)
            std::this_thread::yield();
    }

    /** Waits until `count` more blocks have run. */
    void waitBlocks(int count)
    {
        const int target = blocks + count;
        while (blocks < target)
            std::this_thread::yield();
    }

    float latestPeak() const { return peak; }

private:
    void loop()
    {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        while (running)
        {
            midi.clear();
            const int n = pendingNote.load();
            if (n != 0)
                midi.addEvent(
                    n > 0 ? juce::MidiMessage::noteOn(1, n, (juce::uint8) 100) : juce::MidiMessage::noteOff(1, -n), 0);
            buffer.clear();
            processor.processBlock(buffer, midi);
            peak = buffer.getMagnitude(0, buffer.getNumSamples());
            if (int sent = n; n != 0)
                pendingNote.compare_exchange_strong(sent, 0); // only the note this block took
            ++blocks;
        }
    }

    TarvexProcessor& processor;
    std::atomic<bool> running{true};
    std::atomic<int> pendingNote{0}, blocks{0};
    std::atomic<float> peak{0.0f};
    std::thread thread;
};

int presetNamed(TarvexProcessor& p, const char* name)
{
    const int index = p.library.indexOf(name);
    EXPECT_GE(index, 0) << name;
    return std::max(0, index);
}
} // namespace

// The editor's timer builds the snapshots and reads the keys and the scope the audio thread writes;
// the page's commands change the sound meanwhile.
TEST(CrossThread, EditorPushesAndPageCommandsWhileBlocksRun)
{
    TempConfigHome home;
    auto processor = tarvex::test::makePreparedProcessor();
    TarvexEditor editor(*processor);
    juce::var lastKeys, lastScope;
    int states = 0;
    editor.onEventSent = [&](const juce::Identifier& id, const juce::var& payload)
    {
        if (id.toString() == "keys")
            lastKeys = payload;
        if (id.toString() == "scope")
            lastScope = payload;
        if (id.toString() == "state")
            ++states;
    };
    editor.handlePageCommand(juce::JSON::parse(R"({"t":"ready"})"));

    AudioThread audio(*processor);
    for (int note : {60, 64, 67})
        audio.note(note, true);
    for (int tick = 0; tick < 40; ++tick)
    {
        if (tick % 10 == 5)
            editor.handlePageCommand(
                juce::JSON::parse(R"({"t":"param","id":"cutoff","value":)" + juce::String(1000 + 300 * tick) + "}"));
        if (tick == 22)
            editor.handlePageCommand(juce::JSON::parse(R"({"t":"loadPreset","i":7})"));
        editor.timerCallback();
        audio.waitBlocks(1);
    }
    audio.stop();

    EXPECT_EQ(juce::JSON::toString(lastKeys, true), "[60, 64, 67]");
    ASSERT_TRUE(lastScope.isArray());
    float loudest = 0.0f;
    for (const auto& v : *lastScope.getArray())
        loudest = std::max(loudest, std::abs((float) v));
    EXPECT_GT(loudest, 0.01f) << "the scope shows the chord";
    EXPECT_GE(states, 2) << "each change of Cutoff sends a new state";
}

// The panel's pedal, sent from the message thread, holds a note the host has let go of; the bend and
// wheel sent at the same time cannot disturb that.
TEST(CrossThread, PanelPedalFromTheMessageThreadHoldsTheHostsNote)
{
    TempConfigHome home;
    auto processor = tarvex::test::makePreparedProcessor();
    processor->loadPreset(presetNamed(*processor, "Combo Organ 60s")); // full sustain, 50 ms release
    processor->timerCallback();

    AudioThread audio(*processor);
    audio.note(60, true);
    audio.waitBlocks(20);
    const float held = audio.latestPeak();

    for (int step = 0; step < 200; ++step)
    {
        processor->uiBend(std::sin((float) step * 0.1f) * 0.01f);
        processor->uiMod((float) (step % 20) / 20.0f);
        if (step % 50 == 49)
            audio.waitBlocks(2); // a block takes what waits: the queue holds 256 messages
    }
    processor->uiBend(0.0f);
    processor->uiSustain(true);
    audio.waitBlocks(2);
    audio.note(60, false);
    audio.waitBlocks(40); // 0.4 s: long past the release, had the pedal not arrived
    const float sustained = audio.latestPeak();

    processor->uiPanic();
    processor->uiSustain(false);
    audio.waitBlocks(40);
    const float afterPanic = audio.latestPeak();
    audio.stop();

    ASSERT_GT(held, 0.05f);
    EXPECT_GT(sustained, held * 0.5f) << "the pedal reached the engine before the note-off";
    EXPECT_LT(afterPanic, held * 0.3f) << "panic and pedal-up let the note go";
}

// Two instances saving their memories from two threads into the one shared file, while one of them
// plays: every memory survives, and the player's blocks go on.
TEST(CrossThread, TwoInstancesSaveMemoriesWhileBlocksRun)
{
    TempConfigHome home;
    auto first = tarvex::test::makePreparedProcessor();
    auto second = tarvex::test::makePreparedProcessor();
    first->loadPreset(3);
    second->loadPreset(9);

    AudioThread audio(*first);
    audio.note(62, true);
    std::thread other(
        [&]
        {
            for (int round = 0; round < 10; ++round)
                second->saveSlot(5 + round % 5);
        });
    for (int round = 0; round < 10; ++round)
        first->saveSlot(round % 5);
    other.join();
    first->finishSaves();
    second->finishSaves();
    audio.waitBlocks(2);
    audio.stop();

    tarvex::UserMemories reader;
    reader.reload(home.memoryFile());
    for (int slot = 0; slot < 10; ++slot)
        EXPECT_EQ(reader[slot]["name"].toString(),
                  (slot < 5 ? first : second)->library.presets[slot < 5 ? 3u : 9u].name)
            << "memory " << slot;
    EXPECT_GT(audio.latestPeak(), 0.01f);
}
