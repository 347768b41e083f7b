// The transitions section of the audition report: how it was measured, the summary, the failing
// pairs and a row per pair; and the CSV table with a row per pair and block size.
#include "Transitions.h"

#include <algorithm>

namespace tarvex::report
{
namespace
{
// Takes a count of decimals. Zero goes through rounding to an integer, because juce::String reads
// a decimal count of zero as "as many digits as needed", not as none: 47.6 with 0 places gives
// "48", and 2.345 with 1 place gives "2.3".
juce::String fixed(double v, int places)
{
    return places > 0 ? juce::String(v, places) : juce::String(juce::roundToInt(v));
}

// The sign is chosen from the value before rounding, so zero shows as "+0.0" and 2.5 as "+2.5".
// Negative numbers bring their own minus from fixed(). Used for differences in dB, where the
// direction matters.
juce::String signedFixed(double v, int places)
{
    return (v >= 0.0 ? "+" : "") + fixed(v, places);
}

// A bare pipe in a preset name would end the table column early and shift the rest of the row, so
// it is escaped: "A|B" becomes "A\|B".
juce::String cell(const juce::String& text)
{
    return text.replace("|", "\\|");
}

// Needs the whole result as well as the take, because clickAtChange picks its reference by whether
// the pair's change strikes keys.
double stepOver(const TransitionResult& r, const TransitionTake& t)
{
    return clickAtChange(r, t).first;
}

double burstOver(const TransitionResult& r, const TransitionTake& t)
{
    return clickAtChange(r, t).second;
}

/** The take with the largest value of a figure. */
template <typename Figure>
const TransitionTake& worstBy(const TransitionResult& r, const Figure& figure)
{
    // Precondition: the result has at least one take, since front() is read before the loop. The
    // reference returned points into r.takes, so it must not outlive the result.
    const TransitionTake* worst = &r.takes.front();
    // The comparison is strict, so on a tie the earliest take stays. With 1.2 for the first take
    // and 2.5 for the second, the second is returned; with 1.2 for both, the first.
    for (const auto& take : r.takes)
        if (figure(take) > figure(*worst))
            worst = &take;
    return *worst;
}

/** The worse of two tails: one with a voice left, else the louder. */
double tailScore(const Tail& t)
{
    // A voice left weighs 1000 dB, far more than the spread of peak levels, so it decides before
    // loudness does. A tail at -80 dBFS with one voice left scores 920 and beats a tail at -20
    // dBFS with none, which scores -20; between tails with equally many voices the louder wins.
    return t.peakDb + 1000.0 * t.voicesLeft;
}

// Tells the kinds of failure apart by a fragment of the problem's wording. The fragments passed in
// by transitionsMarkdown must stay in step with the texts checkTransition writes: rewording one
// there would turn its count to zero without any error.
bool hasProblem(const TransitionResult& r, const char* text)
{
    // One match is enough, so a pair counts once per kind even when several of its takes have the
    // same problem.
    return std::any_of(r.problems.begin(), r.problems.end(), [&](const juce::String& p) { return p.contains(text); });
}

juce::String describe(const TransitionOptions& options)
{
    juce::StringArray blocks;
    // The default block sizes 512 and 64 read "blocks of 512 and 64" once joined.
    for (int b : options.blockSizes)
        blocks.add(juce::String(b));
    juce::String md;
    md << "A chord held across a sound change, through the whole processor (" << fixed(options.sampleRate / 1000.0, 0)
       << " kHz, blocks of " << blocks.joinIntoString(" and ")
       << ", the processor's 33 ms timer run between blocks as the message thread would, a host play head at 120 "
          "BPM): C4 E4 G4 at velocity 100 (and C2 for sound B when the preset left is a split combo) on the old preset "
          "from 0 s; at 1.5 s a MIDI bank select and program change to the new one, inside a block; C5 struck 100 ms "
          "later; every key up 1 s after the change; then "
       << fixed(options.tailSeconds, 0) << " s of tail.\n\n";
    md << "- Step: the largest difference between neighbouring samples; burst: the mean power above 8 kHz "
          "(fourth-order Butterworth high-pass). Both over the 20 ms centred on the change as heard (after the output "
          "stage's look-ahead), in dBFS floored at "
       << fixed(kQuietDb, 0)
       << ", against the same 20 ms of the old preset's chord played without the change (unchanged); the new "
          "preset's own chord is shown beside. A pair fails when either is more than "
       << fixed(kClickMarginDb, 0)
       << " dB above the unchanged chord's. Where the change switches an arpeggiator on or off, keys are struck at "
          "the change by design (it takes the held keys over, or strikes them again): there the reference is the "
          "louder of the unchanged chord and the new preset's own chord in its first 30 ms. The same is measured "
          "around the message thread's catch-up (its first timer tick after the change, where the host parameters "
          "and the rooms follow) against the same performance with no timer (the message thread never "
          "following): a click counts there when the catch-up adds more than "
       << fixed(kClickMarginDb, 0) << " dB.\n";
    md << "- Which sound: the held notes after the change (the performance without the new note) and the new "
          "note (struck after the same change with nothing held, so that nothing else sounds in it) are compared "
          "with each preset's own recordings of the same keys without a change (the chord; the new note alone). "
          "The measure is the spectral balance: the RMS difference of the levels of 24 log-spaced bands from 40 Hz "
          "to 16 kHz, each relative to its recording's total (bands 30 dB under the loudest count as that), which "
          "tells two presets apart whatever their levels (their oscillators, filters and envelopes set it). It is "
          "taken on the voices before the effects (the engines' voice sums: sound A's, and sound B's where the "
          "layering goes on), where the held notes should be the old preset's sample for sample: the held residual "
          "is the power of their difference from the old preset's unchanged voices, relative to them (-120 dB: "
          "identical). Held notes from 150 ms after the change to 50 ms before the release; the new note from 20 ms "
          "after it starts to 100 ms before its release. Nearer the old preset's recording is the old sound; when "
          "the two presets' own recordings are within "
       << fixed(kAlikeDb, 0)
       << " dB of each other (as far as one preset's note moves under another random seed) they cannot be told "
          "apart this way (alike: the voice check decides); further from both than they are from each other, by "
          "as much again, is neither. \"Heard\" is the same comparison on the output, where the effects have "
          "glided to the new preset's. Where an arpeggiator plays before or after the change the held keys become "
          "new notes of the new sound (its next steps, the keys it takes over, or the keys struck again when it "
          "stops): there only the voice check judges them.\n";
    md << "- Voices: 20 ms after the new note the processor's voices on both engines are looked at: every voice "
          "started before the change must play the old preset's patch (a combo's sound B on engine B) with the "
          "old preset's knob values, every voice started after it the new preset's; a held key's voice must still "
          "sound (sound B's notes are released by design when the new preset ends a combo's layering), and no held "
          "key may be struck again (without an arpeggiator).\n";
    // The last item ends with a blank line, so that the result paragraph that follows is not drawn
    // into the list.
    md << "- Stuck: a voice still active at the end, or the tail's last second peaking above " << fixed(kStuckDb, 0)
       << " dBFS, more than " << fixed(kClickMarginDb, 0)
       << " dB above both presets' own tails of the same keys without a change and less than that under the "
          "second before (the long rooms, echoes and shimmer loops of some presets ring on past the tail, but die "
          "away).\n\n";
    return md;
}
} // namespace

juce::String transitionsMarkdown(const std::vector<TransitionResult>& results, const TransitionOptions& options)
{
    juce::String md;
    md << "\n## Transitions\n\n";
    // Besides telling the reader, this return protects the code below, which takes results.front()
    // as the first candidate for the worst pairs.
    if (results.empty())
        return md << "Not measured.\n";
    md << describe(options);

    // The counts after the first overlap: a pair that both clicks at the change and leaves a note
    // stuck adds one to failing, one to clicks and one to stuck. Their sum can therefore exceed
    // the number of failing pairs.
    int failing = 0, clicks = 0, catchUps = 0, held = 0, fresh = 0, voices = 0, cut = 0, restruck = 0, stuck = 0;
    // These point into the caller's vector, which does not change while the report is built.
    const TransitionResult *worstStep = &results.front(), *worstBurst = &results.front();
    // Reduces a pair to one number: worstBy finds the take with the largest step, and stepOver
    // reads its value again. Takes at +1.2 dB and +2.5 dB give 2.5.
    auto step = [](const TransitionResult& r)
    { return stepOver(r, worstBy(r, [&](auto& t) { return stepOver(r, t); })); };
    auto burst = [](const TransitionResult& r)
    { return burstOver(r, worstBy(r, [&](auto& t) { return burstOver(r, t); })); };
    for (const auto& r : results)
    {
        failing += r.problems.isEmpty() ? 0 : 1;
        // Step and burst problems share this count, as one fragment is looked for on behalf of
        // both.
        clicks += hasProblem(r, "at the change") ? 1 : 0;
        catchUps += hasProblem(r, "catch-up") ? 1 : 0;
        held += hasProblem(r, "held notes' voices") ? 1 : 0;
        fresh += hasProblem(r, "new note sounds") ? 1 : 0;
        voices += hasProblem(r, "wrong sound") ? 1 : 0;
        cut += hasProblem(r, "held notes cut") ? 1 : 0;
        restruck += hasProblem(r, "struck again") ? 1 : 0;
        stuck += hasProblem(r, "stuck") ? 1 : 0;
        // The worst pair is sought among passing pairs too, so the summary names one even when
        // nothing fails, and its figure may then be negative. On a tie the earlier pair stays.
        worstStep = step(r) > step(*worstStep) ? &r : worstStep;
        worstBurst = burst(r) > burst(*worstBurst) ? &r : worstBurst;
    }
    // Keeps the preset number in front of the first space: "A1 Poly Brass 8" and a target starting
    // with "C1 " give "A1>C1", the form parsePairs reads.
    auto pairName = [](const TransitionResult& r)
    {
        return r.fromName.upToFirstOccurrenceOf(" ", false, false) + ">" +
               r.toName.upToFirstOccurrenceOf(" ", false, false);
    };
    md << "Result: **" << failing << " of " << (int) results.size() << " pairs fail**: " << clicks
       << " with a step or burst at the change, " << catchUps << " a click at the catch-up, " << held
       << " held notes' voices not the old sound, " << fresh << " the new note not the new sound, " << voices
       << " voices on the wrong patch or knobs, " << cut << " held notes cut, " << restruck
       << " held keys struck again, " << stuck << " stuck. Worst step " << signedFixed(step(*worstStep), 1) << " dB ("
       << pairName(*worstStep) << "), worst burst " << signedFixed(burst(*worstBurst), 1) << " dB ("
       << pairName(*worstBurst) << ").\n\n";

    // Every problem of a failing pair is listed here in full, since the table's last column says
    // no more than that it fails.
    if (failing > 0)
    {
        md << "Failing:\n\n";
        for (const auto& r : results)
            if (! r.problems.isEmpty())
                md << "- " << cell(r.fromName) << " > " << cell(r.toName) << ": " << r.problems.joinIntoString("; ")
                   << "\n";
        md << "\n";
    }

    md << "Each figure is the worse of the block sizes. Step and burst: dB above the reference (the new preset's "
          "own chord against the unchanged one in brackets). Held: the verdict on the voices and their residual "
          "against the old preset's; heard: the verdict on the output with the distances from the old / the new "
          "preset's (dB). New note: the verdict with the distances. Voices: those started before / after the "
          "change, looked at after the new note.\n\n";
    // The header, the alignment row under it and each row written in the loop must have the same
    // eleven columns in the same order. Adding a column means changing all three.
    md << "| Pair | Kinds | Step dB | Burst dB | Catch-up ms | Held voices | Held heard | New note | Voices | Tail "
          "dBFS | Result |\n";
    md << "|---|---|---:|---:|---:|---|---|---|---|---:|---|\n";
    for (const auto& r : results)
    {
        // Each figure picks its own take, so one row can mix block sizes: the step may come from
        // blocks of 64 and the burst from blocks of 512.
        const auto& s = worstBy(r, [&](const TransitionTake& t) { return stepOver(r, t); });
        const auto& b = worstBy(r, [&](const TransitionTake& t) { return burstOver(r, t); });
        // A higher residual means the held voices differ more from the old preset's. The heard
        // column is read from this same take, so both held verdicts describe one block size.
        const auto& h = worstBy(r, [](const TransitionTake& t) { return t.held.residualDb; });
        // Grows as the new note moves away from the new preset and towards the old one. Distances
        // of 6 dB to the new and 1 dB to the old give 5, which is worse than 0.5 and 7, giving
        // -6.5.
        const auto& f = worstBy(r, [](const TransitionTake& t) { return t.fresh.toNewDb - t.fresh.toOldDb; });
        // The candidates are both tails of each take, with and without the new note, so a held key
        // that hangs in just one of the two performances still reaches the table.
        const Tail* tail = &r.takes.front().tail;
        for (const auto& take : r.takes)
            for (const auto* t : {&take.tail, &take.heldTail})
                tail = tailScore(*t) > tailScore(*tail) ? t : tail;
        // The voice counts are the largest of any take, but wrong voices are added up over the
        // takes. One wrong voice at each of two block sizes shows as "2 wrong".
        int oldVoices = 0, newVoices = 0, wrong = 0;
        for (const auto& take : r.takes)
        {
            oldVoices = std::max(oldVoices, take.voices.oldVoices);
            newVoices = std::max(newVoices, take.voices.newVoices);
            wrong += take.voices.oldWrong + take.voices.newWrong;
        }
        // The brackets show how much the new preset's own chord differs from the old one's: -20
        // dBFS against -26 gives +6.0, a hint that a raised figure may lie in the sound itself.
        // The bold notes on wrong and leftover voices appear when their count is above zero.
        md << "| " << cell(r.fromName) << " > " << cell(r.toName) << " | " << r.fromKinds << " > " << r.toKinds << " | "
           << signedFixed(stepOver(r, s), 1) << " (" << signedFixed(s.newStepDb - s.unchangedStepDb, 1) << ") | "
           << signedFixed(burstOver(r, b), 1) << " (" << signedFixed(b.newBurstDb - b.unchangedBurstDb, 1) << ") | "
           << fixed(r.takes.front().catchUpMs, 0) << " | " << verdictName(h.held.verdict) << ", "
           << fixed(h.held.residualDb, 0) << " dB" << (r.arpeggiated ? " (arp)" : "") << " | "
           << verdictName(h.heldHeard.verdict) << " " << fixed(h.heldHeard.toOldDb, 1) << " / "
           << fixed(h.heldHeard.toNewDb, 1) << " | " << verdictName(f.fresh.verdict) << " " << fixed(f.fresh.toOldDb, 1)
           << " / " << fixed(f.fresh.toNewDb, 1) << " | " << oldVoices << " / " << newVoices
           << (wrong > 0 ? " **" + juce::String(wrong) + " wrong**" : juce::String()) << " | " << fixed(tail->peakDb, 1)
           << (tail->voicesLeft > 0 ? " **" + juce::String(tail->voicesLeft) + " left**" : juce::String()) << " | "
           << (r.problems.isEmpty() ? juce::String("ok") : juce::String("**fails**")) << " |\n";
    }
    return md;
}

juce::String transitionsCsv(const std::vector<TransitionResult>& results)
{
    // Wraps a text in quotes and doubles those inside it, so that commas and quotes in names or
    // problems stay within one field.
    auto quote = [](const juce::String& s) { return "\"" + s.replace("\"", "\"\"") + "\""; };
    juce::StringArray lines;
    // The names must follow the order of the c.add calls below, 56 columns in all; nothing checks
    // this, and a field added on one side alone shifts those after it. Neighbouring literals join
    // without a gap, so "held_" and "apart_db" form one name.
    lines.add("from,to,from_kinds,to_kinds,block,arpeggiated,strikes_at_change,step_db,unchanged_step_db,new_step_db,"
              "onset_step_db,burst_db,unchanged_burst_db,new_burst_db,onset_burst_db,catch_up_ms,catch_up_step_db,"
              "untimed_step_db,catch_up_burst_db,untimed_burst_db,held_verdict,held_to_old_db,held_to_new_db,held_"
              "apart_db,held_residual_db,"
              "heard_verdict,heard_to_old_db,heard_to_new_db,heard_apart_db,heard_residual_db,heard_centroid_hz,"
              "heard_old_centroid_hz,heard_new_centroid_hz,heard_level_db,heard_old_level_db,heard_new_level_db,"
              "new_verdict,new_to_old_db,new_to_new_db,new_apart_db,old_voices,old_wrong,new_voices,new_wrong,"
              "held_lost,held_lost_by_design,restruck,tail_peak_db,tail_decay_db,unchanged_tail_db,voices_left,"
              "held_tail_peak_db,held_tail_decay_db,held_unchanged_tail_db,held_voices_left,problems");
    for (const auto& r : results)
        for (const auto& t : r.takes)
        {
            // Collects one row, for one pair at one block size. Fields are joined with commas at
            // the end, so anything that may hold a comma has to pass through quote first.
            juce::StringArray c;
            for (const auto& text : {r.fromName, r.toName, r.fromKinds, r.toKinds})
                c.add(quote(text));
            c.add(juce::String(t.blockSize));
            c.add(r.arpeggiated ? "1" : "0");
            c.add(r.strikesAtChange ? "1" : "0");
            // Step figures come before burst figures here and again after the catch-up time, as in
            // the header, which differs from the order of the members in TransitionTake.
            for (double v :
                 {t.stepDb, t.unchangedStepDb, t.newStepDb, t.onsetStepDb, t.burstDb, t.unchangedBurstDb, t.newBurstDb,
                  t.onsetBurstDb, t.catchUpMs, t.catchUpStepDb, t.untimedStepDb, t.catchUpBurstDb, t.untimedBurstDb})
                c.add(fixed(v, 2));
            c.add(verdictName(t.held.verdict));
            for (double v : {t.held.toOldDb, t.held.toNewDb, t.held.apartDb, t.held.residualDb})
                c.add(fixed(v, 2));
            const auto& h = t.heldHeard;
            c.add(verdictName(h.verdict));
            for (double v : {h.toOldDb, h.toNewDb, h.apartDb, h.residualDb, h.centroidHz, h.oldCentroidHz,
                             h.newCentroidHz, h.levelDb, h.oldLevelDb, h.newLevelDb})
                c.add(fixed(v, 2));
            c.add(verdictName(t.fresh.verdict));
            for (double v : {t.fresh.toOldDb, t.fresh.toNewDb, t.fresh.apartDb})
                c.add(fixed(v, 2));
            for (int v : {t.voices.oldVoices, t.voices.oldWrong, t.voices.newVoices, t.voices.newWrong,
                          t.voices.heldLost, t.voices.heldLostByDesign, t.voices.restruck})
                c.add(juce::String(v));
            // The full performance comes first, then the one without the new note, matching the
            // tail columns and then the held_tail ones.
            for (const auto* tail : {&t.tail, &t.heldTail})
            {
                for (double v : {tail->peakDb, tail->decayDb, tail->unchangedDb})
                    c.add(fixed(v, 2));
                c.add(juce::String(tail->voicesLeft));
            }
            // Problems belong to the pair, so the same text is repeated on the row of each block
            // size; a filled field does not say which take failed.
            c.add(quote(r.problems.joinIntoString("; ")));
            lines.add(c.joinIntoString(","));
        }
    // Ends the last row with a line break too. With no results the table is the header line alone.
    return lines.joinIntoString("\n") + "\n";
}
} // namespace tarvex::report
