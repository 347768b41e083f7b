/*
 * Auditions factory presets on several threads, then turns the measurements into checks, a ranking
 * of similar pairs, file names, a CSV table and a Markdown report. The order of calls matters:
 * runAuditions fills the results, referenceLoudness takes its median from the given presets among
 * them, and applyChecks stores the offset, band and problems that csvTable and markdownReport
 * print. nearestPairs compares the figures alone and returns positions in the results vector,
 * which markdownReport looks up again. The workers share the parsed library, claim jobs through an
 * atomic counter and write to separate result slots.
 */
#include "Report.h"

#include "BinaryData.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace tarvex::report
{
namespace
{
// Counted from 0, so 12 is the bank that the report letters M.
constexpr int kEffectsBank = 12;
// Allowed distance from the reference loudness in LU, to either side: the first for ordinary
// banks, the second for the effects bank.
constexpr double kBand = 3.0, kEffectsBand = 6.0;

// A name inside a Markdown table cell: "Bass | Lead" must not open a new column.
juce::String cell(const juce::String& text)
{
    return text.replace("|", "\\|");
}

juce::String fixed(double v, int places)
{
    return juce::String(v, places);
}

juce::String signedFixed(double v, int places)
{
    // juce::String(v, 0) would print every digit: whole numbers are rounded here.
    const auto text = places > 0 ? juce::String(v, places) : juce::String(juce::roundToInt(v));
    // A negative number brings its own minus, so only zero and above get a sign: 2.34 at one place
    // gives "+2.3".
    return (v >= 0.0 ? "+" : "") + text;
}

juce::String ms(double seconds)
{
    return juce::String(juce::roundToInt(seconds * 1000.0));
}

// A capped time was cut off by the end of the hold or of the part, so the true value is longer: 4
// s capped reads ">4.00".
juce::String lowerBound(double seconds, bool capped)
{
    return (capped ? ">" : "") + fixed(seconds, 2);
}

// Estimates sound B of a two-sound preset without ever playing it alone: the audition is rendered
// again with B muted, and that power spectrum is taken from the full one. This treats the two
// sounds as uncorrelated, so that their powers add. Both renders have audition.length samples and
// the same random seed, which keeps them comparable.
void measureCombo(PresetResult& r, const juce::AudioBuffer<float>& audio, const RunOptions& options)
{
    auto muted = options.render;
    muted.muteSoundB = true;
    const auto soundA = renderAudition(r.index, r.audition, muted);
    const int n = audio.getNumSamples();
    const auto total = powerSpectrum(audio, 0, n, 12);
    const auto a = powerSpectrum(soundA, 0, n, 12);
    std::vector<double> b(total.size());
    double energyA = 0.0, energyB = 0.0;
    for (size_t k = 0; k < total.size(); ++k)
    {
        // Where the sounds partly cancel, or differ between the renders, the difference can fall
        // below zero; power cannot, so such bins count as nothing.
        b[k] = std::max(0.0, total[k] - a[k]);
        energyA += a[k];
        energyB += b[k];
    }
    // B's energy relative to A's: a quarter of it gives about -6 dB. The floors keep the logarithm
    // finite when either is silent, and two silent sounds give 0 dB.
    r.bLevel = 10.0 * std::log10(std::max(energyB, 1.0e-20) / std::max(energyA, 1.0e-20));
    r.aCentroid = centroidOf(a, options.render.sampleRate);
    r.bCentroid = centroidOf(b, options.render.sampleRate);
}

// A designed preset's velocity response against its role's rule (the given presets are shown,
// not judged); on every sustained preset, aftertouch heard and the mod wheel heard unless exempted.
void checkTouch(PresetResult& r)
{
    // Stored before the early return, so the result carries its exemption even when touch was not
    // measured.
    r.modWheelExemption = modWheelExemptionFor(r.name);
    if (! r.touch)
        return;
    const auto& t = *r.touch;
    const auto rule = velocityRuleFor(r.audition.touchRole);
    if (! r.given && ! meetsVelocityRule(rule, t))
        r.problems.add("velocity 40 to 127 gives " + signedFixed(t.velocityDb, 1) + " dB, " +
                       signedFixed(t.velocityBrightnessPercent, 0) + " % (wants " + rule.text + ")");
    // A sound that has died away during the measured second cannot show a control move, so neither
    // control is demanded of it. The exemption above covers the wheel alone; aftertouch is still
    // required of an exempted preset.
    if (! t.sustained)
        return;
    if (! isHeard(t.modWheel) && r.modWheelExemption.isEmpty())
        r.problems.add("mod wheel not heard: it changes the held note by " + fixed(t.modWheel.changeDb, 1) + " dB");
    if (! isHeard(t.aftertouch))
        r.problems.add("aftertouch not heard: it changes the held note by " + fixed(t.aftertouch.changeDb, 1) + " dB");
}

// Does the whole job for one preset and runs on a worker thread, so it builds its own result and
// only reads the library and the options. The index must lie within lib.presets. Loudness is not
// judged here, because the reference needs the finished results of the given presets.
PresetResult auditionOne(int index, const RunOptions& options)
{
    const auto& lib = factoryLibrary();
    const auto& info = lib.presets[(size_t) index];
    PresetResult r;
    r.index = index;
    r.number = pnum(index);
    r.name = info.name;
    r.bank = info.bank;
    // A bank number past the end of the library's list leaves the name empty instead of reading
    // beyond it.
    r.bankName = info.bank < (int) lib.banks.size() ? lib.banks[(size_t) info.bank].name : juce::String();
    const auto& given = givenPresetNames();
    r.given = std::find(given.begin(), given.end(), info.name) != given.end();
    r.audition = makeAudition(info, options.shortAudition, options.render.sampleRate);
    auto audio = renderAudition(index, r.audition, options.render, &r.settings);
    r.figures = measure(audio, r.audition);
    // The layer mode is asked as well as the role, so a preset that loads with a second sound is
    // split into A and B even if its audition has another role. renderAudition must have filled
    // r.settings by now.
    if (r.audition.role == Role::combo || r.settings.layerMode != 0)
        measureCombo(r, audio, options);
    // Has to follow measureCombo, since the combo case reads the level and centroids stored there.
    r.character = describeCharacter(r);
    if (options.touch)
        r.touch = measureTouch(index, r.audition, options.render);
    // Moved instead of copied, which leaves the local buffer without its content, so this comes
    // after the last step that reads it.
    if (options.keepAudio)
        r.audio = std::move(audio);
    return r;
}
} // namespace

// Returns the figure that speaks for the preset's role as text and, as a side effect, sets
// r.characterShown to whether the role's criterion is met. It reads only what is stored in the
// result, so calling it again on an unchanged result gives the same answer. The limits are
// repeated as prose in markdownReport and must be changed in both places.
juce::String describeCharacter(PresetResult& r)
{
    const auto& f = r.figures;
    const auto& a = r.audition;
    switch (a.role)
    {
    case Role::bass:
        r.characterShown = f.centroid <= 400.0;
        return "centroid " + juce::String(juce::roundToInt(f.centroid)) + " Hz";
    case Role::pad:
        r.characterShown = f.rise >= 0.15;
        return "rise " + ms(f.rise) + " ms";
    case Role::bell:
    case Role::piano:
        // Two conditions: the level must end the hold at least 12 dB down, and the 20 dB decay
        // must take 0.8 s or more. A capped decay passes the second whatever its length, because
        // the level had not yet dropped 20 dB when the key was let go.
        r.characterShown = f.holdEnd <= -12.0 && (f.decay >= 0.8 || f.decayCapped);
        return "decay " + lowerBound(f.decay, f.decayCapped) + " s, held " + fixed(f.holdEnd, 1) + " dB";
    case Role::organ:
        r.characterShown = f.flatness <= 3.0 && f.holdEnd >= -4.0;
        return "sustain flat within " + fixed(f.flatness, 1) + " dB, held " + fixed(f.holdEnd, 1) + " dB";
    case Role::lead:
        // A lead that is not expected to be solo passes as it is. A solo one needs both the mono
        // setting and a single chord note in the recording, so the setting alone is not enough.
        r.characterShown = ! a.soloExpected || (r.settings.mono && f.notesHeard == 1);
        return juce::String(r.settings.mono ? "mono" : "poly") + ", " + juce::String(f.notesHeard) +
               " of 3 chord notes heard";
    case Role::arp:
    {
        const double step = r.settings.arpStepSeconds;
        // The sound must follow the arpeggiator's clock. For a step of 0.125 s the median interval
        // has to lie between 0.1125 and 0.1375 s, with at least 6 onsets and a spread of at most
        // 15 %. A step of zero fails, as there is nothing to compare with.
        r.characterShown = r.settings.arpOn && f.onsets >= 6 && step > 0.0 &&
                           std::abs(f.onsetInterval - step) <= 0.1 * step && f.onsetSpread <= 0.15;
        return juce::String(f.onsets) + " onsets every " + ms(f.onsetInterval) + " ms (step " + ms(step) +
               "), spread " + juce::String(juce::roundToInt(f.onsetSpread * 100.0)) + " %";
    }
    case Role::combo:
        // The values are optional and are dereferenced below, so this test has to stay ahead of
        // both the split and the layer branch.
        if (! r.bLevel || ! r.aCentroid || ! r.bCentroid)
        {
            r.characterShown = false;
            return "sound B not measured";
        }
        if (r.audition.split)
        {
            // Two tests joined by "and": B's centroid is lower than A's, and B's level is above
            // -20 dB relative to A, so that a nearly silent B does not pass on its centroid alone.
            r.characterShown = *r.bCentroid<*r.aCentroid&& * r.bLevel> - 20.0;
            return "split at " + juce::String(r.settings.splitNote) + ": B centroid " +
                   juce::String(juce::roundToInt(*r.bCentroid)) + " Hz below A's " +
                   juce::String(juce::roundToInt(*r.aCentroid)) + " Hz";
        }
        // A layer needs B close to A in level, since both sound on the same keys; the limit is
        // tighter than the one for a split.
        r.characterShown = *r.bLevel >= -12.0;
        return "layer: B at " + signedFixed(*r.bLevel, 1) + " dB beside A";
    case Role::keys:
    case Role::effect:
        // These roles have no criterion, so they pass and their figures are there to be read.
        r.characterShown = true;
        return "centroid " + juce::String(juce::roundToInt(f.centroid)) + " Hz, rise " + ms(f.rise) + " ms";
    }
    // Reached only by a role value that the switch does not name; characterShown then keeps its
    // earlier value.
    return {};
}

const Library& factoryLibrary()
{
    // A static local is initialised once even if several threads arrive together, and later calls
    // return the same object. It is const, so the workers can read it without a lock.
    static const Library lib = []
    {
        Library l;
        l.load(juce::String::fromUTF8(BinaryData::presets_json, BinaryData::presets_jsonSize));
        return l;
    }();
    return lib;
}

// Results come back in the order of indices, whichever worker finishes first. onDone is called
// once per preset, on the thread that rendered it, and may change the result it is given.
std::vector<PresetResult> runAuditions(const std::vector<int>& indices, const RunOptions& options,
                                       const std::function<void(PresetResult&)>& onDone)
{
    factoryLibrary(); // parsed once, before the workers share it
    std::vector<PresetResult> results(indices.size());
    std::atomic<size_t> next{0};
    std::mutex doneLock;
    auto work = [&]
    {
        // The atomic increment hands each position to one worker, so no two write to the same
        // slot, and the vector is not resized while they run. Every worker ends when its position
        // passes the last index.
        for (size_t i = next++; i < indices.size(); i = next++)
        {
            results[i] = auditionOne(indices[i], options);
            if (onDone)
            {
                // Only one callback runs at a time, so onDone may print or count without its own
                // lock. A slow one holds up other workers that have finished a preset.
                const std::lock_guard<std::mutex> hold(doneLock);
                onDone(results[i]);
            }
        }
    };
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread works too: 4 jobs make 3 extra threads, while 1, 0 or
    // a negative number leaves all the work to the caller.
    for (int j = 1; j < std::max(1, options.jobs); ++j)
        workers.emplace_back(work);
    work();
    // The workers use this function's locals by reference, so they must have ended before it
    // returns.
    for (auto& w : workers)
        w.join();
    return results;
}

std::optional<double> referenceLoudness(const std::vector<PresetResult>& results)
{
    std::vector<double> levels;
    for (const auto& r : results)
        if (r.given)
            levels.push_back(r.figures.loudness);
    // A median over some of the given presets would shift the target for all the others, so a
    // partial run gives no reference. The test compares counts, so each given preset should occur
    // once in the results.
    if (levels.size() != givenPresetNames().size())
        return std::nullopt;
    return medianOf(levels);
}

// Rebuilds the problem list from the stored figures. The list is emptied first, so the checks can
// be run again, for example with another reference, without doubling their messages. Nothing is
// rendered here.
void applyChecks(std::vector<PresetResult>& results, double reference)
{
    for (auto& r : results)
    {
        const auto& f = r.figures;
        r.problems.clear();
        r.band = r.bank == kEffectsBank ? kEffectsBand : kBand;
        // EBU R128 leaves out blocks below -70 LUFS, so a lower value means that no block counted.
        // The loudness check further down skips such a preset, which would otherwise be reported
        // twice.
        if (f.loudness < -70.0)
            r.problems.add("inaudible: no gated loudness");
        if (f.silentBlocks > 0)
            r.problems.add("silent: " + juce::String(f.silentBlocks) + " blocks below -80 dBFS while a key is held");
        if (f.nonFiniteBlocks > 0)
            r.problems.add("non-finite samples in " + juce::String(f.nonFiniteBlocks) + " blocks");
        // A block that reaches 0.999 has also passed 0.944, so only the graver of the two messages
        // is given.
        if (f.clippedBlocks > 0)
            r.problems.add("reaches the clip ceiling (0.999) in " + juce::String(f.clippedBlocks) + " blocks");
        else if (f.kneeBlocks > 0)
            r.problems.add("enters the output soft clipper (above 0.944) in " + juce::String(f.kneeBlocks) + " blocks");
        r.offset = f.loudness - reference;
        // The given presets set the reference and are not held to it. With a reference of -18
        // LUFS, a designed preset at -22.5 is off by -4.5 LU: too far for the 3 LU band, but
        // within the 6 LU of the effects bank.
        if (! r.given && f.loudness >= -70.0 && std::abs(r.offset) > r.band)
            r.problems.add("loudness " + fixed(f.loudness, 1) + " LUFS is " + signedFixed(r.offset, 1) +
                           " LU from the reference (band +/-" + fixed(r.band, 0) + ")");
        checkTouch(r);
        r.character = describeCharacter(r);
    }
}

// Returns the reason for an exemption, or an empty string for none, which is what checkTouch
// tests. The name must match exactly, so renaming a preset in the library means renaming it here
// too.
juce::String modWheelExemptionFor(const juce::String& presetName)
{
    // The wheel only adds vibrato: a sound without pitch has nothing for it to move.
    static const std::vector<std::pair<juce::String, juce::String>> exemptions{
        {"Wind Storm", "noise only: the wheel's vibrato has no pitch to move (aftertouch still opens its filter)"}};
    for (const auto& [name, reason] : exemptions)
        if (presetName == name)
            return reason;
    return {};
}

// Distance between two presets as heard: each figure's difference is scaled to audible steps and
// the steps are combined as a root of summed squares. Swapping a and b gives the same result.
// Overall loudness is left out, so two presets that differ only in level come out as alike.
// spectrumDb may be null.
double figureDistance(const PresetResult& a, const PresetResult& b, double* spectrumDb)
{
    const auto& x = a.figures;
    const auto& y = b.figures;
    double sum = 0.0;
    for (size_t k = 0; k < (size_t) kBands; ++k)
    {
        // Bands under -60 dB count as -60, so differences too faint to matter add nothing: -90
        // against -70 gives 0, while -90 against -50 gives 10.
        const double d = std::max(-60.0f, x.bands[k]) - std::max(-60.0f, y.bands[k]);
        sum += d * d;
    }
    const double spectrum = std::sqrt(sum / kBands);
    if (spectrumDb != nullptr)
        *spectrumDb = spectrum;
    // Compares by ratio, in doublings: a rise of 10 ms against 40 ms gives 2. The floor avoids the
    // logarithm of zero and evens out tiny values: with a floor of 5 ms, 1 ms against 4 ms gives
    // 0.
    auto logRatio = [](double p, double q, double floor)
    { return std::abs(std::log2(std::max(p, floor) / std::max(q, floor))); };
    // Each term is one "step" at 1: 4 dB of spectral shape, a doubling of a time, 6 dB of sustain,
    // 1 dB of level modulation, 0.1 octave of brightness modulation, half an octave of brightness, 0.3 of stereo
    // correlation, one chord note, 4 LU of dynamics.
    const double terms[] = {
        spectrum / 4.0,
        logRatio(x.rise, y.rise, 0.005),
        logRatio(x.decay, y.decay, 0.1),
        std::abs(x.holdEnd - y.holdEnd) / 6.0,
        std::abs(x.wobble - y.wobble) / 1.0,
        std::abs(x.brightnessMod - y.brightnessMod) / 0.1,
        logRatio(x.release, y.release, 0.05),
        logRatio(x.centroid, y.centroid, 20.0) / 0.5,
        std::abs(x.correlation - y.correlation) / 0.3,
        (double) std::abs(x.notesHeard - y.notesHeard),
        std::abs(x.loudnessRange - y.loudnessRange) / 4.0,
    };
    // Small differences add up: terms of 0.6 and 0.8 with the rest at 0 make a distance of 1.0,
    // which the report no longer flags, while two terms of 0.5 make 0.71, which it does.
    double d2 = 0.0;
    for (double t : terms)
        d2 += t * t;
    return std::sqrt(d2);
}

// Compares every result with each later one, so a pair appears once and never with itself; 100
// results make 4950 comparisons. The two numbers in a pair are positions in this vector, not
// preset numbers, so the vector must keep its order until the report is written.
std::vector<SimilarPair> nearestPairs(const std::vector<PresetResult>& results, int count)
{
    std::vector<SimilarPair> pairs;
    for (int i = 0; i < (int) results.size(); ++i)
        for (int j = i + 1; j < (int) results.size(); ++j)
        {
            SimilarPair p{i, j, 0.0, 0.0};
            p.distance = figureDistance(results[(size_t) i], results[(size_t) j], &p.spectrumDb);
            pairs.push_back(p);
        }
    std::sort(pairs.begin(), pairs.end(),
              [](const SimilarPair& p, const SimilarPair& q) { return p.distance < q.distance; });
    // Cut only after sorting, so the closest pairs are the ones kept; a short list is returned
    // whole.
    if ((int) pairs.size() > count)
        pairs.resize((size_t) count);
    return pairs;
}

// Makes a file name without extension from the preset's number and name. Characters other than
// letters and digits become underscores, so "Sub | Piano" ends as "Sub_Piano" after the number.
juce::String fileStem(const PresetResult& r)
{
    juce::String clean;
    for (auto c : r.name)
        clean << (juce::CharacterFunctions::isLetterOrDigit(c) ? juce::String::charToString(c) : juce::String("_"));
    // One pass is not enough: three underscores in a row become two, and the next round makes them
    // one.
    while (clean.contains("__"))
        clean = clean.replace("__", "_");
    return r.number + "_" + clean.trimCharactersAtEnd("_");
}

// One header line and one line per result. The values below are added in the order of the header's
// names, so a new column needs its name and its value at the same position. delta_lu and problems
// hold what applyChecks stored, so it has to run first.
juce::String csvTable(const std::vector<PresetResult>& results)
{
    juce::StringArray lines;
    lines.add(
        "number,name,bank,role,given,lufs,delta_lu,lra_lu,sample_peak,attack_ms,rise_ms,decay_s,decay_capped,"
        "hold_end_db,flatness_db,wobble_db,brightness_mod_oct,release_s,release_capped,centroid_hz,whole_"
        "centroid_hz,correlation,mono,"
        "notes_heard,onsets,onset_interval_ms,onset_spread,b_level_db,a_centroid_hz,b_centroid_hz,"
        "vel_db,vel_bright_pct,sustained,wheel_level_db,wheel_bright_pct,wheel_change_db,at_level_db,at_bright_pct,"
        "at_change_db,silent_blocks,clipped_blocks,knee_blocks,nonfinite_blocks,character,character_shown,"
        "problems");
    // Text columns may contain commas, so they are wrapped in quotes, and a quote inside the text
    // is doubled as CSV requires.
    auto quote = [](const juce::String& s) { return "\"" + s.replace("\"", "\"\"") + "\""; };
    // A value that was not measured leaves its cell empty, which keeps it apart from a measured 0.
    auto opt = [](const std::optional<double>& v, int places) { return v ? juce::String(*v, places) : juce::String(); };
    for (const auto& r : results)
    {
        const auto& f = r.figures;
        juce::StringArray c;
        c.add(r.number);
        c.add(quote(r.name));
        c.add(quote(r.bankName));
        c.add(roleName(r.audition.role));
        c.add(r.given ? "1" : "0");
        c.add(fixed(f.loudness, 2));
        c.add(fixed(r.offset, 2));
        c.add(fixed(f.loudnessRange, 2));
        c.add(fixed(f.samplePeak, 4));
        c.add(ms(f.attack));
        c.add(ms(f.rise));
        c.add(fixed(f.decay, 3));
        c.add(f.decayCapped ? "1" : "0");
        c.add(fixed(f.holdEnd, 2));
        c.add(fixed(f.flatness, 2));
        c.add(fixed(f.wobble, 2));
        c.add(fixed(f.brightnessMod, 3));
        c.add(fixed(f.release, 3));
        c.add(f.releaseCapped ? "1" : "0");
        c.add(juce::String(juce::roundToInt(f.centroid)));
        c.add(juce::String(juce::roundToInt(f.wholeCentroid)));
        c.add(fixed(f.correlation, 3));
        c.add(r.settings.mono ? "1" : "0");
        c.add(juce::String(f.notesHeard));
        c.add(juce::String(f.onsets));
        c.add(ms(f.onsetInterval));
        c.add(fixed(f.onsetSpread, 3));
        c.add(opt(r.bLevel, 2));
        c.add(opt(r.aCentroid, 0));
        c.add(opt(r.bCentroid, 0));
        // Touch takes nine columns: three for velocity and sustain, then three each for the wheel
        // and aftertouch. Without a measurement nine empty cells are written, or the columns after
        // them would shift to the left.
        if (r.touch)
        {
            const auto& t = *r.touch;
            c.add(fixed(t.velocityDb, 2));
            c.add(fixed(t.velocityBrightnessPercent, 1));
            c.add(t.sustained ? "1" : "0");
            for (const auto* response : {&t.modWheel, &t.aftertouch})
            {
                c.add(fixed(response->levelDb, 2));
                c.add(fixed(response->brightnessPercent, 1));
                c.add(fixed(response->changeDb, 1));
            }
        }
        else
            for (int k = 0; k < 9; ++k)
                c.add({});
        c.add(juce::String(f.silentBlocks));
        c.add(juce::String(f.clippedBlocks));
        c.add(juce::String(f.kneeBlocks));
        c.add(juce::String(f.nonFiniteBlocks));
        c.add(quote(r.character));
        c.add(r.characterShown ? "1" : "0");
        c.add(quote(r.problems.joinIntoString("; ")));
        lines.add(c.joinIntoString(","));
    }
    return lines.joinIntoString("\n") + "\n";
}
} // namespace tarvex::report

