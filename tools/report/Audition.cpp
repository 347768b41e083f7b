/*
 * Reads a role from a preset's bank and name, then turns that role into a timed score of key
 * presses for a recording. makeAudition picks a timing table and a root note from the role, then
 * lays a held note, a chord and a phrase along one running clock, so each part begins on the
 * sample where the one before it ends. The notes are then sorted by onset and the index lists of
 * the parts rebuilt, since those indices point into the sorted list.
 */
#include "Audition.h"

#include <algorithm>
#include <cmath>

namespace tarvex::report
{
namespace
{
// roleOf settles these three banks before it looks at a name; kBankRoles holds the same roles at
// these indices.
constexpr int kBankArpeggios = 10;
constexpr int kBankEffects = 12;
constexpr int kBankCombos = 19;

// Bank by bank, what most of its presets are; names below override it.
constexpr Role kBankRoles[20] = {
    Role::keys,  Role::keys,  Role::lead, Role::pad,  Role::keys, Role::piano,  Role::bell,
    Role::keys,  Role::keys,  Role::pad,  Role::arp,  Role::pad,  Role::effect, Role::pad,
    Role::piano, Role::organ, Role::keys, Role::lead, Role::bass, Role::combo,
};

// Case-sensitive substring test, not a whole-word one: "Bass" is also found inside a longer word.
bool hasWord(const juce::String& name, std::initializer_list<const char*> words)
{
    for (auto* w : words)
        if (name.contains(w))
            return true;
    return false;
}

// Each part of the audition starts when the previous one's tail has run out.
struct Timing
{
    // All times are in seconds. phraseSteps must not exceed 8: the melody tables have eight
    // entries, and the four chords of kProgression take two steps each.
    double singleHold, singleTail, chordHold, chordTail, phraseStep, phraseTail;
    int phraseSteps;
};

// Adds up to 8 + 5 + 7 = 20 s of recording; kShort comes to 2.5 + 1.5 + 2.5 = 6.5 s.
constexpr Timing kFull{3.0, 5.0, 2.0, 3.0, 0.5, 3.0, 8};
constexpr Timing kShort{1.5, 1.0, 1.0, 0.5, 0.5, 0.5, 4};
// Pads are held for bars, not beats: longer holds and slower chord changes.
constexpr Timing kFullPad{4.0, 6.0, 3.0, 4.0, 0.75, 4.0, 8};
constexpr Timing kShortPad{2.5, 1.0, 2.0, 0.5, 0.5, 0.5, 4};

// Chord changes for sounds that play chords (pads, organs, arpeggios, layered combos): C, Am, F, G.
constexpr int kProgression[4][3] = {{0, 4, 7}, {-3, 0, 4}, {-7, -3, 0}, {-5, -1, 2}};
// Semitones above the part's root, one entry per step; a short audition plays just the first four.
constexpr int kMelody[8] = {0, 2, 4, 7, 9, 7, 4, 0};
constexpr int kBassLine[8] = {0, 12, 7, 10, 0, 3, 5, 7};
constexpr int kSplitMelody[8] = {7, 9, 12, 14, 12, 9, 7, 4};
} // namespace

const char* roleName(Role role)
{
    switch (role)
    {
    case Role::keys:
        return "keys";
    case Role::pad:
        return "pad";
    case Role::bass:
        return "bass";
    case Role::lead:
        return "lead";
    case Role::bell:
        return "bell";
    case Role::piano:
        return "piano";
    case Role::organ:
        return "organ";
    case Role::arp:
        return "arp";
    case Role::combo:
        return "combo";
    case Role::effect:
        return "fx";
    }
    return "keys";
}

// The first match wins, so the order of the tests is part of the rule: fixed banks, exact names,
// words, then the bank's usual role. Outside those fixed banks "Bass | Lead" is a bass, because
// the bass words are tried before the lead words.
Role roleOf(const PresetInfo& preset)
{
    const auto& name = preset.name;
    if (preset.bank == kBankEffects)
        return Role::effect;
    if (preset.bank == kBankArpeggios)
        return Role::arp;
    if (preset.bank == kBankCombos)
        return Role::combo;
    // Names whose words mislead: a genre's supersaw, a clavinet, a tempo-gated pulse and a
    // rhythmic gate on a pad all play like keys.
    for (auto* keysLike : {"Future Bass Saw", "FM Funk Keys", "Retro Pulse 84", "Gated Pad"})
        if (name == keysLike)
            return Role::keys;
    if (hasWord(name, {"Bass", "808", "Acid Line"}))
        return Role::bass;
    if (hasWord(name, {"Organ", "Drawbars"}))
        return Role::organ;
    if (hasWord(name, {"Bell", "Celesta", "Glockenspiel"}))
        return Role::bell;
    if (hasWord(name, {"Lead", "Solo", "Scream", "Portamento"}))
        return Role::lead;
    // Plucked strings have no slow attack, so a "Pizz" name without a later match falls through to
    // its bank's role.
    if (hasWord(name, {"Pad", "Choir", "Swell", "Drone", "Dreamscape"}) ||
        (name.contains("Strings") && ! name.contains("Pizz")))
        return Role::pad;
    // The space in " EP" makes it match only at the start of a word, so "STEP" is not taken for a
    // piano.
    if (hasWord(name, {"Piano", "E.Piano", " EP", "Tine", "Felt"}))
        return Role::piano;
    // Returned here so that a brass sound stored in a pad or lead bank does not take that bank's
    // role.
    if (hasWord(name, {"Brass", "Horn"}))
        return Role::keys;
    // Bank -1, which touchRoleOf passes, fails this test and ends as keys.
    if (preset.bank >= 0 && preset.bank < 20)
        return kBankRoles[preset.bank];
    return Role::keys;
}

Role touchRoleOf(const PresetInfo& preset)
{
    // Only combos need their name taken apart. The second roleOf call below cannot return combo,
    // because that role comes from the bank alone.
    if (roleOf(preset) != Role::combo)
        return roleOf(preset);
    PresetInfo soundA;
    soundA.bank = -1; // judged by its name alone
    // "Sub | Piano" leaves "Piano", "Organ + Worship Pad" leaves "Organ"; a name with neither sign
    // is kept whole.
    soundA.name = preset.name.contains("|") ? preset.name.fromLastOccurrenceOf("|", false, false).trim()
                                            : preset.name.upToFirstOccurrenceOf("+", false, false).trim();
    return roleOf(soundA);
}

// A combo answers false even when its sound A is a lead, since roleOf reports it as combo.
bool expectsSolo(const PresetInfo& preset)
{
    return roleOf(preset) == Role::lead;
}

Audition makeAudition(const PresetInfo& preset, bool shortAudition, double sampleRate)
{
    Audition a;
    a.sampleRate = sampleRate;
    a.role = roleOf(preset);
    a.touchRole = touchRoleOf(preset);
    const bool pad = a.role == Role::pad;
    const auto& t = shortAudition ? (pad ? kShortPad : kShort) : (pad ? kFullPad : kFull);
    a.soloExpected = expectsSolo(preset);

    // The split comes from the preset's data, whatever its role; without a stored split point it
    // lies at middle C, note 60.
    const auto combo = preset.data["combo"];
    if (combo.isObject() && combo["mode"].toString() == "split")
    {
        a.split = true;
        a.splitNote = combo.hasProperty("split") ? (int) combo["split"] : 60;
    }

    switch (a.role)
    {
    case Role::bass:
        a.root = 36;
        break;
    case Role::lead:
    case Role::bell:
        a.root = 72;
        break;
    case Role::arp:
        a.root = preset.name.contains("Bass") ? 36 : 60;
        break;
    case Role::keys:
    case Role::pad:
    case Role::piano:
    case Role::organ:
    case Role::combo:
    case Role::effect:
        a.root = 60;
        break;
    }
    // A split combo plays sound A from the first C at or above the split, sound B two octaves lower.
    const int aRoot = a.split ? 12 * (int) std::ceil(a.splitNote / 12.0) : a.root;
    // A split at 54 gives aRoot 60 and bRoot 36. aRoot is at most 11 above the split, so even
    // bRoot + 5 in the phrase stays below it and plays sound B.
    const int bRoot = aRoot - 24;
    if (a.split)
        a.root = aRoot;

    // Rounds the absolute time rather than adding up rounded lengths, so errors do not accumulate
    // and neighbouring parts share one boundary sample.
    auto samples = [&](double seconds) { return (int) std::lround(seconds * sampleRate); };
    // The index is taken before the note is appended, so it is that note's own position. The clamp
    // keeps a high split within the MIDI range.
    auto add = [&](Segment& seg, int note, double on, double off)
    {
        seg.notes.push_back((int) a.notes.size());
        a.notes.push_back({std::clamp(note, 0, 127), 100, samples(on), samples(off)});
    };

    double t0 = 0.0;
    a.single.start = samples(t0);
    add(a.single, aRoot, t0, t0 + t.singleHold);
    t0 += t.singleHold + t.singleTail;
    a.single.end = samples(t0);

    a.chord.start = samples(t0);
    if (a.split)
    {
        // One note of sound B and two of sound A, so both halves of the split are heard and the
        // chord still has three notes.
        add(a.chord, bRoot, t0, t0 + t.chordHold);
        add(a.chord, aRoot + 4, t0, t0 + t.chordHold);
        add(a.chord, aRoot + 7, t0, t0 + t.chordHold);
    }
    else
        for (int offset : {0, 4, 7})
            add(a.chord, a.root + offset, t0, t0 + t.chordHold);
    t0 += t.chordHold + t.chordTail;
    a.chord.end = samples(t0);

    a.phrase.start = samples(t0);
    const double phraseLength = t.phraseSteps * t.phraseStep;
    const bool chords =
        a.role == Role::pad || a.role == Role::organ || a.role == Role::arp || (a.role == Role::combo && ! a.split);
    if (a.split)
    {
        // Left hand holds the bass (sound B) for half the phrase each, right hand plays a tune (sound A).
        const double half = phraseLength / 2.0;
        // Stops 50 ms early so that the key is up before the next bass note goes down.
        add(a.phrase, bRoot, t0, t0 + half - 0.05);
        for (int i = 0; i < t.phraseSteps; ++i)
            add(a.phrase, aRoot + kSplitMelody[i], t0 + i * t.phraseStep, t0 + (i + 0.9) * t.phraseStep);
        add(a.phrase, bRoot + 5, t0 + half, t0 + phraseLength - 0.05);
    }
    else if (chords)
    {
        // Two steps per chord: four chords in a full phrase, the first two in a short one.
        const double chordLength = 2.0 * t.phraseStep;
        for (int c = 0; c < t.phraseSteps / 2; ++c)
            for (int offset : kProgression[c])
                add(a.phrase, a.root + offset, t0 + c * chordLength, t0 + (c + 1) * chordLength - 0.05);
    }
    else
    {
        const int* line = a.role == Role::bass || a.root < 48 ? kBassLine : kMelody;
        for (int i = 0; i < t.phraseSteps; ++i)
            add(a.phrase, a.root + line[i], t0 + i * t.phraseStep, t0 + (i + 0.9) * t.phraseStep);
    }
    t0 += phraseLength + t.phraseTail;
    a.phrase.end = samples(t0);
    a.length = a.phrase.end;

    // The second bass note of a split phrase is added after tune notes that start later, so the
    // list is not yet in time order. A stable sort keeps chord notes in the order they were added.
    std::stable_sort(a.notes.begin(), a.notes.end(), [](const NoteSpan& x, const NoteSpan& y) { return x.on < y.on; });
    // Sorting moved the notes: rebuild the segment lists by time.
    for (auto* seg : {&a.single, &a.chord, &a.phrase})
    {
        // The range includes start and excludes end, so a note on a boundary belongs to one part
        // only.
        seg->notes.clear();
        for (int i = 0; i < (int) a.notes.size(); ++i)
            if (a.notes[(size_t) i].on >= seg->start && a.notes[(size_t) i].on < seg->end)
                seg->notes.push_back(i);
    }
    return a;
}

const std::vector<juce::String>& givenPresetNames()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<juce::String> names{"Bass | Lead",     "Gospel Drawbars", "Arp 86",
                                                 "FM Grand",        "Crystal Bells",   "Vox Choir",
                                                 "Future Bass Saw", "Sync Lead X",     "Metal Ring"};
    return names;
}
} // namespace tarvex::report
