/*
 * Turns the recording of one audition into a set of figures. measure passes a single Figures
 * record through a scan of short blocks, the held note and the chord, which find their spans
 * through the Audition's note list and write separate fields, so their order is free. They build
 * on general helpers for envelopes, averaged spectra, band levels, centroids and onsets, which
 * clamp their spans to the recording. A part without notes leaves its fields at their defaults.
 * The transforms are made through LockedFFT, which serialises planning but not the transforms
 * themselves.
 */
#include "Figures.h"

#include "engine/FftPlans.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

namespace tarvex::report
{
namespace
{
constexpr int kBlock = 512;
constexpr double kSilentBlock = 1.0e-4; // -80 dBFS
constexpr double kClipLevel = 0.999;
constexpr double kClipKnee = 0.944; // the output stage's soft clipper starts bending here

double toDb(double power)
{
    // The floor makes silence read -200 dB instead of minus infinity, so later differences and
    // averages stay finite.
    return 10.0 * std::log10(std::max(power, 1.0e-20));
}

double noteHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Mean of the left and right squares over a span: the power a listener hears from both speakers.
double meanPower(const juce::AudioBuffer<float>& audio, int start, int end)
{
    start = std::max(start, 0);
    end = std::min(end, audio.getNumSamples());
    // An empty span has no mean; returning 0 here avoids a division by zero and reads as -200 dB
    // through toDb.
    if (end <= start)
        return 0.0;
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* x = audio.getReadPointer(c);
        for (int i = start; i < end; ++i)
            sum += (double) x[i] * x[i];
    }
    return sum / ((end - start) * (double) audio.getNumChannels());
}

// RMS deviation of a series from its Hann-weighted moving average over 2·half + 1 points; only
// points with a full window count.
double deviationFromTrend(const std::vector<double>& v, int half)
{
    // Dividing by half + 1 keeps the outermost weights above zero, so the full 2·half + 1 points
    // take part.
    std::vector<double> weights;
    for (int j = -half; j <= half; ++j)
        weights.push_back(0.5 + 0.5 * std::cos(juce::MathConstants<double>::pi * j / (half + 1)));
    double deviation = 0.0;
    int counted = 0;
    for (int k = half; k + half < (int) v.size(); ++k)
    {
        double trend = 0.0, total = 0.0;
        for (int j = -half; j <= half; ++j)
        {
            trend += weights[(size_t) (j + half)] * v[(size_t) (k + j)];
            total += weights[(size_t) (j + half)];
        }
        const double d = v[(size_t) k] - trend / total;
        deviation += d * d;
        ++counted;
    }
    // A series shorter than the window has no point to judge and reports 0, the same as a
    // perfectly steady one.
    return counted > 0 ? std::sqrt(deviation / counted) : 0.0;
}

// Spectral centroid (log2 Hz) of successive Hann frames of 2^order samples, one per hop.
std::vector<double> centroidTrack(const juce::AudioBuffer<float>& audio, int start, int end, int order, int hop,
                                  double sampleRate)
{
    const int size = 1 << order;
    LockedFFT fft(order);
    juce::dsp::WindowingFunction<float> hann((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
    // JUCE's real-only transform works in place and needs room for twice the frame size: samples
    // go in, interleaved real and imaginary parts come out.
    std::vector<float> frame((size_t) size * 2);
    std::vector<double> power((size_t) size / 2 + 1);
    std::vector<double> track;
    for (int s = std::max(0, start); s + size <= std::min(end, audio.getNumSamples()); s += hop)
    {
        std::fill(power.begin(), power.end(), 0.0);
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            // The previous channel's transform has overwritten the whole buffer, so it is cleared
            // before new samples are copied in.
            std::fill(frame.begin(), frame.end(), 0.0f);
            const float* x = audio.getReadPointer(c);
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = std::isfinite(x[s + i]) ? x[s + i] : 0.0f;
            hann.multiplyWithWindowingTable(frame.data(), (size_t) size);
            fft->performRealOnlyForwardTransform(frame.data(), true);
            for (size_t k = 0; k < power.size(); ++k)
                power[k] += (double) frame[2 * k] * frame[2 * k] + (double) frame[2 * k + 1] * frame[2 * k + 1];
        }
        // A logarithmic track makes deviations come out in octaves. centroidOf sums from 20 Hz up,
        // so the floor here takes effect just for silent frames, where it returns 0.
        track.push_back(std::log2(std::max(20.0, centroidOf(power, sampleRate))));
    }
    return track;
}

void measureBlocks(const juce::AudioBuffer<float>& audio, const Audition& a, Figures& f)
{
    const int n = audio.getNumSamples();
    // A note gets 20 ms (960 samples at 48 kHz) to start sounding before quiet blocks count
    // against it.
    const int settle = (int) (0.02 * a.sampleRate);
    for (int b0 = 0; b0 < n; b0 += kBlock)
    {
        const int b1 = std::min(b0 + kBlock, n);
        float peak = 0.0f;
        bool finite = true;
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const float* x = audio.getReadPointer(c);
            for (int i = b0; i < b1; ++i)
            {
                if (! std::isfinite(x[i]))
                    finite = false;
                else
                    peak = std::max(peak, std::abs(x[i]));
            }
        }
        if (! finite)
            ++f.nonFiniteBlocks;
        // The clip level lies above the knee, so a clipped block is counted as a knee block as
        // well.
        if (peak >= kClipLevel)
            ++f.clippedBlocks;
        if (peak > kClipKnee)
            ++f.kneeBlocks;
        f.samplePeak = std::max(f.samplePeak, (double) peak);
        // One note must cover the entire block. Rests, attacks and blocks where one note hands
        // over to the next therefore cannot count as silent.
        const bool held = std::any_of(a.notes.begin(), a.notes.end(),
                                      [&](const NoteSpan& s) { return s.on + settle <= b0 && b1 <= s.off; });
        // The peak ignores non-finite samples, so a block full of them would have a peak of 0;
        // testing finite keeps it from being counted as silence too.
        if (held && finite && peak < kSilentBlock)
            ++f.silentBlocks;
    }
}

void measureSingle(const juce::AudioBuffer<float>& audio, const Audition& a, Figures& f)
{
    if (a.single.notes.empty())
        return;
    const auto& note = a.notes[(size_t) a.single.notes.front()];
    const double sr = a.sampleRate;
    const int hop = (int) std::lround(0.001 * sr);
    // The 20 ms running maximum spans a whole period down to 50 Hz, so the zero crossings of a low
    // note do not look like dips in level.
    const auto env = peakEnvelopeDb(audio, note.on, a.single.end, hop, (int) std::lround(0.02 * sr));
    if (env.empty())
        return;
    // Point k stands for the end of its hop: with 1 ms hops, the first point is at 0.001 s.
    const auto seconds = [&](size_t k) { return (double) (k + 1) * hop / sr; }; // from note-on
    // The last point that ends by note-off: a 96000-sample hold with hops of 48 gives index 1999,
    // which is 2.0 s. The clamp covers a recording that ends sooner.
    const size_t kOff = std::min(env.size() - 1, (size_t) std::max(0, (note.off - note.on) / hop - 1));

    const size_t kPeak = (size_t) (std::max_element(env.begin(), env.end()) - env.begin());
    const double peak = env[kPeak];
    // The levels asked for lie below the peak, so the search ends at kPeak at the latest.
    auto firstAtLeast = [&](double level)
    {
        for (size_t k = 0; k < env.size(); ++k)
            if (env[k] >= level)
                return k;
        return kPeak;
    };
    f.attack = seconds(firstAtLeast(peak - 20.0));
    f.rise = seconds(firstAtLeast(peak - 3.0));

    // Decay is the time from the peak until the level is more than 20 dB below it. Unless that
    // happens before note-off, the figure is the remaining hold and stays marked as capped; a peak
    // after note-off gives 0.
    f.decayCapped = true;
    f.decay = std::max(0.0, seconds(kOff) - seconds(kPeak));
    for (size_t k = kPeak; k <= kOff; ++k)
        if (env[k] < peak - 20.0)
        {
            f.decay = seconds(k) - seconds(kPeak);
            f.decayCapped = false;
            break;
        }

    // The level of the last 100 ms of the hold, averaged in dB relative to the peak: near 0 for a
    // flat sustain, strongly negative for a sound that has died away.
    const size_t last100 = (size_t) std::max(0, (int) kOff - (int) std::lround(0.1 * sr / hop));
    double sum = 0.0;
    for (size_t k = last100; k <= kOff; ++k)
        sum += env[k];
    f.holdEnd = sum / (double) (kOff - last100 + 1) - peak;

    // Flatness over the settled hold (from 250 ms after the level first comes within 1 dB of its
    // peak), in 250 ms power windows, long enough to average a tremolo.
    const int settled = note.on + (int) (std::max(0.5, seconds(firstAtLeast(peak - 1.0)) + 0.25) * sr);
    // Settling takes at least 0.5 s: a level within 1 dB of its peak after 0.1 s still starts at
    // 0.5 s, one that gets there after 1.2 s starts at 1.45 s.
    const int window = (int) (0.25 * sr);
    double lo = 1.0e9, hi = -1.0e9;
    for (int s = settled; s + window <= note.off; s += window)
    {
        const double db = toDb(meanPower(audio, s, s + window));
        lo = std::min(lo, db);
        hi = std::max(hi, db);
    }
    // With no complete window before note-off, lo stays above hi and the flatness is 0.
    f.flatness = hi >= lo ? hi - lo : 0.0;

    // Level modulation: short-time levels (10 ms, or two periods of a low note) around their trend,
    // a Hann-weighted 0.6 s moving average. The trend follows decays and swells; its response has
    // nulls at 3.3, 5 and 6.7 Hz and stays under -30 dB above, so a tremolo or a gate shows in full.
    const int frame = std::max((int) (0.01 * sr), (int) (2.0 * sr / noteHz(note.note)));
    // Two periods outlast 10 ms below 200 Hz. At 48 kHz note 60 uses 480 samples but note 36 uses
    // 1467, so the level does not flutter with where a frame cuts the wave.
    std::vector<double> levels;
    for (int s = settled; s + frame <= note.off; s += frame)
        levels.push_back(toDb(meanPower(audio, s, s + frame)));
    // The half width is counted in frames: 480-sample frames at 48 kHz give 30, a trend over 61
    // points.
    f.wobble = deviationFromTrend(levels, (int) std::lround(0.3 * sr / frame));

    // Brightness modulation (a wobbling or wah filter, PWM, a rotary speaker): the centroid of
    // 43 ms frames every 21 ms around its 0.6 s trend, in octaves.
    const int centroidHop = 1024;
    f.brightnessMod = deviationFromTrend(centroidTrack(audio, settled, note.off, 11, centroidHop, sr),
                                         (int) std::lround(0.3 * sr / centroidHop));

    // The scan runs to the end instead of stopping at the first dip, so an echo that returns after
    // a gap still counts as release.
    size_t kLast = kOff;
    for (size_t k = kOff; k < env.size(); ++k)
        if (env[k] >= peak - 60.0)
            kLast = k;
    // If the last point is still within 60 dB of the peak, the sound outlasted the segment and the
    // release is a lower bound.
    f.releaseCapped = kLast + 1 >= env.size();
    f.release = std::max(0.0, seconds(kLast) - (note.off - note.on) / sr);

    // The span stops at note-off, so the centroid and bands describe the held sound without its
    // tail.
    const auto spectrum = powerSpectrum(audio, note.on, note.off, 12);
    f.centroid = centroidOf(spectrum, sr);

    const auto bandPower = bandPowers(spectrum, sr);
    const double total = std::accumulate(bandPower.begin(), bandPower.end(), 0.0);
    for (size_t b = 0; b < (size_t) kBands; ++b)
        f.bands[b] = (float) std::max(-120.0, toDb(bandPower[b]) - toDb(total));
}

void measureChord(const juce::AudioBuffer<float>& audio, const Audition& a, Figures& f)
{
    if (a.chord.notes.empty())
        return;
    const double sr = a.sampleRate;
    const auto& first = a.notes[(size_t) a.chord.notes.front()];
    // Skipping the first 100 ms keeps the attack out. Frames of 16384 samples give bins of about
    // 2.9 Hz at 48 kHz, fine enough to tell neighbouring low notes apart.
    const auto spectrum = powerSpectrum(audio, first.on + (int) (0.1 * sr), first.off, 14);
    const double binHz = sr / (2.0 * (double) (spectrum.size() - 1));
    std::vector<double> levels;
    for (int i : a.chord.notes)
    {
        const double hz = noteHz(a.notes[(size_t) i].note);
        // The search covers half a semitone either side of the fundamental, widened to whole bins:
        // note 60 (261.6 Hz) at 48 kHz looks at bins 86 to 92.
        const auto lo = (size_t) std::floor(hz * std::pow(2.0, -0.5 / 12.0) / binHz);
        const auto hi = (size_t) std::ceil(hz * std::pow(2.0, 0.5 / 12.0) / binHz);
        double best = 0.0;
        for (size_t k = lo; k <= hi && k < spectrum.size(); ++k)
            best = std::max(best, spectrum[k]);
        levels.push_back(toDb(best));
    }
    const double strongest = *std::max_element(levels.begin(), levels.end());
    // A note counts as heard when its fundamental is within 15 dB of the strongest one: 0, -6 and
    // -20 dB make two.
    f.notesHeard = (int) std::count_if(levels.begin(), levels.end(), [&](double l) { return l >= strongest - 15.0; });

    const auto onsets = onsetTimes(audio, a.chord.start, first.off, sr);
    f.onsets = (int) onsets.size();
    std::vector<double> intervals;
    for (size_t i = 1; i < onsets.size(); ++i)
        intervals.push_back((onsets[i] - onsets[i - 1]) / sr);
    // Fewer than two onsets give no interval, and the interval and spread keep their defaults.
    if (! intervals.empty())
    {
        // The median resists a single missed onset. The spread is the standard deviation over the
        // mean, 0 for a perfect pulse: intervals of 0.1, 0.1 and 0.2 s give a median of 0.1 s and
        // a spread of about 0.35.
        f.onsetInterval = medianOf(intervals);
        const double mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) / (double) intervals.size();
        double var = 0.0;
        for (double d : intervals)
            var += (d - mean) * (d - mean);
        f.onsetSpread = mean > 0.0 ? std::sqrt(var / (double) intervals.size()) / mean : 0.0;
    }
}
} // namespace