namespace tarvex::report
{
namespace
{
// How the presets answer velocity, the mod wheel and aftertouch: the rules, a summary by bank, the
// presets that miss and a row of figures per preset.
juce::String touchSection(const std::vector<PresetResult>& results)
{
    juce::String md;
    md << "\n## Touch\n\n";
    if (std::none_of(results.begin(), results.end(), [](const PresetResult& r) { return r.touch.has_value(); }))
        return md << "Not measured (--no-touch).\n";
    // The soft and hard velocities, the organ limits and the audible change are printed from their
    // constants. The other limits in this text are plain words and have to be edited by hand when
    // the rules change.
    md << "Velocity: the audition's held note for 1 s at velocity " << kSoftVelocity << " and at " << kHardVelocity
       << ", RMS level (dB) and first-difference brightness (RMS of x[n] - x[n-1] over RMS of x, % change) over "
          "that second. Rules for the designed presets: pianos, keys (brass, plucks, synth keys), bells, basses, "
          "leads and arpeggios at least 6 dB louder or 20 % brighter; pads, strings and choirs at least "
          "3 dB or 10 %; organs under "
       << fixed(kOrganMaxDb, 1) << " dB and " << fixed(kOrganMaxPercent, 0)
       << " % (no velocity response); a combo by what its sound A is (\"Piano + Pad\" a piano, \"Sub | Piano\" "
          "a piano); effects are shown, not judged.\n\n"
          "Mod wheel and aftertouch: the note held at velocity 127, the control moved from 0 to full after "
          "0.5 s (aftertouch at the default amount), compared over the next second with the same note left "
          "untouched: level (dB), brightness (%) and change (power of the difference between the two recordings "
          "relative to the untouched one, dB: any level, tone, pitch or modulation change). Heard when the change "
          "is at least "
       << fixed(kAudibleChangeDb, 0)
       << " dB (a 1 dB level step, about 5 cents of vibrato on C4); required on every sustained preset (the "
          "note on average within 20 dB of its loudest 50 ms over the measured second).\n\n";

    const auto& lib = factoryLibrary();
    md << "| Bank | Velocity dB (median) | Velocity % (median) | Velocity rule missed | Wheel heard | Aftertouch heard "
          "|\n|---|---:|---:|---:|---:|---:|\n";
    for (int b = 0; b < (int) lib.banks.size(); ++b)
    {
        std::vector<double> db, percent;
        int missed = 0, sustained = 0, wheel = 0, pressure = 0;
        for (const auto& r : results)
            if (r.bank == b && r.touch)
            {
                const auto& t = *r.touch;
                db.push_back(t.velocityDb);
                percent.push_back(t.velocityBrightnessPercent);
                // Given presets are counted here too, although checkTouch does not hold them to
                // the rule, so this column can show misses that are not problems.
                missed += meetsVelocityRule(velocityRuleFor(r.audition.touchRole), t) ? 0 : 1;
                if (t.sustained)
                {
                    // Wheel and aftertouch are counted out of the sustained presets only, so their
                    // totals can be smaller than the one for velocity. An exempted preset stays in
                    // the total.
                    ++sustained;
                    wheel += isHeard(t.modWheel) ? 1 : 0;
                    pressure += isHeard(t.aftertouch) ? 1 : 0;
                }
            }
        // A bank with no measured preset in this run gets no row.
        if (db.empty())
            continue;
        md << "| " << juce::String::charToString((juce::juce_wchar)('A' + b)) << " " << lib.banks[(size_t) b].name
           << " | " << signedFixed(medianOf(db), 1) << " | " << signedFixed(medianOf(percent), 0) << " | " << missed
           << "/" << (int) db.size() << " | " << wheel << "/" << sustained << " | " << pressure << "/" << sustained
           << " |\n";
    }

    md << "\nMissing the velocity rule or not heard (given presets are shown, not changed; exempted presets "
          "with their reason):\n\n";
    int named = 0;
    for (const auto& r : results)
    {
        if (! r.touch)
            continue;
        const auto& t = *r.touch;
        juce::StringArray notes;
        const auto rule = velocityRuleFor(r.audition.touchRole);
        // Unlike checkTouch, this list names given and exempted presets as well, so it can be
        // longer than the list of failed checks.
        if (! meetsVelocityRule(rule, t))
            notes.add("velocity " + signedFixed(t.velocityDb, 1) + " dB, " +
                      signedFixed(t.velocityBrightnessPercent, 0) + " % (" + rule.text + ")");
        if (t.sustained && ! isHeard(t.modWheel))
            notes.add("mod wheel not heard (" + fixed(t.modWheel.changeDb, 1) + " dB)");
        if (t.sustained && ! isHeard(t.aftertouch))
            notes.add("aftertouch not heard (" + fixed(t.aftertouch.changeDb, 1) + " dB)");
        if (notes.isEmpty())
            continue;
        ++named;
        md << "- " << r.number << " " << cell(r.name) << (r.given ? " (given)" : "") << ": "
           << notes.joinIntoString("; ") << (r.modWheelExemption.isNotEmpty() ? " - " + r.modWheelExemption : "")
           << "\n";
    }
    if (named == 0)
        md << "- none\n";

    md << "\n| # | Name | Role | Vel dB | Vel % | Sustained | Wheel dB | Wheel % | Wheel change dB | AT dB | AT % | "
          "AT change dB |\n|---|---|---|---:|---:|---|---:|---:|---:|---:|---:|---:|\n";
    for (const auto& r : results)
        if (r.touch)
        {
            const auto& t = *r.touch;
            md << "| " << r.number << " | " << cell(r.name) << " | " << roleName(r.audition.role) << " | "
               << signedFixed(t.velocityDb, 1) << " | " << signedFixed(t.velocityBrightnessPercent, 0) << " | "
               << (t.sustained ? "yes" : "no");
            for (const auto* c : {&t.modWheel, &t.aftertouch})
                md << " | " << signedFixed(c->levelDb, 1) << " | " << signedFixed(c->brightnessPercent, 0) << " | "
                   << fixed(c->changeDb, 1);
            md << " |\n";
        }
    return md;
}
} // namespace

// Builds the whole report as one string. The results must have been through applyChecks, and the
// pairs must come from nearestPairs on this same vector. reference should be the value given to
// applyChecks, or the offsets in the table will not fit the reference named in the text.
juce::String markdownReport(const std::vector<PresetResult>& results, double reference,
                            const std::vector<SimilarPair>& pairs, const juce::String& commandLine,
                            const RunOptions& options)
{
    juce::String md;
    const auto& lib = factoryLibrary();
    int failing = 0, notShown = 0, flagged = 0;
    for (const auto& r : results)
    {
        failing += r.problems.isEmpty() ? 0 : 1;
        notShown += r.characterShown ? 0 : 1;
    }
    // Counts only the pairs handed in. If nearestPairs was told to keep 20 and more than 20 lie
    // under 1, the total stops at 20.
    for (const auto& p : pairs)
        flagged += p.distance < 1.0 ? 1 : 0;

    md << "# Factory library audition\n\n";
    md << "Command: `" << commandLine << "`\n\n";
    // The sample rate, the block size and the choice of short or full come from the options; the
    // velocity, tempo, registers and note lengths are fixed text and do not follow changes to
    // makeAudition.
    md << "Audition (" << (options.shortAudition ? "short" : "full") << "): every preset through the instrument "
       << "(TarvexProcessor, " << juce::String(options.render.sampleRate / 1000.0, 0) << " kHz, blocks of "
       << options.render.blockSize << ", velocity 100, a host play head at 120 BPM), as the host program: "
       << "one held note, a held three-note chord, a short phrase, in the preset's register (basses from C2, "
       << "leads and bells from C5, the rest from C4; split combos play sound B two octaves under sound A). "
       << (options.shortAudition
               ? "Held note 1.5 s, chord 1 s, phrase of 4 steps of 0.5 s; pads 2.5 s, 2 s, 2 chords of 1 s."
               : "Held note 3 s (then 5 s of tail), chord 2 s (3 s), phrase of 8 steps of 0.5 s (3 s); "
                 "pads 4 s (6 s), 3 s (4 s), 4 chords of 1.5 s (4 s).")
       << "\n\n";
    // The bands come from the constants, but "nine" and "bank M" are written out, so a change to
    // the given presets or to kEffectsBank needs a change here.
    md << "Reference: median integrated loudness of the nine given presets = **" << fixed(reference, 1)
       << " LUFS**; every other preset within +/-" << fixed(kBand, 0) << " LU of it, bank M within +/-"
       << fixed(kEffectsBand, 0) << " LU.\n\n";
    md << "Result: " << results.size() << " presets; " << failing << " failing a check; " << notShown
       << " not showing their role's character; " << flagged << " pairs flagged as nearly the same.\n\n";

    md << "## Summary by bank\n\n";
    md << "| Bank | LUFS median | spread LU | min .. max | centroid Hz (median) | rise ms (median) | held end dB "
          "(median) | release s (median) | mono | character shown |\n";
    md << "|---|---:|---:|---|---:|---:|---:|---:|---:|---:|\n";
    for (int b = 0; b < (int) lib.banks.size(); ++b)
    {
        std::vector<double> lufs, centroid, rise, held, release;
        int mono = 0, shown = 0, count = 0;
        for (const auto& r : results)
            if (r.bank == b)
            {
                lufs.push_back(r.figures.loudness);
                centroid.push_back(r.figures.centroid);
                rise.push_back(r.figures.rise);
                held.push_back(r.figures.holdEnd);
                release.push_back(r.figures.release);
                mono += r.settings.mono ? 1 : 0;
                shown += r.characterShown ? 1 : 0;
                ++count;
            }
        // Skips banks that a partial run did not touch. It also protects the next step:
        // minmax_element on an empty list returns its end, which must not be dereferenced.
        if (count == 0)
            continue;
        const auto [lo, hi] = std::minmax_element(lufs.begin(), lufs.end());
        // Banks are lettered from their position: 0 is A, 12 is M.
        md << "| " << juce::String::charToString((juce::juce_wchar)('A' + b)) << " " << lib.banks[(size_t) b].name
           << " | " << fixed(medianOf(lufs), 1) << " | " << fixed(*hi - *lo, 1) << " | " << fixed(*lo, 1) << " .. "
           << fixed(*hi, 1) << " | " << juce::roundToInt(medianOf(centroid)) << " | " << ms(medianOf(rise)) << " | "
           << fixed(medianOf(held), 1) << " | " << fixed(medianOf(release), 2) << " | " << mono << "/" << count << " | "
           << shown << "/" << count << " |\n";
    }
    std::vector<double> all;
    for (const auto& r : results)
        if (! r.given)
            all.push_back(r.figures.loudness);
    // A run of given presets alone leaves this list empty, and the lowest and highest values would
    // then not exist.
    if (! all.empty())
    {
        const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
        md << "\nDesigned presets (all but the nine given): median " << fixed(medianOf(all), 1) << " LUFS, "
           << fixed(*lo, 1) << " .. " << fixed(*hi, 1) << " (spread " << fixed(*hi - *lo, 1) << " LU).\n";
    }

    md << "\n## Checks\n\n";
    // Problems from the touch checks count as failures too, so this sentence appears only when
    // those have passed as well.
    if (failing == 0)
        md << "Every preset is audible, finite, below the soft clipper's knee (0.944) and so far below the clip "
              "ceiling (0.999), and within its loudness band.\n";
    for (const auto& r : results)
        if (! r.problems.isEmpty())
            md << "- " << r.number << " " << cell(r.name) << ": " << r.problems.joinIntoString("; ") << "\n";

    md << "\n## Character\n\n";
    md << "What each role should show, and the figure read: bass - centroid of the held note at most 400 Hz; "
          "pad - rise to 3 dB under the peak of at least 150 ms; bell, piano - 20 dB decay of at least 0.8 s while "
          "held and the level 12 dB or more under the peak at the end of the 3 s hold; organ - the held level within "
          "3 dB over the settled hold and at most 4 dB under the peak; lead (solo by bank or name) - mono, one "
          "chord note heard; arpeggio - onsets at the arpeggiator's step (within 10 %) with a spread of at most "
          "15 %; combo - split: sound B's centroid under sound A's, layer: sound B within 12 dB of A. "
          "Sounds of other kinds show their centroid and rise.\n\n";
    if (options.shortAudition)
        md << "This short audition holds notes for 1.5 s (pads 2.5 s), so decays, releases and swells are cut "
              "short: judge the character on the full audition (make report).\n\n";
    if (notShown == 0)
        md << "Every preset shows its role's character.\n";
    for (const auto& r : results)
        if (! r.characterShown)
            md << "- " << r.number << " " << cell(r.name) << " (" << roleName(r.audition.role) << "): " << r.character
               << "\n";

    md << touchSection(results);

    md << "\n## Presets\n\n";
    md << "Attack: note-on until within 20 dB of the peak; rise: until within 3 dB; decay: peak until 20 dB down "
          "while held; held end: level over the last 100 ms of the hold against the peak; mod: level modulation "
          "(tremolo, gate, pump) over the settled hold, RMS dB around the level's 0.6 s trend; bright mod: the same "
          "for the spectral centroid, in octaves (filter wobble, wah, PWM, rotary); release: note-off until "
          "the level stays 60 dB under the peak (> = still sounding when the part ended). Times include the "
          "output stage's 6 ms look-ahead.\n\n";
    md << "| # | Name | Role | LUFS | dLU | LRA | Peak dBFS | Attack ms | Rise ms | Decay s | Held end dB | Mod dB | "
          "Bright mod oct | Release s "
          "| Centroid Hz | Corr | Mono | Chord notes | Character | Checks |\n";
    md << "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---|---|\n";
    for (const auto& r : results)
    {
        const auto& f = r.figures;
        // The peak is turned from linear into dB: 0.5 gives -6.0. The floor makes a silent
        // recording read -180 instead of minus infinity.
        md << "| " << r.number << " | " << cell(r.name) << (r.given ? " (given)" : "") << " | "
           << roleName(r.audition.role) << " | " << fixed(f.loudness, 1) << " | " << signedFixed(r.offset, 1) << " | "
           << fixed(f.loudnessRange, 1) << " | " << fixed(20.0 * std::log10(std::max(f.samplePeak, 1.0e-9)), 1) << " | "
           << ms(f.attack) << " | " << ms(f.rise) << " | " << lowerBound(f.decay, f.decayCapped) << " | "
           << fixed(f.holdEnd, 1) << " | " << fixed(f.wobble, 1) << " | " << fixed(f.brightnessMod, 2) << " | "
           << lowerBound(f.release, f.releaseCapped) << " | " << juce::roundToInt(f.centroid) << " | "
           << fixed(f.correlation, 2) << " | " << (r.settings.mono ? "mono" : "poly") << " | " << f.notesHeard << " | "
           << (r.characterShown ? "" : "**") << r.character << (r.characterShown ? "" : "**") << " | "
           << (r.problems.isEmpty() ? juce::String("ok") : "**" + r.problems.joinIntoString("; ") + "**") << " |\n";
    }

    md << "\n## Nearest pairs\n\n";
    md << "Distance over the figures (held-note band levels, rise, decay, held end, level and brightness "
          "modulation, release, centroid, stereo correlation, chord notes heard, loudness range), each scaled so that "
          "1 is about one clearly audible "
          "step; pairs under 1 are flagged as nearly the same.\n\n";
    md << "| Distance | Pair | Band levels differ (RMS dB) | Flagged |\n|---:|---|---:|---|\n";
    for (const auto& p : pairs)
    {
        const auto& a = results[(size_t) p.a];
        const auto& b = results[(size_t) p.b];
        // Uses the same limit of 1 as the count near the top of the report, so the two must be
        // changed together.
        md << "| " << fixed(p.distance, 2) << " | " << a.number << " " << cell(a.name) << " / " << b.number << " "
           << cell(b.name) << " | " << fixed(p.spectrumDb, 1) << " | " << (p.distance < 1.0 ? "**yes**" : "") << " |\n";
    }
    return md;
}
} // namespace tarvex::report
