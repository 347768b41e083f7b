#include "sound/Arpeggiator.h"

#include "sound/MidiNumbers.h"
#include "sound/Tempo.h"

#include <algorithm>
#include <cmath>

namespace tarvex
{
namespace
{
double beatsPerStep(const Knobs& k)
{
    return Arpeggiator::kRates[(std::size_t) std::clamp(std::lroundf(k.arpRate), 0L, 5L)];
}

// Our own notes go out on channel 1 (status as given); a note-off carries velocity 0.
void addNote(juce::MidiBuffer& out, std::uint8_t status, int note, int velocity, int s)
{
    const std::uint8_t bytes[3]{status, (std::uint8_t) note, (std::uint8_t) velocity};
    out.addEvent(bytes, 3, s);
}

void addSustainPedal(juce::MidiBuffer& out, bool down)
{
    const std::uint8_t bytes[3]{midi::kController, (std::uint8_t) midi::kSustainPedal,
                                (std::uint8_t)(down ? midi::kMaxValue : 0)};
    out.addEvent(bytes, 3, 0);
}

int velocityByte(float velocity)
{
    return std::clamp((int) std::lround(velocity * 127.0f), 0, 127);
}

void removeKey(std::vector<Arpeggiator::Note>& keys, int note)
{
    std::erase_if(keys, [note](const Arpeggiator::Note& key) { return key.note == note; });
}

bool holdsKey(const std::vector<Arpeggiator::Note>& keys, int note)
{
    return std::any_of(keys.begin(), keys.end(), [note](const Arpeggiator::Note& key) { return key.note == note; });
}
} // namespace

void Arpeggiator::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    notes.reserve(kListCapacity);
    physical.reserve(kListCapacity);
    sorted.reserve(kListCapacity);
    pattern.reserve(kPatternCapacity);
    notes.clear();
    physical.clear();
    sorted.clear();
    pattern.clear();
    sustain = false;
    wasOn = false;
    pending = false;
    startDelay = 0;
    playingNote = -1;
    gateLeft = -1;
    stepCount = 0;
    lastStep = -1;
    freeBeats = 0.0;
    arrivalCounter = 0;
}

void Arpeggiator::trackPhysical(const juce::MidiMessage& m)
{
    if (m.isNoteOn())
    {
        // A key is its note on its channel (with MPE a pitch may be held on two channels); any
        // note-off of the note lets go of it, as a keyboard on which the channel does not count.
        std::erase_if(physical,
                      [&m](const Note& key) { return key.note == m.getNoteNumber() && key.channel == m.getChannel(); });
        if (physical.size() < kMaxKeys)
            physical.push_back({m.getNoteNumber(), m.getVelocity() / 127.0f, 0, m.getChannel()});
    }
    else if (m.isNoteOff())
    {
        removeKey(physical, m.getNoteNumber());
    }
    else if (m.isController())
    {
        const int controller = m.getControllerNumber();
        if (controller == midi::kAllNotesOff || controller == midi::kAllSoundOff)
            physical.clear();
        else if (controller == midi::kSustainPedal)
            sustain = m.getControllerValue() >= midi::kPedalDown;
    }
}

