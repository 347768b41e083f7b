/*
 * Turns a stream of random choices into a song of keys, pedal, sound changes and MPE messages, and
 * prints such a song as text for a failing test to show. Presets are first sorted into pools by
 * what they switch on, so that the maker can favour the ones that disturb held notes. While it
 * draws steps, the maker keeps its own account of keys and pedal, and it closes the song with
 * whatever releases are still owed. Choices are taken strictly in order, so the same stream gives
 * the same song, and a draw added or moved shifts the ones after it.
 */
#include "NoteSequence.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <sstream>

namespace tarvex::test
{
namespace
{
// How often each action comes, in parts of the total; keys and time dominate, as when playing.
struct Weighted
{
    Action action;
    int weight;
};
// The weights add up to 111, so a press comes in 24 of 111 draws. pickAction sums them itself, so
// a weight can change without touching anything else. An action missing from this table is never
// drawn.
constexpr std::array<Weighted, 20> kWeights{{
    {Action::press, 24},         {Action::release, 18},    {Action::wait, 14},       {Action::pedal, 6},
    {Action::midiProgram, 6},    {Action::hostProgram, 3}, {Action::panelPreset, 2}, {Action::panelSoundB, 2},
    {Action::memory, 3},         {Action::mono, 4},        {Action::monoSwitch, 1},  {Action::arpeggiator, 4},
    {Action::layerMode, 4},      {Action::splitNote, 2},   {Action::octaveB, 2},     {Action::mpe, 3},
    {Action::pressurePerKey, 1}, {Action::mpeZone, 3},     {Action::bendRange, 1},   {Action::expression, 8},
}};

Action pickAction(Choices& choices)
{
    int total = 0;
    for (const auto& w : kWeights)
        total += w.weight;
    // Walks the table, taking each weight off the draw until it falls inside one. A draw of 45
    // passes press (45 − 24 = 21) and release (21 − 18 = 3), and 3 is below 14, so it is a wait.
    int at = choices.pick(total);
    for (const auto& w : kWeights)
    {
        if (at < w.weight)
            return w.action;
        at -= w.weight;
    }
    // A draw from 0 to total − 1 returns inside the loop, since the weights add up to total.
    return Action::wait;
}

/** A preset, most often one that changes mono play, layering or the arpeggiator. */
int pickPreset(Choices& choices, const PresetPools& pools)
{
    const std::vector<int>* pool = nullptr;
    switch (choices.pick(4))
    {
    case 0:
        pool = &pools.mono;
        break;
    case 1:
        pool = &pools.combo;
        break;
    case 2:
        pool = &pools.arpeggio;
        break;
    default:
        break; // any preset
    }
    // An empty pool falls back to the whole library, so a library without, say, combos still gives
    // a preset. The max keeps the range at one or more when the library itself is empty; the index
    // is then 0.
    if (pool == nullptr || pool->empty())
        return choices.pick(std::max(1, pools.count));
    return (*pool)[(size_t) choices.pick((int) pool->size())];
}

/** Keys around the middle of the keyboard, so that chords, struck-again keys and the split point
    meet; now and then the ends, where sound B's octave shift clamps. */
int pickNote(Choices& choices)
{
    // One note in 16 lies at an end, 0 to 11 or 116 to 127 with equal odds; the rest lie within 48
    // to 72, the same range the split point is drawn from.
    if (choices.pick(16) == 0)
        return choices.pick(2) == 0 ? choices.pick(12) : 116 + choices.pick(12);
    return 48 + choices.pick(25);
}

// Without a default case, a compiler that checks enum switches can point out an action added but
// not named here; such a value prints as "?".
const char* nameOf(Action a)
{
    switch (a)
    {
    case Action::press:
        return "press";
    case Action::release:
        return "release";
    case Action::pedal:
        return "pedal";
    case Action::midiProgram:
        return "MIDI program";
    case Action::hostProgram:
        return "host program";
    case Action::panelPreset:
        return "panel preset";
    case Action::panelSoundB:
        return "panel sound B";
    case Action::memory:
        return "memory";
    case Action::mono:
        return "mono";
    case Action::monoSwitch:
        return "mono switch";
    case Action::arpeggiator:
        return "arpeggiator";
    case Action::layerMode:
        return "layer mode";
    case Action::splitNote:
        return "split note";
    case Action::octaveB:
        return "B octave";
    case Action::wait:
        return "wait";
    case Action::mpe:
        return "MPE";
    case Action::pressurePerKey:
        return "pressure per key";
    case Action::mpeZone:
        return "MPE zone";
    case Action::bendRange:
        return "bend range";
    case Action::expression:
        return "expression";
    }
    return "?";
}
} // namespace

// The pools hold indices into library.presets, so they fit only the library they were made from. A
// preset may stand in several pools or in none.
PresetPools PresetPools::of(const Library& library)
{
    PresetPools pools;
    pools.count = (int) library.presets.size();
    for (int i = 0; i < pools.count; ++i)
    {
        // Judged on the preset merged with library.def, not on its own data alone.
        const juce::var merged = mergePreset(library.def, library.presets[(size_t) i].data);
        if ((bool) merged["mono"])
            pools.mono.push_back(i);
        if (merged["combo"].isObject())
            pools.combo.push_back(i);
        // A property that is absent reads as an empty var, which converts to 0, so a preset
        // without an arpeggiator section stays out of the pool.
        if ((double) merged["arp"]["on"] > 0.5)
            pools.arpeggio.push_back(i);
    }
    return pools;
}

// Draws at most maxSteps steps, fewer if the choices run out; the closing releases come on top of
// that number.
NoteSequence makeNoteSequence(Choices& choices, const PresetPools& pools, int maxSteps)
{
    static constexpr std::array<int, 5> kBlockSizes{32, 64, 100, 128, 256};
    NoteSequence sequence;
    sequence.blockSize = kBlockSizes[(size_t) choices.pick((int) kBlockSizes.size())];
    sequence.startPreset = pickPreset(choices, pools);
    // Starts at 1 or 2, never 0; mode 0 comes only from a layerMode step or from a caller that
    // overwrites this field, as the seeded test does with its own mode.
    sequence.startLayerMode = 1 + choices.pick(2);
    sequence.seed = 1 + choices.pick(1000);

    // Counts, not flags, because a note can be struck again on its channel before it is released:
    // two presses of 60 on channel 1 need two releases, and the entry goes with the second.
    std::map<std::pair<int, int>, int> down; // (note, channel) → note-ons not yet released
    bool pedalDown = false;
    // mpeOn follows the switch and spreads the channels drawn. mpeTouched is set by the first MPE,
    // zone or bend range step and stays set, even when MPE goes off again, because releases must
    // then match the channel of their press.
    bool mpeOn = false, mpeTouched = false;
    int waitLeft = kMaxWaitMs; // keeps a sequence within seconds to render, however it is drawn
    // Three times in four the event sits at sample 0, otherwise at 0 to 63.
    const auto soon = [&choices] { return choices.pick(4) == 0 ? choices.pick(64) : 0; };
    // Mostly channel 1, now and then any; with MPE on, any channel as often as not, as a controller
    // spreads its notes over the member channels.
    const auto channel = [&] { return 1 + (choices.pick(mpeOn ? 2 : 4) == 0 ? choices.pick(16) : 0); };

    const int count = 1 + choices.pick(std::max(1, maxSteps));
    for (int i = 0; i < count && choices.more(); ++i)
    {
        Step step;
        step.action = pickAction(choices);
        // With no key down there is nothing to release. Turning the step into a press also keeps
        // the draw from down below from running on an empty map.
        if (step.action == Action::release && down.empty())
            step.action = Action::press;

        switch (step.action)
        {
        case Action::press:
            step.value = pickNote(choices);
            step.second = 1 + choices.pick(127);
            step.channel = channel();
            step.fromPanel = choices.pick(6) == 0;
            step.position = soon();
            ++down[{step.value, step.channel}];
            break;
        case Action::release:
        {
            auto key = down.begin();
            // Picks evenly among the held note and channel pairs; a pair pressed three times is no
            // likelier than one pressed once.
            std::advance(key, choices.pick((int) down.size()));
            step.value = key->first.first;
            // Before any MPE step the release may go out on another channel than its press; the
            // count still comes off the pair that was pressed.
            step.channel = mpeTouched ? key->first.second : channel();
            // Erasing invalidates key, so its note and channel are read before this.
            if (--key->second == 0)
                down.erase(key);
            step.fromPanel = choices.pick(6) == 0;
            step.asNoteOn = choices.pick(3) == 0;
            step.position = soon();
            break;
        }
        case Action::pedal:
            // Toggling makes down and up alternate, and leaves pedalDown telling whether the end
            // owes a lift.
            pedalDown = ! pedalDown;
            step.second = pedalDown ? 1 : 0;
            step.fromPanel = choices.pick(4) == 0;
            step.position = soon();
            break;
        case Action::midiProgram:
        {
            // Bank × 128 + program: the library's 160 presets span banks 0 and 1.
            const int preset = pickPreset(choices, pools);
            // A preset from 128 up needs its bank: 130 becomes bank 1, program 2. One below 128
            // carries bank 0 half the time and −1 in place of a bank otherwise.
            step.second = preset >= 128 || choices.pick(2) == 0 ? preset / 128 : -1;
            step.value = preset % 128;
            step.position = soon();
            break;
        }
        case Action::hostProgram:
        case Action::panelPreset:
        case Action::panelSoundB:
            step.value = pickPreset(choices, pools);
            break;
        case Action::memory:
            step.value = choices.pick(kSequenceMemories);
            break;
        case Action::mono:
        case Action::arpeggiator:
            step.value = choices.pick(2);
            break;
        case Action::monoSwitch:
            break;
        case Action::layerMode:
            step.value = choices.pick(3);
            break;
        case Action::splitNote:
            step.value = 48 + choices.pick(25);
            break;
        case Action::octaveB:
            // Gives −2 to 2.
            step.value = choices.pick(5) - 2;
            break;
        case Action::mpe:
            mpeOn = choices.pick(3) != 0;
            mpeTouched = true;
            step.value = mpeOn ? 1 : 0;
            break;
        case Action::pressurePerKey:
            step.value = choices.pick(2);
            break;
        case Action::mpeZone:
            mpeTouched = true;
            step.second = choices.pick(2) == 0 ? 1 : 16;
            // Draws 0 to 16 member channels; 0 ends the zone.
            step.value = choices.pick(17); // 16 is no configuration
            step.position = soon();
            break;
        case Action::bendRange:
            mpeTouched = true;
            step.channel = 1 + choices.pick(16);
            // Three times in four the usual 48 semitones, otherwise anything from 0 to 127.
            step.value = choices.pick(4) == 0 ? choices.pick(128) : 48;
            step.position = soon();
            break;
        case Action::expression:
            step.second = choices.pick(4);
            step.channel = channel();
            // The kind in second decides the range: 14 bits for a bend (0), a note for key
            // pressure (3), 7 bits for channel pressure and timbre.
            step.value = step.second == 3 ? pickNote(choices) : choices.pick(step.second == 0 ? 16384 : 128);
            step.position = soon();
            break;
        case Action::wait:
            // Mostly moments; now and then long enough for a tail, or sound B's six seconds, to end.
            if (choices.pick(16) == 0)
                step.value = 1000 + choices.pick(7001);
            else if (choices.pick(4) == 0)
                step.value = 1 + choices.pick(500);
            else
                step.value = 1 + choices.pick(30);
            // Cuts the wait to what is left of the budget, so waitLeft never drops below zero;
            // once it is spent, later waits last 0 ms but still count as steps.
            step.value = std::min(step.value, waitLeft);
            waitLeft -= step.value;
            break;
        }
        sequence.steps.push_back(step);
    }

    // The end of the song: every key comes up, then the foot.
    for (const auto& [key, presses] : down)
        for (int i = 0; i < presses; ++i)
        {
            // Makes no draws, so the ending is complete even when the choices have run out. Each
            // release uses the channel of its press, once for every press still counted.
            Step step;
            step.action = Action::release;
            step.value = key.first;
            step.channel = key.second;
            sequence.steps.push_back(step);
        }
    // Comes after the releases, so notes held only by the pedal are let go last.
    if (pedalDown)
    {
        Step step;
        step.action = Action::pedal;
        step.second = 0;
        sequence.steps.push_back(step);
    }
    return sequence;
}

// Writes one line per step after a heading with the starting state. The fields mean different
// things from action to action, so a change to what makeNoteSequence stores in value or second
// needs the same change here.
std::string NoteSequence::describe() const
{
    std::ostringstream out;
    out << "blocks of " << blockSize << ", sound A preset " << startPreset << ", layer mode " << startLayerMode
        << ", seed " << seed << "\n";
    for (const auto& s : steps)
    {
        out << "  " << nameOf(s.action);
        switch (s.action)
        {
        case Action::press:
            out << " " << s.value << " velocity " << s.second << " channel " << s.channel;
            break;
        case Action::release:
            out << " " << s.value << " channel " << s.channel << (s.asNoteOn ? " (note-on 0)" : "");
            break;
        case Action::pedal:
            out << (s.second != 0 ? " down" : " up");
            break;
        case Action::midiProgram:
            out << " bank " << s.second << " program " << s.value;
            break;
        case Action::monoSwitch:
            break;
        case Action::hostProgram:
        case Action::panelPreset:
        case Action::panelSoundB:
        case Action::memory:
        case Action::mono:
        case Action::arpeggiator:
        case Action::layerMode:
        case Action::splitNote:
        case Action::octaveB:
            out << " " << s.value;
            break;
        case Action::wait:
            out << " " << s.value << " ms";
            break;
        case Action::mpe:
        case Action::pressurePerKey:
            out << (s.value != 0 ? " on" : " off");
            break;
        case Action::mpeZone:
            out << " " << s.value << " channels on manager " << s.second;
            break;
        case Action::bendRange:
            out << " " << s.value << " semitones on channel " << s.channel;
            break;
        case Action::expression:
            out << (s.second == 0   ? " bend "
                    : s.second == 1 ? " pressure "
                    : s.second == 2 ? " timbre "
                                    : " key ")
                << s.value << " channel " << s.channel;
            break;
        }
        // Panel origin and sample offset are added only when set, so a plain step stays short.
        if (s.fromPanel)
            out << " (panel)";
        if (s.position > 0)
            out << " +" << s.position << " samples";
        out << "\n";
    }
    return out.str();
}
} // namespace tarvex::test
