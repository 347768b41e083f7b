/*
 * Plays a written sequence of steps through a processor block by block, then judges whether the
 * sound dies away once the sequence is over. Steps that are host MIDI gather in `pending` for the
 * next block; the rest first flush that block and then call the processor directly, so both kinds
 * keep the sequence's order. All audio passes through `runBlock`, which also counts quiet samples
 * and drives the processor's timer. After the last step the engines are checked for anything still
 * held, and only if nothing is does the tail get rendered. The verdict decides whether the next
 * sequence reuses the processor as it stands or prepares it afresh.
 */
#include "SequencePlayer.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tarvex::test
{
namespace
{
// The flag separates two questions: a voice still sounding after the last key is a failure, while
// one that is merely active may be finishing its release.
int countVoices(const Engine& engine, bool soundingOnly)
{
    int n = 0;
    for (const auto& v : engine.voices)
        n += soundingOnly ? v.sounding() : v.active;
    return n;
}

// Only differences matter here: `renderTail` compares the sum before and after a block, and an
// unchanged sum means that no active voice was rendered.
double totalAge(const Engine& engine)
{
    double age = 0.0;
    for (const auto& v : engine.voices)
        if (v.active)
            age += v.age;
    return age;
}

// An empty pool gives the fallback preset, so every memory slot is filled whatever the library
// holds.
int firstOr(const std::vector<int>& pool, int fallback)
{
    return pool.empty() ? fallback : pool.front();
}
} // namespace

SequencePlayer::SequencePlayer(TarvexProcessor& processor, double sampleRate) : p(processor), rate(sampleRate)
{
    pending.ensureSize(4096);
    prepare();
}

// Announces the largest block size, to which `play` clamps each sequence's own, so sequences of
// different block sizes can follow each other without preparing again.
void SequencePlayer::prepare()
{
    p.setRateAndBufferSizeDetails(rate, kMaxBlockSize);
    p.prepareToPlay(rate, kMaxBlockSize);
}

void SequencePlayer::storeMemories(const PresetPools& pools)
{
    // The layer mode is set after the preset because loading a preset can change it; the other way
    // round, slot 3 could lose its split.
    const auto store = [this](int slot, int preset, int layerMode)
    {
        p.loadPreset(preset);
        p.setHostParam("layerMode", (float) layerMode);
        p.saveSlot(slot);
    };
    store(0, 0, 0);
    store(1, firstOr(pools.mono, 0), 0);
    p.loadPreset(firstOr(pools.combo, 0)); // its own layer settings
    p.saveSlot(2);
    store(3, firstOr(pools.arpeggio, 0), 2);
    // Changing the number of memories stops the build here until the slots stored above match it.
    static_assert(kSequenceMemories == 4);
}

Verdict SequencePlayer::play(const NoteSequence& sequence)
{
    // A sequence that passed left every voice ended and the output below -100 dBFS: the next one
    // starts from there, as a song after a song would. After one that failed, anything may be
    // left, so the processor is prepared afresh.
    if (! lastWasSilent)
        prepare();
    // A block size of 0 becomes 1, which also keeps time advancing in the loops that count
    // rendered blocks.
    blockSize = std::clamp(sequence.blockSize, 1, kMaxBlockSize);
    out.setSize(2, blockSize, false, false, true);
    p.seedRandomness(sequence.seed);

    // The same start whatever the sequence before left: sound B, the live settings, bank 0, pedal up.
    p.comboActive = false;
    // A library without this sound gives a negative index, which becomes sound 0.
    p.setPresetBInternal(std::max(0, p.library.indexOf("Warm Pad")));
    p.setHostParam("pcOn", 1.0f);
    p.setHostParam("bOct", 0.0f);
    p.setHostParam("splitNote", 60.0f);
    p.changeExpression([](ExpressionSettings& x) { x = {}; });
    p.loadPreset(sequence.startPreset);
    p.setHostParam("layerMode", (float) sequence.startLayerMode);
    pending.clear();
    cursor = 0;
    sinceTimer = 0;
    quietRun = 0;
    addHostEvent(juce::MidiMessage::controllerEvent(1, 0, 0), 0);
    addHostEvent(juce::MidiMessage::controllerEvent(1, 64, 0), 0);
    // A block of its own for these two events, so that the first step's position counts from the
    // start of a fresh block.
    runPending();

    for (const auto& step : sequence.steps)
        apply(step);
    // Releases still waiting in `pending` must reach the engines first, or `stuckNow` would report
    // their keys as held.
    runPending();

    Verdict verdict;
    if (const auto stuck = stuckNow(); ! stuck.empty())
    {
        verdict.silent = false;
        verdict.why = "once every key and the pedal were up: " + stuck;
    }
    else
    {
        verdict = renderTail();
    }
    lastWasSilent = verdict.silent;
    return verdict;
}

void SequencePlayer::apply(const Step& s)
{
    // Key, pedal and program events are host MIDI (or the panel's); everything else is a
    // message-thread call, made between blocks.
    const auto betweenBlocks = [this](auto call)
    {
        // Events queued by earlier steps must play under the old settings, so they are rendered
        // before the call changes anything.
        runPending();
        call();
    };
    const auto hostParameter = [&](const char* id) { betweenBlocks([&] { p.setHostParam(id, (float) s.value); }); };

    switch (s.action)
    {
    case Action::press:
    {
        const auto on = juce::MidiMessage::noteOn(s.channel, s.value, (juce::uint8) s.second);
        s.fromPanel ? queuePanelEvent(on) : addHostEvent(on, s.position);
        break;
    }
    case Action::release:
    {
        // MIDI treats a note-on with velocity 0 as a note-off, so a key can be let go in either
        // form.
        const auto off = s.asNoteOn ? juce::MidiMessage::noteOn(s.channel, s.value, (juce::uint8) 0)
                                    : juce::MidiMessage::noteOff(s.channel, s.value);
        s.fromPanel ? queuePanelEvent(off) : addHostEvent(off, s.position);
        break;
    }
    case Action::pedal:
        if (s.fromPanel)
        {
            runPending();
            p.uiSustain(s.second != 0);
            runBlock();
        }
        else
        {
            addHostEvent(juce::MidiMessage::controllerEvent(1, 64, s.second != 0 ? 127 : 0), s.position);
        }
        break;
    case Action::midiProgram:
        // A negative bank sends no bank select, leaving the program change to the bank already
        // chosen.
        if (s.second >= 0)
            addHostEvent(juce::MidiMessage::controllerEvent(1, 0, s.second), s.position);
        addHostEvent(juce::MidiMessage::programChange(1, s.value), 0);
        break;
    case Action::hostProgram:
        betweenBlocks([&] { p.setCurrentProgram(s.value); });
        break;
    case Action::panelPreset:
        betweenBlocks([&] { p.loadPreset(s.value); });
        break;
    case Action::panelSoundB:
        betweenBlocks([&] { p.loadPresetB(s.value); });
        break;
    case Action::memory:
        betweenBlocks([&] { p.loadSlot(s.value); });
        break;
    case Action::mono:
        hostParameter("mono");
        break;
    case Action::monoSwitch:
        betweenBlocks([&] { p.toggleMono(); });
        break;
    case Action::arpeggiator:
        hostParameter("arpOn");
        break;
    case Action::layerMode:
        hostParameter("layerMode");
        break;
    case Action::splitNote:
        hostParameter("splitNote");
        break;
    case Action::octaveB:
        hostParameter("bOct");
        break;
    case Action::wait:
        runPending();
        // Waits in whole blocks, rounding up: at 48 kHz with blocks of 512 (10.67 ms), 10 ms takes
        // one block and 11 ms takes two.
        for (double waited = 0.0; waited * 1000.0 < s.value; waited += blockSize / rate)
            runBlock();
        break;
    case Action::mpe:
        betweenBlocks([&] { p.changeExpression([&](ExpressionSettings& x) { x.mpe = s.value != 0; }); });
        break;
    case Action::pressurePerKey:
        betweenBlocks([&] { p.changeExpression([&](ExpressionSettings& x) { x.pressurePerKey = s.value != 0; }); });
        break;
    case Action::mpeZone:
    case Action::bendRange:
    {
        // An RPN as controllers send it: parameter number, then the value's coarse byte.
        const int channel = s.action == Action::mpeZone ? s.second : s.channel;
        addHostEvent(juce::MidiMessage::controllerEvent(channel, 101, 0), s.position);
        // Registered parameter 6 sets up an MPE zone, with the number of member channels as its
        // value; parameter 0 is the pitch bend range in semitones.
        addHostEvent(juce::MidiMessage::controllerEvent(channel, 100, s.action == Action::mpeZone ? 6 : 0), 0);
        addHostEvent(juce::MidiMessage::controllerEvent(channel, 6, juce::jlimit(0, 127, s.value)), 0);
        break;
    }
    case Action::expression:
        switch (s.second)
        {
        case 0:
            addHostEvent(juce::MidiMessage::pitchWheel(s.channel, juce::jlimit(0, 16383, s.value)), s.position);
            break;
        case 1:
            addHostEvent(juce::MidiMessage::channelPressureChange(s.channel, s.value), s.position);
            break;
        case 2:
            addHostEvent(juce::MidiMessage::controllerEvent(s.channel, 74, s.value), s.position);
            break;
        default:
            // Here the value is the key number, and the pressure is fixed at 100.
            addHostEvent(juce::MidiMessage::aftertouchChange(s.channel, s.value, 100), s.position);
            break;
        }
        break;
    }
}

void SequencePlayer::addHostEvent(const juce::MidiMessage& m, int position)
{
    // Positions only move forward within a block, so the buffer keeps the sequence's order.
    cursor = std::min(cursor + position, blockSize - 1);
    pending.addEvent(m, cursor);
    pendingUsed = true;
}

void SequencePlayer::queuePanelEvent(const juce::MidiMessage& m)
{
    // The panel's messages arrive at the start of the next block, before the host's: a block of
    // their own keeps them in the sequence's order.
    runPending();
    p.block.uiCollector.addMessageToQueue(m);
    // Called directly because the event sits in the collector, not in `pending`, so `runPending`
    // would see nothing to do.
    runBlock();
}

void SequencePlayer::runPending()
{
    // With nothing queued no block is rendered, so calls made between blocks take no playing time
    // of their own.
    if (pendingUsed)
        runBlock();
}

void SequencePlayer::runBlock()
{
    out.clear();
    p.processBlock(out, pending);
    // Cleared after the call, so that no event is played twice and nothing the processor left in
    // the buffer comes back as input.
    pending.clear();
    cursor = 0;
    pendingUsed = false;

    for (int i = 0; i < blockSize; ++i)
    {
        const float loudest = std::max(std::abs(out.getSample(0, i)), std::abs(out.getSample(1, i)));
        quietRun = loudest < kSilence ? quietRun + 1 : 0; // a NaN is not quiet either
    }

    sinceTimer += blockSize;
    // Timer time is counted in rendered samples, not real time, so it does not depend on how fast
    // the test runs. At 48 kHz the threshold is about 1584 samples, which blocks of 512 reach at
    // the fourth; the excess is dropped.
    if (sinceTimer >= (int) (rate * 0.033))
    {
        sinceTimer = 0;
        p.timerCallback();
    }
}

std::string SequencePlayer::stuckNow() const
{
    std::ostringstream what;
    const auto check = [&what](const Engine& e, const char* name)
    {
        if (const int n = countVoices(e, true); n > 0)
            what << name << " has " << n << " voice(s) sounding; ";
        if (! e.heldKeys.empty())
            what << name << " holds " << e.heldKeys.size() << " key(s) down; ";
        if (! e.sustainedKeys.empty())
            what << name << " sustains " << e.sustainedKeys.size() << " key(s); ";
        if (e.sustainDown)
            what << name << " has the pedal down; ";
    };
    // Both engines are checked whatever the layer mode, so a key left behind in sound B is found
    // even when layering is off.
    check(p.block.engineA, "engine A");
    check(p.block.engineB, "engine B");
    if (p.block.arp.isSustainDown())
        what << "the arpeggiator has the pedal down; ";
    return what.str();
}

Verdict SequencePlayer::renderTail()
{
    Verdict verdict;
    const int quietNeeded = (int) std::ceil(rate * kQuietSeconds);
    double voicesEndedAt = -1.0;
    const auto fail = [&verdict](std::string why)
    {
        verdict.silent = false;
        verdict.why = std::move(why);
        return verdict;
    };

    for (;;)
    {
        const auto& a = p.block.engineA;
        const auto& b = p.block.engineB;
        // Must be read before the block is rendered; `a` and `b` are references, so every count
        // after it sees the new state.
        const double bAgeBefore = totalAge(b);
        runBlock();
        verdict.tailSeconds += blockSize / rate;

        if (countVoices(a, true) + countVoices(b, true) > 0)
            return fail("a note started again " + std::to_string(verdict.tailSeconds) + " s after every key was up");

        // Voices that did not age were not rendered: sound B stopped with them, and they would
        // sound again when layering comes back.
        const int active = countVoices(a, false) + countVoices(b, false);
        if (countVoices(b, false) > 0 && totalAge(b) == bAgeBefore)
            return fail("sound B stopped rendering with " + std::to_string(countVoices(b, false)) +
                        " voice(s) still releasing");

        if (active > 0)
        {
            // While any voice is active only this limit applies; quiet output does not end the
            // tail yet.
            if (verdict.tailSeconds > kLongestReleaseSeconds)
                return fail(std::to_string(active) + " voice(s) still active " + std::to_string(verdict.tailSeconds) +
                            " s after every key was up");
            continue;
        }
        if (voicesEndedAt < 0.0)
            voicesEndedAt = verdict.tailSeconds;
        // The quiet run may have begun before the last voice ended, so a tail that was already
        // silent can pass at once.
        if (quietRun >= quietNeeded)
            return verdict;
        // Counted from the end of the last voice, not from the last key, so a long release does
        // not use up the time allowed for the effects.
        if (verdict.tailSeconds - voicesEndedAt > kEffectsTailSeconds)
            return fail("the output is still above -100 dBFS " + std::to_string(verdict.tailSeconds) +
                        " s after every key was up");
    }
}
} // namespace tarvex::test