void Arpeggiator::process(const juce::MidiBuffer& in, juce::MidiBuffer& out, const Knobs& k, int numSamples)
{
    out.clear();
    const double bps = tempo::beatsPerSecond(k.bpm);
    const double samplesPerStep = beatsPerStep(k) / bps * sampleRate;
    const bool on = k.arpOn > 0.5f;

    if (on && ! wasOn)
    {
        // While on, the pedal is ours and never reaches the engine. Lift the engine's pedal first, or the
        // notes it sustains, and every arpeggiated note after them, would ring until the arpeggiator is
        // switched off again.
        if (sustain)
            addSustainPedal(out, false);
        // The held keys were sounding directly: stop them and arpeggiate them from the first sample.
        for (const auto& key : physical)
            addNote(out, (std::uint8_t)(midi::kNoteOff | (key.channel - 1)), key.note, 0, 0);
        // A pitch held on two channels is one key of the arpeggio.
        notes.clear();
        for (const auto& key : physical)
            if (! holdsKey(notes, key.note))
                notes.push_back(key);
        stepCount = 0;
        lastStep = -1;
        freeBeats = 0.0;
        if (! notes.empty())
        {
            pending = true;
            startDelay = 0;
        }
    }
    else if (! on && wasOn)
    {
        // Hand the held keys back to the engine so that they go on sounding.
        releasePlayingNote(out, 0);
        for (const auto& key : physical)
            addNote(out, (std::uint8_t)(midi::kNoteOn | (key.channel - 1)), key.note, velocityByte(key.velocity), 0);
        // Give the pedal back to the engine if the foot is still on it.
        if (sustain)
            addSustainPedal(out, true);
        notes.clear();
    }
    wasOn = on;

    // Events a host placed past the block's end are taken at its last sample rather than lost,
    // so that a late note-off can never leave a note hanging.
    if (! on && numSamples > 0)
        for (const auto metadata : in)
        {
            const auto m = metadata.getMessage();
            trackPhysical(m);
            out.addEvent(m, std::clamp(metadata.samplePosition, 0, numSamples - 1));
        }

    auto event = in.cbegin();
    const auto end = in.cend();
    for (int s = 0; on && s < numSamples; ++s)
    {
        const bool lastSample = s == numSamples - 1;
        for (; event != end && ((*event).samplePosition <= s || lastSample); ++event)
        {
            const auto m = (*event).getMessage();
            trackPhysical(m);
            handleWhileOn(m, out, s);
        }
        fire(out, s, k, samplesPerStep);
    }

    if (! k.playing)
        freeBeats += bps * numSamples / sampleRate;
}

void Arpeggiator::handleWhileOn(const juce::MidiMessage& m, juce::MidiBuffer& out, int s)
{
    if (m.isNoteOn())
    {
        // A re-pressed key moves to the end of the playing order.
        const bool poolWasEmpty = notes.empty();
        removeKey(notes, m.getNoteNumber());
        if (notes.size() < kMaxKeys)
            notes.push_back({m.getNoteNumber(), m.getVelocity() / 127.0f, ++arrivalCounter});
        if (poolWasEmpty)
        {
            // A new phrase: wait 12 ms so that a chord played slightly unevenly starts as one.
            pending = true;
            startDelay = (int) (sampleRate * 0.012);
            stepCount = 0;
        }
        return;
    }
    if (m.isNoteOff())
    {
        if (! sustain)
            removeKey(notes, m.getNoteNumber());
        return;
    }
    if (m.isController())
    {
        const int controller = m.getControllerNumber();
        if (controller == midi::kSustainPedal)
        {
            sustain = m.getControllerValue() >= midi::kPedalDown;
            // Keys released while the pedal was down stop being arpeggiated when it comes up.
            if (! sustain)
                std::erase_if(notes, [this](const Note& key) { return ! holdsKey(physical, key.note); });
            return;
        }
        if (controller == midi::kAllNotesOff || controller == midi::kAllSoundOff)
        {
            notes.clear();
            physical.clear();
            releasePlayingNote(out, s);
        }
    }
    out.addEvent(m, s);
}

