#include "Transitions.h"

#include "ProcessorRender.h"

#include "BinaryData.h"
#include "plugin/PluginProcessor.h"
#include "sound/FactorySounds.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace tarvex::report
{
namespace
{
constexpr juce::int64 kPairSeed = 20240; // the drawn pairs: change it and every figure changes
constexpr int kBankRounds = 4, kMonoPairs = 10, kReversed = 20;
constexpr double kTimerSeconds = 0.033;   // the processor's timer on the message thread
constexpr double kCheckAfterNote = 0.020; // the voices are looked at this long after the new note
constexpr int kEngines = 2;
constexpr int kBassNote = 36;           // C2: two octaves under the C4 a split combo's sound A plays
constexpr double kSameVoicesDb = -60.0; // a residual this low: the same voices, to a thousandth

/** Changes that once clicked or left notes sounding: poly to mono (A1 to C1), and the four
    loudest clicks of the sound change before held notes kept their sound. */
constexpr const char* kNamedPairs[][2] = {{"A1", "C1"}, {"O7", "G5"}, {"H6", "O6"}, {"S3", "K1"}, {"S7", "F5"}};

const FactorySounds& factory()
{
    // Held for the process's life: every processor the report creates plays these same patches,
    // so a voice's patch can be compared with a preset's by address.
    static const auto sounds = FactorySounds::shared(BinaryData::presets_json, BinaryData::presets_jsonSize);
    return *sounds;
}

bool arpeggiates(const FactorySound& sound)
{
    const auto& knobs = knobDefs();
    for (size_t j = 0; j < knobs.size(); ++j)
        if (juce::String(knobs[j].id) == "arpOn")
            return sound.hostKnobValues[j] > 0.5f;
    return false;
}

bool isSplit(const FactorySound& sound)
{
    return sound.isCombo && juce::roundToInt(sound.combo.layerMode) == 2;
}

juce::String kindsOf(const FactorySound& s)
{
    juce::StringArray kinds;
    if (s.mono)
        kinds.add("mono");
    if (arpeggiates(s))
        kinds.add("arp");
    if (s.isCombo)
        kinds.add(isSplit(s) ? "split" : "layer");
    return kinds.isEmpty() ? juce::String("poly") : kinds.joinIntoString("+");
}

int samplesOf(double seconds, double sampleRate)
{
    return (int) std::lround(seconds * sampleRate);
}

/** The span every measurement reads: from a little before the change to a little after the release. */
std::pair<int, int> measuredSpan(const TransitionTiming& t)
{
    return {t.change - samplesOf(0.1, t.sampleRate), t.release + samplesOf(0.1, t.sampleRate)};
}

/** The keys and, when `to` names a preset, the program change of one performance. */
std::vector<TimedMessage> performance(const std::vector<int>& chord, const TransitionTiming& t, int to, bool newNote)
{
    std::vector<TimedMessage> events;
    for (int note : chord)
    {
        events.push_back({0, juce::MidiMessage::noteOn(1, note, (juce::uint8) 100)});
        events.push_back({t.release, juce::MidiMessage::noteOff(1, note)});
    }
    if (to >= 0)
    {
        // Bank × 128 + program.
        events.push_back({t.change, juce::MidiMessage::controllerEvent(1, 0, to / 128)});
        events.push_back({t.change, juce::MidiMessage::programChange(1, to % 128)});
    }
    if (newNote)
    {
        events.push_back({t.newNote, juce::MidiMessage::noteOn(1, kNewNote, (juce::uint8) 100)});
        events.push_back({t.release, juce::MidiMessage::noteOff(1, kNewNote)});
    }
    return events;
}

/** Part of a recording: samples [offset, offset + length). */
struct Slice
{
    juce::AudioBuffer<float> audio;
    int offset = 0;
};

Slice sliceOf(const juce::AudioBuffer<float>& audio, int from, int to)
{
    Slice s;
    s.offset = std::max(0, from);
    s.audio.setSize(audio.getNumChannels(), std::max(0, std::min(to, audio.getNumSamples()) - s.offset));
    for (int c = 0; c < audio.getNumChannels(); ++c)
        s.audio.copyFrom(c, 0, audio, c, s.offset, s.audio.getNumSamples());
    return s;
}

/** What one rendered performance gave. */
struct Capture
{
    Slice heard;              // the output over the measured span
    std::array<Slice, 2> dry; // each engine's voices over the same span, before the effects
    Tail tail;                // the recording's end (its unchanged level left to the caller)
    double onsetStepDb = kQuietDb, onsetBurstDb = kQuietDb; // the first 30 ms after the first keys
    int latency = 0;
    std::vector<int> ticks; // samples after which the timer ran
};

/** Renders a performance with the processor's timer ticking every 33 ms between blocks (unless
    timer is false: the message thread never follows) and the voices copied before the effects.
    After a block without MIDI events each engine rendered it in one call, so its voice sum
    (Engine::voiceSumL/R) then holds the whole block; blocks with events hold only their last
    part, and the spans measured on the voices leave them out. */
Capture play(int preset, const std::vector<TimedMessage>& events, int length, const TransitionTiming& t,
             const RenderOptions& render, const BlockObserver& also = {}, bool timer = true)
{
    const auto [from, to] = measuredSpan(t);
    Capture c;
    for (auto& d : c.dry)
    {
        d.offset = from;
        d.audio.setSize(2, to - from);
        d.audio.clear();
    }
    const int interval = samplesOf(kTimerSeconds, t.sampleRate);
    int nextTick = -samplesOf(render.preRollSeconds, render.sampleRate) + interval;
    SoundSettings settings;
    const auto audio = renderPerformance(
        preset, events, length, render, &settings,
        [&](TarvexProcessor& p, int start, int n)
        {
            const tarvex::Engine* engines[kEngines] = {&p.block.engineA, &p.block.engineB};
            for (int e = 0; e < kEngines; ++e)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto& sum = ch == 0 ? engines[e]->voiceSumL : engines[e]->voiceSumR;
                    for (int i = std::max(0, from - start); i < std::min({n, (int) sum.size(), to - start}); ++i)
                        c.dry[(size_t) e].audio.setSample(ch, start + i - from, sum[(size_t) i]);
                }
            if (also)
                also(p, start, n);
            if (start + n >= length)
                for (const auto* engine : engines)
                    for (const auto& v : engine->voices)
                        c.tail.voicesLeft += v.active ? 1 : 0;
            if (timer && start + n >= nextTick)
            {
                p.timerCallback();
                c.ticks.push_back(start + n);
                while (nextTick <= start + n)
                    nextTick += interval;
            }
        });
    c.latency = settings.latencySamples;
    c.heard = sliceOf(audio, from, to);
    auto peakDb = [&](int secondsFromEnd)
    {
        const int second = samplesOf(1.0, t.sampleRate), start = std::max(0, length - secondsFromEnd * second);
        double peak = 0.0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            peak = std::max(peak, (double) audio.getMagnitude(ch, start, std::min(second, length - start)));
        return peak > 0.0 ? std::max(-200.0, 20.0 * std::log10(peak)) : -200.0;
    };
    c.tail.peakDb = peakDb(1);
    c.tail.decayDb = peakDb(2) - c.tail.peakDb;
    std::tie(c.onsetStepDb, c.onsetBurstDb) =
        loudestClick(audio, c.latency, c.latency + samplesOf(0.03, t.sampleRate), t.sampleRate);
    return c;
}

/** The voices of sound A, and of sound B too when asked for. */
juce::AudioBuffer<float> voicesOf(const Capture& c, bool withSoundB)
{
    juce::AudioBuffer<float> v(c.dry[0].audio);
    if (withSoundB)
        for (int ch = 0; ch < v.getNumChannels(); ++ch)
            v.addFrom(ch, 0, c.dry[1].audio, ch, 0, v.getNumSamples());
    return v;
}

/** What a preset plays by itself, without a change: the chord held (as the preset left plays it),
    the new note alone, and both with the whole tail. */
struct Reference
{
    Capture chord, alone;
    double tailPeakDb = -200.0; // the chord and the new note let go
};

/** What one engine should play for a sound. */
struct Expected
{
    const Patch* patch = nullptr; // nullptr: this engine plays no voice of this sound
    std::array<float, kNumKnobs> knobs{};
    bool soundB = false; // sound B: never arpeggiated, its level set per block
};

/** Sound A and, for a combo, sound B of a preset as the engines play them. */
std::array<Expected, kEngines> expectedFor(int preset)
{
    const auto& sounds = factory();
    const auto& s = sounds.sound(preset);
    std::array<Expected, kEngines> e;
    e[0].patch = s.patch.get();
    e[0].knobs = s.hostKnobValues;
    if (s.isCombo && s.combo.soundB >= 0 && s.combo.soundB < sounds.size())
    {
        const auto& b = sounds.sound(s.combo.soundB);
        e[1].patch = b.patch.get();
        e[1].knobs = b.knobValues;
        e[1].soundB = true;
    }
    return e;
}

/** The knobs a voice plays with that differ from its sound's, by id; empty when none does. */
juce::String knobsDiffering(const Knobs& k, const Expected& e)
{
    const auto& defs = knobDefs();
    juce::StringArray differ;
    for (size_t j = 0; j < defs.size() && j < kKnobFields.size(); ++j)
    {
        const juce::String id(defs[j].id);
        // Volume has no preset key; sound B's arpeggiator is always off and its level set per block.
        if (defs[j].path[0] == '\0' || (e.soundB && id == "arpOn"))
            continue;
        const float playing = k.*kKnobFields[j], wanted = e.knobs[j];
        if (std::abs(playing - wanted) > 1.0e-5f * std::max(1.0f, std::abs(wanted)))
            differ.add(id + " " + juce::String(playing, 3) + " for " + juce::String(wanted, 3));
    }
    return differ.joinIntoString(", ");
}

/** Looks at the voices around the change: which were there before it, which came after, and what
    each plays. */
class VoiceWatch
{
public:
    VoiceWatch(const TransitionPair& pair, const TransitionTiming& t, const std::vector<int>& chord, bool arp)
        : timing(t), heldKeys(chord), arpeggiated(arp), before(expectedFor(pair.from)), after(expectedFor(pair.to))
    {
        // Leaving a combo for a single sound ends the layering: sound B's notes are released.
        endsLayering = before[1].patch != nullptr && after[1].patch == nullptr;
    }

    void observe(const TarvexProcessor& p, int start, int n)
    {
        const tarvex::Engine* engines[kEngines] = {&p.block.engineA, &p.block.engineB};
        const int end = start + n;
        if (end <= timing.change)
            for (int e = 0; e < kEngines; ++e)
            {
                stampBefore[(size_t) e] = engines[e]->noteCounter;
                heldBefore[(size_t) e].clear();
                for (const auto& v : engines[e]->voices)
                    if (v.sounding())
                        heldBefore[(size_t) e].push_back(v.note);
            }
        else if (! changeBlockSeen)
        {
            changeBlockSeen = true;
            for (int e = 0; e < kEngines; ++e)
                stampAfter[(size_t) e] = engines[e]->noteCounter;
        }
        if (end >= timing.newNote + samplesOf(kCheckAfterNote, timing.sampleRate) && ! checked)
        {
            checked = true;
            for (int e = 0; e < kEngines; ++e)
                inspect(*engines[e], e, end);
        }
    }

    VoiceCheck result;

private:
    void inspect(const tarvex::Engine& engine, int e, int now)
    {
        static const char* kEngineNames[] = {"A", "B"};
        for (const auto& v : engine.voices)
        {
            if (! v.sounding())
                continue;
            bool old = v.stamp <= stampBefore[(size_t) e];
            if (! old && v.stamp <= stampAfter[(size_t) e])
            {
                // Started inside the block of the change (an arpeggiator's step or hand-over): its
                // age, exact to a fraction of a sample this young, tells on which side.
                old = now - (double) v.age * timing.sampleRate < timing.change - 0.5;
            }
            const Expected& want = old ? before[(size_t) e] : after[(size_t) e];
            (old ? result.oldVoices : result.newVoices) += 1;
            const bool heldKey = std::find(heldKeys.begin(), heldKeys.end(), v.note) != heldKeys.end();
            if (! old && heldKey && ! arpeggiated)
                ++result.restruck;
            juce::String wrong;
            if (want.patch == nullptr)
                wrong = "no voice expected on this engine";
            else if (v.voicePatch != want.patch)
                wrong = "plays another patch";
            else
                wrong = knobsDiffering(engine.knobsOf(v), want);
            if (wrong.isEmpty())
                continue;
            (old ? result.oldWrong : result.newWrong) += 1;
            result.wrong.add(juce::String(kEngineNames[e]) + " note " + juce::String(v.note) + " (" +
                             (old ? "held" : "new") + "): " + wrong);
        }
        if (arpeggiated)
            return; // the arpeggiator hands the held keys to the new sound
        for (int note : heldBefore[(size_t) e])
        {
            const bool stillThere =
                std::any_of(engine.voices.begin(), engine.voices.end(),
                            [&](const tarvex::Voice& v)
                            { return v.sounding() && v.note == note && v.stamp <= stampBefore[(size_t) e]; });
            if (stillThere)
                continue;
            ++result.heldLost;
            const bool byDesign = e == 1 && endsLayering;
            result.heldLostByDesign += byDesign ? 1 : 0;
            result.lost.add(juce::String(kEngineNames[e]) + " " + juce::String(note) +
                            (byDesign ? " (layering ended)" : ""));
        }
    }

    TransitionTiming timing;
    std::vector<int> heldKeys;
    bool arpeggiated = false, endsLayering = false;
    std::array<Expected, kEngines> before, after;
    std::array<uint64_t, kEngines> stampBefore{}, stampAfter{};
    std::array<std::vector<int>, kEngines> heldBefore;
    bool changeBlockSeen = false, checked = false;
};

/** Step and burst of a slice over the 20 ms centred on a sample of the recording. */
std::pair<double, double> clickAt(const Slice& s, int centre, double sampleRate)
{
    const int half = samplesOf(0.010, sampleRate);
    const int start = centre - half - s.offset, end = centre + half - s.offset;
    return {stepDbOf(s.audio, start, end), burstDbOf(s.audio, start, end, sampleRate)};
}

template <typename Work>
void parallelFor(size_t count, int jobs, const Work& work)
{
    std::atomic<size_t> next{0};
    auto run = [&]
    {
        for (size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < std::max(1, jobs); ++j)
        workers.emplace_back(run);
    run();
    for (auto& w : workers)
        w.join();
}

/** One pair at one block size, with the references rendered. */
TransitionTake measureTake(const TransitionPair& pair, const TransitionTiming& t, const RenderOptions& render,
                           const Reference& oldRef, const Reference& newRef, bool arp)
{
    TransitionTake take;
    take.blockSize = render.blockSize;
    const auto chord = heldChord(factory(), pair.from);
    const double sr = t.sampleRate;
    const int spanEnd = measuredSpan(t).second;

    VoiceWatch watch(pair, t, chord, arp);
    const auto whole = play(pair.from, performance(chord, t, pair.to, true), t.length, t, render,
                            [&](TarvexProcessor& p, int start, int n) { watch.observe(p, start, n); });
    // The first tick after the change: the message thread follows, and plays by it from there on.
    const auto tick = std::find_if(whole.ticks.begin(), whole.ticks.end(), [&](int at) { return at > t.change; });
    const int catchUp = tick != whole.ticks.end() ? *tick : -1;
    const auto held = play(pair.from, performance(chord, t, pair.to, false), t.length, t, render);
    const auto alone = play(pair.from, performance({}, t, pair.to, true), spanEnd, t, render);
    take.voices = watch.result;
    take.tail = whole.tail;
    take.tail.unchangedDb = std::max(oldRef.tailPeakDb, newRef.tailPeakDb);
    take.heldTail = held.tail;
    take.heldTail.unchangedDb = std::max(oldRef.chord.tail.peakDb, newRef.chord.tail.peakDb);

    const int lat = whole.latency;
    std::tie(take.stepDb, take.burstDb) = clickAt(whole.heard, t.change + lat, sr);
    std::tie(take.unchangedStepDb, take.unchangedBurstDb) = clickAt(oldRef.chord.heard, t.change + lat, sr);
    std::tie(take.newStepDb, take.newBurstDb) = clickAt(newRef.chord.heard, t.change + lat, sr);
    take.onsetStepDb = newRef.chord.onsetStepDb;
    take.onsetBurstDb = newRef.chord.onsetBurstDb;
    if (catchUp >= 0)
    {
        // What the catch-up adds: the same performance with the message thread never following.
        const auto untimed = play(pair.from, performance(chord, t, pair.to, true), spanEnd, t, render, {}, false);
        take.catchUpMs = (catchUp - t.change) * 1000.0 / sr;
        std::tie(take.catchUpStepDb, take.catchUpBurstDb) = clickAt(whole.heard, catchUp + lat, sr);
        std::tie(take.untimedStepDb, take.untimedBurstDb) = clickAt(untimed.heard, catchUp + lat, sr);
    }

    // Held notes: from when the effects have glided to the new settings (three time constants) to
    // 50 ms before the release; the voices before the effects have no look-ahead delay. Sound B's
    // count where it goes on: a new preset that is no combo ends the layering and releases them.
    const int from = measuredSpan(t).first;
    const int heldStart = t.change + samplesOf(0.15, sr) - from, heldEnd = t.release - samplesOf(0.05, sr) - from;
    const bool soundBHeld = expectedFor(pair.from)[1].patch != nullptr && expectedFor(pair.to)[1].patch != nullptr;
    take.held = matchSound(voicesOf(held, soundBHeld), voicesOf(oldRef.chord, soundBHeld),
                           voicesOf(newRef.chord, soundBHeld), heldStart, heldEnd, sr);
    take.heldHeard = matchSound(held.heard.audio, oldRef.chord.heard.audio, newRef.chord.heard.audio, heldStart + lat,
                                heldEnd + lat, sr);
    // The new note, struck after the same change with nothing held (other notes would bring their
    // own sound in): from 20 ms after its start (past its block) to 100 ms before its release.
    const int noteStart = t.newNote + samplesOf(0.02, sr) - from, noteEnd = t.release - samplesOf(0.1, sr) - from;
    take.fresh = matchSound(voicesOf(alone, true), voicesOf(oldRef.alone, true), voicesOf(newRef.alone, true),
                            noteStart, noteEnd, sr);
    return take;
}
} // namespace

std::vector<TransitionPair> transitionPairs(const FactorySounds& sounds)
{
    const auto& lib = sounds.library();
    std::vector<TransitionPair> pairs;
    auto add = [&](int from, int to)
    {
        const TransitionPair p{from, to};
        if (from >= 0 && to >= 0 && from != to && std::find(pairs.begin(), pairs.end(), p) == pairs.end())
            pairs.push_back(p);
    };
    for (const auto& named : kNamedPairs)
        add(lib.indexOfNumberOrName(named[0]), lib.indexOfNumberOrName(named[1]));

    const int banks = (int) lib.banks.size();
    std::vector<std::vector<int>> inBank((size_t) banks);
    std::vector<int> poly, mono;
    for (int i = 0; i < sounds.size(); ++i)
    {
        const int b = lib.presets[(size_t) i].bank;
        if (b >= 0 && b < banks)
            inBank[(size_t) b].push_back(i);
        (sounds.sound(i).mono ? mono : poly).push_back(i);
    }
    juce::Random random(kPairSeed);
    auto pick = [&](const std::vector<int>& among)
    { return among.empty() ? -1 : among[(size_t) random.nextInt((int) among.size())]; };

    // Each round: every bank left once and chosen once, in a shuffled order.
    std::vector<TransitionPair> drawn;
    for (int round = 0; round < kBankRounds; ++round)
    {
        std::vector<int> targets((size_t) banks);
        for (int b = 0; b < banks; ++b)
            targets[(size_t) b] = b;
        for (int b = banks - 1; b > 0; --b)
            std::swap(targets[(size_t) b], targets[(size_t) random.nextInt(b + 1)]);
        for (int b = 0; b < banks; ++b)
        {
            const auto& target = inBank[(size_t) targets[(size_t) b]];
            const int from = pick(inBank[(size_t) b]);
            int to = pick(target);
            for (int tries = 0; to == from && tries < 8; ++tries)
                to = pick(target);
            drawn.push_back({from, to});
        }
    }
    for (int k = 0; k < kMonoPairs; ++k)
        drawn.push_back({pick(poly), pick(mono)});
    for (const auto& p : drawn)
        add(p.from, p.to);
    for (size_t k = 0; k < drawn.size() && k < (size_t) kReversed * 4; k += 4)
        add(drawn[k].to, drawn[k].from);
    return pairs;
}

std::vector<TransitionPair> parsePairs(const FactorySounds& sounds, const juce::String& text)
{
    const auto& lib = sounds.library();
    std::vector<TransitionPair> pairs;
    for (const auto& item : juce::StringArray::fromTokens(text, ",", "\""))
    {
        const int from = lib.indexOfNumberOrName(item.upToFirstOccurrenceOf(">", false, false).trim());
        const int to = lib.indexOfNumberOrName(item.fromFirstOccurrenceOf(">", false, false).trim());
        if (from < 0 || to < 0 || ! item.contains(">"))
            return {};
        pairs.push_back({from, to});
    }
    return pairs;
}

TransitionTiming transitionTiming(double sampleRate, double tailSeconds)
{
    TransitionTiming t;
    t.sampleRate = sampleRate;
    // 37 samples past 1.5 s: inside a block of 64 as of 512 after the 0.25 s pre-roll, so that the
    // change splits a block.
    t.change = samplesOf(1.5, sampleRate) + 37;
    t.newNote = t.change + samplesOf(0.1, sampleRate);
    t.release = t.change + samplesOf(1.0, sampleRate);
    t.length = t.release + samplesOf(tailSeconds, sampleRate);
    return t;
}

std::vector<int> heldChord(const FactorySounds& sounds, int from)
{
    std::vector<int> chord{60, 64, 67};
    if (from >= 0 && from < sounds.size() && isSplit(sounds.sound(from)))
        chord.insert(chord.begin(), kBassNote);
    return chord;
}

std::vector<TransitionResult> runTransitions(const std::vector<TransitionPair>& pairs, const TransitionOptions& options,
                                             const std::function<void(const TransitionResult&)>& onDone)
{
    const auto& sounds = factory();
    const auto t = transitionTiming(options.sampleRate, options.tailSeconds);
    std::vector<TransitionResult> results(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        auto& r = results[i];
        const auto &from = sounds.sound(pairs[i].from), &to = sounds.sound(pairs[i].to);
        r.pair = pairs[i];
        r.fromName = pnum(r.pair.from) + " " + sounds.library().presets[(size_t) r.pair.from].name;
        r.toName = pnum(r.pair.to) + " " + sounds.library().presets[(size_t) r.pair.to].name;
        r.fromKinds = kindsOf(from);
        r.toKinds = kindsOf(to);
        r.arpeggiated = arpeggiates(from) || arpeggiates(to);
        r.strikesAtChange = arpeggiates(from) != arpeggiates(to);
    }

    std::mutex doneLock;
    for (size_t k = 0; k < options.blockSizes.size(); ++k)
    {
        RenderOptions render;
        render.sampleRate = options.sampleRate;
        render.blockSize = options.blockSizes[k];

        // The references, one block size at a time: each preset with the chord as the preset left
        // plays it (with a split combo's bass or without).
        std::map<std::pair<int, bool>, Reference> references;
        for (const auto& p : pairs)
        {
            const bool bass = heldChord(sounds, p.from).size() > 3;
            references[{p.from, bass}];
            references[{p.to, bass}];
        }
        std::vector<std::pair<const std::pair<int, bool>, Reference>*> todo;
        for (auto& entry : references)
            todo.push_back(&entry);
        const int spanEnd = measuredSpan(t).second;
        parallelFor(todo.size(), options.jobs,
                    [&](size_t i)
                    {
                        const auto [preset, bass] = todo[i]->first;
                        auto& ref = todo[i]->second;
                        auto chord = heldChord(sounds, -1);
                        if (bass)
                            chord.insert(chord.begin(), kBassNote);
                        ref.chord = play(preset, performance(chord, t, -1, false), t.length, t, render);
                        ref.alone = play(preset, performance({}, t, -1, true), spanEnd, t, render);
                        ref.tailPeakDb = play(preset, performance(chord, t, -1, true), t.length, t, render).tail.peakDb;
                    });

        parallelFor(pairs.size(), options.jobs,
                    [&](size_t i)
                    {
                        auto& r = results[i];
                        const bool bass = heldChord(sounds, r.pair.from).size() > 3;
                        auto take = measureTake(r.pair, t, render, references.at({r.pair.from, bass}),
                                                references.at({r.pair.to, bass}), r.arpeggiated);
                        const std::lock_guard<std::mutex> hold(doneLock);
                        r.takes.push_back(std::move(take));
                        if (k + 1 == options.blockSizes.size())
                        {
                            checkTransition(r);
                            if (onDone)
                                onDone(r);
                        }
                    });
    }
    return results;
}

std::pair<double, double> clickAtChange(const TransitionResult& r, const TransitionTake& take)
{
    // Switching an arpeggiator on or off strikes keys at the change: the new preset's own onset is
    // what they may sound like.
    const double stepRef = r.strikesAtChange ? std::max(take.unchangedStepDb, take.onsetStepDb) : take.unchangedStepDb;
    const double burstRef =
        r.strikesAtChange ? std::max(take.unchangedBurstDb, take.onsetBurstDb) : take.unchangedBurstDb;
    return {take.stepDb - stepRef, take.burstDb - burstRef};
}

std::pair<double, double> clickAtCatchUp(const TransitionTake& take)
{
    return {take.catchUpStepDb - take.untimedStepDb, take.catchUpBurstDb - take.untimedBurstDb};
}

bool heldNotesAreOld(const TransitionTake& take)
{
    return take.held.residualDb <= kSameVoicesDb || ! isOtherSound(take.held, SoundMatch::Verdict::old);
}

bool isStuck(const Tail& tail)
{
    const bool ringsOn =
        tail.peakDb > kStuckDb && tail.peakDb > tail.unchangedDb + kClickMarginDb && tail.decayDb < kClickMarginDb;
    return ringsOn || tail.voicesLeft > 0;
}

void checkTransition(TransitionResult& r)
{
    auto signedFixed = [](double v) { return (v >= 0.0 ? "+" : "") + juce::String(v, 1); };
    auto fixed = [](double v) { return juce::String(v, 1); };
    r.problems.clear();
    for (const auto& take : r.takes)
    {
        const juce::String at = " (blocks of " + juce::String(take.blockSize) + ")";
        const juce::String against = r.strikesAtChange ? " dB above the unchanged chord's and the new preset's onset"
                                                       : " dB above the unchanged chord's";
        const auto [step, burst] = clickAtChange(r, take);
        if (step > kClickMarginDb)
            r.problems.add("step " + signedFixed(step) + against + " at the change" + at);
        if (burst > kClickMarginDb)
            r.problems.add("burst above 8 kHz " + signedFixed(burst) + against + " at the change" + at);
        const auto [catchUpStep, catchUpBurst] = clickAtCatchUp(take);
        if (catchUpStep > kClickMarginDb || catchUpBurst > kClickMarginDb)
            r.problems.add("click at the message thread's catch-up " + juce::String(juce::roundToInt(take.catchUpMs)) +
                           " ms after the change: step " + signedFixed(catchUpStep) + " dB, burst " +
                           signedFixed(catchUpBurst) + " dB above the same without the catch-up" + at);

        auto distances = [&](const SoundMatch& m)
        {
            return " (band levels " + fixed(m.toOldDb) + " dB from the old, " + fixed(m.toNewDb) +
                   " dB from the new, which are " + fixed(m.apartDb) + " dB apart)";
        };
        // Keys an arpeggiator hands over are new notes of the new sound: the voice check judges them.
        if (! r.arpeggiated && ! heldNotesAreOld(take))
            r.problems.add(juce::String("held notes' voices sound like ") +
                           (take.held.verdict == SoundMatch::Verdict::fresh ? "the new sound" : "neither sound") +
                           distances(take.held) + at);
        if (isOtherSound(take.fresh, SoundMatch::Verdict::fresh))
            r.problems.add(juce::String("the new note sounds like ") +
                           (take.fresh.verdict == SoundMatch::Verdict::old ? "the old sound" : "neither sound") +
                           distances(take.fresh) + at);

        const auto& v = take.voices;
        if (v.oldWrong > 0 || v.newWrong > 0)
            r.problems.add("voices on the wrong sound: " + v.wrong.joinIntoString("; ") + at);
        if (v.heldLost > v.heldLostByDesign)
            r.problems.add("held notes cut: " + v.lost.joinIntoString(", ") + at);
        if (v.restruck > 0)
            r.problems.add(juce::String(v.restruck) + " held keys struck again with the new sound" + at);
        for (const auto* tail : {&take.tail, &take.heldTail})
            if (isStuck(*tail))
                r.problems.add(juce::String("stuck") + (tail == &take.heldTail ? " without the new note" : "") +
                               ": the tail's last second peaks at " + fixed(tail->peakDb) + " dBFS (" +
                               fixed(tail->decayDb) + " dB under the second before; the presets' own " +
                               fixed(tail->unchangedDb) + "), " + juce::String(tail->voicesLeft) + " voices left" + at);
    }
}
} // namespace tarvex::report