// Takes the values by copy because it sorts them; the caller's order is kept. An even count
// averages the middle two.
double medianOf(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

LockedFFT::LockedFFT(int order)
{
    // FFTW's planner is not thread-safe, though running finished plans is, so the lock is held
    // while the transform is created and not while it is used.
    const std::lock_guard<std::mutex> hold(tarvex::fftwPlannerLock());
    fft = std::make_unique<juce::dsp::FFT>(order);
}

LockedFFT::~LockedFFT()
{
    const std::lock_guard<std::mutex> hold(tarvex::fftwPlannerLock());
    // The transform is released here explicitly: left to the member's own destructor, it would go
    // after the lock had been dropped.
    fft.reset();
}

std::pair<double, double> loudnessOf(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int channels = std::min(2, audio.getNumChannels());
    // ebur128_destroy takes a pointer to the state pointer so that it can null it, hence the small
    // wrapper as deleter.
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init((unsigned) channels, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    // -1000 marks a loudness that could not be measured. Silence ends up there as well, since its
    // integrated loudness is minus infinity.
    if (state == nullptr)
        return {-1000.0, 0.0};
    const int n = audio.getNumSamples();
    std::vector<float> interleaved((size_t) kBlock * (size_t) channels);
    for (int b0 = 0; b0 < n; b0 += kBlock)
    {
        const int len = std::min(kBlock, n - b0);
        for (int i = 0; i < len; ++i)
            for (int c = 0; c < channels; ++c)
            {
                const float x = audio.getSample(c, b0 + i);
                // One non-finite sample would stay in the meter's recursive filters and ruin the
                // rest of the measurement, so it is fed as 0.
                interleaved[(size_t) (i * channels + c)] = std::isfinite(x) ? x : 0.0f;
            }
        ebur128_add_frames_float(state.get(), interleaved.data(), (size_t) len);
    }
    double integrated = -1000.0, range = 0.0;
    if (ebur128_loudness_global(state.get(), &integrated) != EBUR128_SUCCESS || ! std::isfinite(integrated))
        integrated = -1000.0;
    if (ebur128_loudness_range(state.get(), &range) != EBUR128_SUCCESS || ! std::isfinite(range))
        range = 0.0;
    return {integrated, range};
}

// First takes the peak of each hop, then a running maximum over the window. The window looks
// backwards only, so an attack never shows early, but a fall shows up to a window late. The hop
// must be positive, as the loop advances by it.
std::vector<float> peakEnvelopeDb(const juce::AudioBuffer<float>& audio, int start, int end, int hop, int window)
{
    start = std::max(0, start);
    end = std::min(end, audio.getNumSamples());
    std::vector<float> hopPeak;
    for (int s = start; s < end; s += hop)
    {
        float p = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const float* x = audio.getReadPointer(c);
            for (int i = s; i < std::min(s + hop, end); ++i)
                if (std::isfinite(x[i]))
                    p = std::max(p, std::abs(x[i]));
        }
        hopPeak.push_back(p);
    }
    const size_t span = (size_t) std::max(1, window / std::max(1, hop));
    std::vector<float> env(hopPeak.size());
    for (size_t k = 0; k < hopPeak.size(); ++k)
    {
        float p = 0.0f;
        // The test comes before the subtraction because the indices are unsigned. With a span of
        // 20 hops, point 5 looks at hops 0 to 5 and point 25 at hops 6 to 25.
        for (size_t j = k + 1 > span ? k + 1 - span : 0; j <= k; ++j)
            p = std::max(p, hopPeak[j]);
        env[k] = (float) (20.0 * std::log10(std::max(p, 1.0e-10f)));
    }
    return env;
}

// Averages the power of half-overlapping Hann frames over time and channels. The result is not
// scaled to full scale, so it serves for ratios and for comparing spectra of the same order.
std::vector<double> powerSpectrum(const juce::AudioBuffer<float>& audio, int start, int end, int fftOrder)
{
    const int size = 1 << fftOrder;
    LockedFFT fft(fftOrder);
    juce::dsp::WindowingFunction<float> hann((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<double> power((size_t) size / 2 + 1, 0.0);
    std::vector<float> frame((size_t) size * 2);
    start = std::max(0, start);
    end = std::min(end, audio.getNumSamples());
    int frames = 0;
    // At least one frame runs even for an empty span, which then gives a spectrum of zeros instead
    // of a division by zero.
    for (int s = start; s < end || frames == 0; s += size / 2)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            std::fill(frame.begin(), frame.end(), 0.0f);
            const float* x = audio.getReadPointer(c);
            for (int i = 0; i < size && s + i < end; ++i)
                frame[(size_t) i] = std::isfinite(x[s + i]) ? x[s + i] : 0.0f;
            hann.multiplyWithWindowingTable(frame.data(), (size_t) size);
            fft->performRealOnlyForwardTransform(frame.data(), true);
            for (size_t k = 0; k < power.size(); ++k)
                power[k] += (double) frame[2 * k] * frame[2 * k] + (double) frame[2 * k + 1] * frame[2 * k + 1];
        }
        ++frames;
        // Stops once a frame reaches the end, so that no further, mostly empty frame dilutes the
        // average: a span of 6000 samples with 4096-sample frames takes two.
        if (s + size >= end)
            break;
    }
    for (auto& p : power)
        p /= (double) frames * audio.getNumChannels();
    return power;
}

std::array<double, kBands> bandPowers(const std::vector<double>& power, double sampleRate)
{
    std::array<double, kBands> bands{};
    if (power.size() < 2)
        return bands;
    const double binHz = sampleRate / (2.0 * (double) (power.size() - 1));
    // Bin 0 is skipped because its frequency of 0 has no logarithm.
    for (size_t k = 1; k < power.size(); ++k)
    {
        // Maps 40 Hz to 0 and 16 kHz to kBands on a logarithmic scale; 800 Hz lies exactly
        // halfway, which is band 12 of 24.
        const double pos = std::log(k * binHz / 40.0) / std::log(16000.0 / 40.0) * kBands;
        // The range is tested before the cast, which rounds towards zero and would put frequencies
        // just under 40 Hz into band 0.
        if (pos >= 0.0 && pos < kBands)
            bands[(size_t) pos] += power[k];
    }
    return bands;
}

double centroidOf(const std::vector<double>& power, double sampleRate)
{
    if (power.size() < 2)
        return 0.0;
    const double binHz = sampleRate / (2.0 * (double) (power.size() - 1));
    double weighted = 0.0, total = 0.0;
    // Starting at the first bin from 20 Hz up keeps a constant offset and rumble from pulling the
    // mean down. With 4096-sample frames at 48 kHz that is bin 2, about 23 Hz.
    for (size_t k = (size_t) std::ceil(20.0 / binHz); k < power.size(); ++k)
    {
        weighted += k * binHz * power[k];
        total += power[k];
    }
    return total > 0.0 ? weighted / total : 0.0;
}

// Finds onsets by spectral flux: the summed rise of the log amplitudes from one frame to the next,
// whose peaks are then picked. Times are in samples from the clamped start, in steps of 128.
std::vector<int> onsetTimes(const juce::AudioBuffer<float>& audio, int start, int end, double sampleRate)
{
    constexpr int order = 10, size = 1 << order, hop = 128;
    start = std::max(0, start);
    end = std::min(end, audio.getNumSamples());
    if (end - start < size)
        return {};
    LockedFFT fft(order);
    juce::dsp::WindowingFunction<float> hann((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
    const size_t bins = (size_t) std::min(size / 2, (int) (8000.0 / sampleRate * size));
    // A log amplitude of 0 means full scale, so the first frame shows practically no rise against
    // this initial state and makes no false onset.
    std::vector<float> frame((size_t) size * 2), previous(bins, 0.0f), current(bins);
    std::vector<double> flux;
    // Frames end at s + size: a change shows when the frame's newest samples contain it.
    for (int s = start - size + hop; s + size <= end; s += hop)
    {
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
        {
            const int j = s + i;
            // The first frames reach back before the span, even to negative indices; those places
            // stay 0, so earlier sound does not leak in and nothing is read out of bounds.
            if (j >= start)
                frame[(size_t) i] = 0.5f * (audio.getSample(0, j) + audio.getSample(audio.getNumChannels() - 1, j));
        }
        hann.multiplyWithWindowingTable(frame.data(), (size_t) size);
        fft->performFrequencyOnlyForwardTransform(frame.data(), true);
        double sum = 0.0;
        for (size_t k = 0; k < bins; ++k)
        {
            // Amplitude relative to full scale, floored at -60 dB so that the noise floor never flickers.
            current[k] = std::log10(1.0e-3f + frame[k] * (4.0f / size));
            // Only rises add up, so a decaying note cannot hide the start of another one.
            sum += std::max(0.0f, current[k] - previous[k]);
        }
        std::swap(current, previous);
        flux.push_back(sum);
    }
    // A peak needs a neighbour on both sides, which takes three frames.
    if (flux.size() < 3)
        return {};

    // A peak is a candidate when it is the largest within 40 ms, stands well above the mean of the
    // surrounding 320 ms and above the noise of the whole span; candidates weaker than a quarter of
    // the typical candidate (a release, a beat between partials) are dropped.
    const int reach = (int) (0.04 * sampleRate / hop);
    const double top = *std::max_element(flux.begin(), flux.end());
    std::vector<int> candidates;
    for (int k = 1; k + 1 < (int) flux.size(); ++k)
    {
        bool isMax = true;
        double local = 0.0;
        int count = 0;
        for (int j = std::max(0, k - 4 * reach); j <= std::min((int) flux.size() - 1, k + 4 * reach); ++j)
        {
            if (std::abs(j - k) <= reach && flux[(size_t) j] > flux[(size_t) k])
                isMax = false;
            local += flux[(size_t) j];
            ++count;
        }
        local /= count;
        // The local mean includes the peak itself. In a silent span the flux is 0 throughout, and
        // the strict comparisons leave no candidate.
        if (isMax && flux[(size_t) k] > 1.5 * local && flux[(size_t) k] > 0.05 * top)
            candidates.push_back(k);
    }
    std::vector<double> heights;
    for (int k : candidates)
        heights.push_back(flux[(size_t) k]);
    const double typical = medianOf(heights);
    std::vector<int> onsets;
    // With heights 8, 8 and 1.5 the median is 8 and the limit 2, so the last is dropped. Frame k
    // ends (k + 1) hops after the start, and that end is reported as the onset.
    for (int k : candidates)
        if (flux[(size_t) k] >= 0.25 * typical)
            onsets.push_back((k + 1) * hop);
    return onsets;
}

// The result runs from 1 for identical sides through 0 for unrelated ones to -1 for inverted ones.
// A mono recording gives 1, and so does one where either side has no energy.
double correlationOf(const juce::AudioBuffer<float>& audio, int start, int end)
{
    if (audio.getNumChannels() < 2)
        return 1.0;
    start = std::max(0, start);
    end = std::min(end, audio.getNumSamples());
    const float* l = audio.getReadPointer(0);
    const float* r = audio.getReadPointer(1);
    double lr = 0.0, ll = 0.0, rr = 0.0;
    // A pair is skipped when either side is non-finite, so the three sums cover the same samples.
    for (int i = start; i < end; ++i)
        if (std::isfinite(l[i]) && std::isfinite(r[i]))
        {
            lr += (double) l[i] * r[i];
            ll += (double) l[i] * l[i];
            rr += (double) r[i] * r[i];
        }
    return ll > 0.0 && rr > 0.0 ? lr / std::sqrt(ll * rr) : 1.0;
}

Figures measure(const juce::AudioBuffer<float>& audio, const Audition& audition)
{
    Figures f;
    std::tie(f.loudness, f.loudnessRange) = loudnessOf(audio, audition.sampleRate);
    measureBlocks(audio, audition, f);
    f.correlation = correlationOf(audio, 0, audio.getNumSamples());
    measureSingle(audio, audition, f);
    measureChord(audio, audition, f);
    // Unlike the held note's centroid, this one covers the whole recording, including the chord,
    // the phrase and the tails.
    f.wholeCentroid = centroidOf(powerSpectrum(audio, 0, audio.getNumSamples(), 12), audition.sampleRate);
    return f;
}
} // namespace tarvex::report