void Arpeggiator::fire(juce::MidiBuffer& out, int s, const Knobs& k, double samplesPerStep)
{
    const double bps = tempo::beatsPerSecond(k.bpm);

    if (pending && startDelay > 0)
        --startDelay;

    if (playingNote >= 0 && gateLeft >= 0 && gateLeft-- == 0)
    {
        addNote(out, midi::kNoteOff, playingNote, 0, s);
        playingNote = -1;
    }

    // Without the host's transport the grid starts exactly at a phrase's first step.
    if (pending && startDelay < 1 && ! k.playing)
    {
        freeBeats = -s * bps / sampleRate;
        lastStep = -1;
    }

    const double pos = (s * bps / sampleRate + (k.playing ? k.ppq : freeBeats)) / beatsPerStep(k);
    const auto step = (std::int64_t) std::floor(pos + 1e-9);
    const auto prev = lastStep;
    lastStep = step;

    if (notes.empty())
    {
        // The phrase is over: release the sounding note at once.
        releasePlayingNote(out, s);
        pending = false;
        return;
    }

    if (pending)
    {
        if (startDelay >= 1)
            return;
        // A phrase that starts in the last 30 % of a host grid step waits for the next boundary.
        if (k.playing && step == prev && pos - (double) step > 0.7)
        {
            pending = false;
            return;
        }
        playStep(out, s, k, samplesPerStep);
    }
    else if (step != prev)
    {
        playStep(out, s, k, samplesPerStep);
    }
}

void Arpeggiator::playStep(juce::MidiBuffer& out, int s, const Knobs& k, double samplesPerStep)
{
    pending = false;
    const long mode = std::clamp(std::lroundf(k.arpMode), (long) kArpUp, (long) kArpOrder);
    const long octaves = std::clamp(std::lroundf(k.arpOct), 1L, 4L);

    // Sorted in place: std::sort never allocates (std::stable_sort may). The pool holds each note once, so
    // sorting by note is unambiguous; keys taken over when switching on all carry arrival 0, and among
    // them the lower note comes first.
    sorted = notes;
    if (mode != kArpOrder)
    {
        std::sort(sorted.begin(), sorted.end(), [](const Note& a, const Note& b) { return a.note < b.note; });
    }
    else
    {
        std::sort(sorted.begin(), sorted.end(),
                  [](const Note& a, const Note& b)
                  { return a.order != b.order ? a.order < b.order : a.note < b.note; });
    }

    // Transposed notes above 127 are left out.
    pattern.clear();
    for (long octave = 0; octave < octaves; ++octave)
        for (const auto& key : sorted)
            if (key.note + 12 * octave <= 127 && pattern.size() < kPatternCapacity)
                pattern.push_back({key.note + 12 * (int) octave, key.velocity, key.order});

    if (pattern.empty())
        return;

    if (mode == kArpDown)
    {
        std::reverse(pattern.begin(), pattern.end());
    }
    else if (mode == kArpUpDown && pattern.size() >= 3)
    {
        // Up, then down without repeating the top and bottom notes.
        for (std::size_t i = pattern.size() - 2; i >= 1 && pattern.size() < kPatternCapacity; --i)
        {
            const Note copy = pattern[i];
            pattern.push_back(copy);
        }
    }

    const auto size = pattern.size();
    const auto index = mode == kArpRandom ? (std::size_t) random.nextInt((int) size) : (std::size_t)(stepCount % size);
    ++stepCount;
    const Note chosen = pattern[index];

    releasePlayingNote(out, s);
    // A very soft key still plays audibly: velocities below 0.05 play at 6.35 / 127.
    const float velocity = chosen.velocity < 0.05f ? 6.35f / 127.0f : std::min(chosen.velocity, 1.0f);
    addNote(out, midi::kNoteOn, chosen.note, velocityByte(velocity), s);
    playingNote = chosen.note;

    const double gate = std::clamp((double) k.arpGate, 0.05, 1.0);
    gateLeft = gate >= 0.999 ? -1 : std::max<std::int64_t>(1, (std::int64_t)(gate * samplesPerStep));
}

void Arpeggiator::releasePlayingNote(juce::MidiBuffer& out, int s)
{
    if (playingNote >= 0)
        addNote(out, midi::kNoteOff, playingNote, 0, s);
    playingNote = -1;
    gateLeft = -1;
}
} // namespace tarvex
