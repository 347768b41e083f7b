#pragma once

// Small fixtures for the engine tests: patches built in code, an engine ready to play, MIDI
// shorthands and the signal measurements the tests compare against the math.

#include "engine/Engine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace tarvex::test
{
inline double noteHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

/** One unison unit of the given kind, at full gain, no envelope of its own. */
inline Layer plainLayer(int kind)
{
    Layer l;
    l.kind = kind;
    return l;
}

/** A patch whose voices measure cleanly: no drift, no velocity or key scaling of level, no
    filter key tracking. */
inline std::shared_ptr<Patch> measuringPatch(std::vector<Layer> layers)
{
    auto p = std::make_shared<Patch>();
    p->layers = std::move(layers);
    p->drift = 0.0f;
    p->velSens = 0.0f;
    p->keyTrack = 0.0f;
    return p;
}

/** Knobs that leave a voice's oscillators audible as they are: filter wide open without
    resonance bump at low pitches, no filter envelope, 2 ms attack to a sustain of 1, no effects. */
inline Knobs openKnobs()
{
    Knobs k;
    k.cutoff = 16000.0f;
    k.res = 0.0f;
    k.env = 0.0f;
    k.a = 0.001f;
    k.s = 1.0f;
    k.drive = 0.0f;
    k.reverb = 0.0f;
    return k;
}

/** A prepared engine playing patch (installed as the processor does: published, then taken at block start). */
inline std::unique_ptr<Engine> makeEngine(std::shared_ptr<const Patch> patch, const Knobs& knobs = openKnobs(),
                                          double rate = 48000.0, int maxBlock = 512)
{
    auto e = std::make_unique<Engine>();
    e->random.setSeed(1234);
    e->prepare(rate, maxBlock);
    e->knobs = knobs;
    e->patches.publish(std::move(patch));
    e->takePendingPatch();
    return e;
}

inline void noteOn(Engine& e, int note, int velocity = 100, int channel = 1)
{
    e.handleMidi(juce::MidiMessage::noteOn(channel, note, (juce::uint8) velocity));
}

inline void noteOff(Engine& e, int note, int channel = 1)
{
    e.handleMidi(juce::MidiMessage::noteOff(channel, note));
}

inline void controller(Engine& e, int number, int value, int channel = 1)
{
    e.handleMidi(juce::MidiMessage::controllerEvent(channel, number, value));
}

/** The voices' stereo mix (before effects) of numSamples rendered in calls of `block`. */
struct Capture
{
    std::vector<float> left, right, outLeft, outRight;
};

inline Capture renderVoices(Engine& e, int numSamples, int block = 512)
{
    Capture c;
    std::vector<float> l((size_t) block), r((size_t) block);
    for (int done = 0; done < numSamples; done += block)
    {
        const int n = std::min(block, numSamples - done);
        e.render(l.data(), r.data(), n);
        c.left.insert(c.left.end(), e.voiceSumL.begin(), e.voiceSumL.begin() + n);
        c.right.insert(c.right.end(), e.voiceSumR.begin(), e.voiceSumR.begin() + n);
        c.outLeft.insert(c.outLeft.end(), l.begin(), l.begin() + n);
        c.outRight.insert(c.outRight.end(), r.begin(), r.begin() + n);
    }
    return c;
}

inline int soundingVoices(const Engine& e)
{
    int n = 0;
    for (const auto& v : e.voices)
        n += v.sounding() ? 1 : 0;
    return n;
}

inline int activeVoices(const Engine& e)
{
    int n = 0;
    for (const auto& v : e.voices)
        n += v.active ? 1 : 0;
    return n;
}

/** Newest voice playing note (active, sounding or not), or nullptr. */
inline const Engine::Voice* newestVoiceFor(const Engine& e, int note)
{
    const Engine::Voice* found = nullptr;
    for (const auto& v : e.voices)
        if (v.active && v.note == note && (found == nullptr || v.stamp > found->stamp))
            found = &v;
    return found;
}

/** Amplitude of the sinusoid at freqHz in x[from, from + length): a Hann-windowed single-bin DFT,
    2·|Σ w·x·e^(−iωn)| / Σ w. Components more than a few bins away leak in by well under 1 %. */
inline double toneAmplitude(const std::vector<float>& x, double freqHz, double rate, int from, int length)
{
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    const double w = 2.0 * M_PI * freqHz / rate;
    for (int n = 0; n < length; ++n)
    {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * n / length);
        sum += hann * (double) x[(size_t) (from + n)] * std::polar(1.0, -w * n);
        weights += hann;
    }
    return 2.0 * std::abs(sum) / weights;
}

/** The frequency of the strongest tone within ±3 % of nearHz in x[from, from + length): the peak
    of the Hann-windowed single-bin DFT, found by golden-section search to a thousandth of a hertz. */
inline double toneFrequency(const std::vector<float>& x, double nearHz, double rate, int from, int length)
{
    double lo = nearHz * 0.97, hi = nearHz * 1.03;
    // A coarse scan first, so that the search starts on the main lobe.
    double best = lo, bestAmplitude = -1.0;
    for (double f = lo; f <= hi; f += 0.25)
        if (const double a = toneAmplitude(x, f, rate, from, length); a > bestAmplitude)
            best = f, bestAmplitude = a;
    lo = best - 0.5;
    hi = best + 0.5;
    const double g = 0.6180339887498949;
    while (hi - lo > 1.0e-3)
    {
        const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        if (toneAmplitude(x, a, rate, from, length) > toneAmplitude(x, b, rate, from, length))
            hi = b;
        else
            lo = a;
    }
    return 0.5 * (lo + hi);
}

/** What a move did to one tone of a mix, the way the audition measures touch (the difference
    between the recording with the move and the one without), narrowed to the tone's frequency:
    the amplitude of the difference at freqHz relative to the tone's own there, in dB; −200 when
    the two recordings agree at that frequency. A tone the move left alone shows only what leaks
    from the tones it changed, far below the −20 dB at which a change is heard. */
inline double toneChangeDb(const std::vector<float>& untouched, const std::vector<float>& touched, double freqHz,
                           double rate, int from, int length)
{
    std::vector<float> difference(untouched.size());
    for (size_t n = 0; n < untouched.size() && n < touched.size(); ++n)
        difference[n] = touched[n] - untouched[n];
    const double changed = toneAmplitude(difference, freqHz, rate, from, length);
    const double tone = toneAmplitude(untouched, freqHz, rate, from, length);
    return changed > 0.0 && tone > 0.0 ? 20.0 * std::log10(changed / tone) : -200.0;
}

/** Fundamental frequency of a periodic stretch x[from, from + length): the first lag whose
    normalised autocorrelation is within 2 % of the best one in the search range (so a period is
    never mistaken for two), refined by a parabola through its neighbours. */
inline double periodFrequency(const std::vector<float>& x, double rate, int from, int length, double minHz,
                              double maxHz)
{
    const int minLag = std::max(2, (int) std::floor(rate / maxHz)), maxLag = (int) std::ceil(rate / minHz);
    std::vector<double> r((size_t) maxLag + 2, 0.0);
    const int span = length - maxLag - 2;
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int n = 0; n < span; ++n)
        {
            const double a = x[(size_t) (from + n)], b = x[(size_t) (from + n + lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        r[(size_t) lag] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    }
    double best = -1.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[(size_t) lag]);
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double a = r[(size_t) lag - 1], b = r[(size_t) lag], c = r[(size_t) lag + 1];
        if (b >= best - 0.02 && b >= a && b >= c)
        {
            const double denom = a - 2.0 * b + c;
            const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
            return rate / (lag + shift);
        }
    }
    return 0.0;
}

/** Frequency from the rising zero crossings of x[from, from + length), crossing times linearly
    interpolated: (crossings − 1) periods between the first and last. */
inline double zeroCrossingFrequency(const std::vector<float>& x, double rate, int from, int length)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (int n = from + 1; n < from + length; ++n)
    {
        const float a = x[(size_t) n - 1], b = x[(size_t) n];
        if (a < 0.0f && b >= 0.0f)
        {
            const double t = (n - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? rate * (count - 1) / (last - first) : 0.0;
}

/** Amplitude envelope of a sinusoid of known frequency whose period is exactly `period` samples:
    quadrature demodulation over one period centred on each sample. */
inline std::vector<double> envelopeOf(const std::vector<float>& x, int period)
{
    std::vector<double> env(x.size(), 0.0);
    const int half = period / 2;
    for (size_t c = (size_t) half; c + (size_t) (period - half) < x.size(); ++c)
    {
        std::complex<double> sum = 0.0;
        for (int k = 0; k < period; ++k)
        {
            const size_t n = c - (size_t) half + (size_t) k;
            sum += (double) x[n] * std::polar(1.0, -2.0 * M_PI * (double) n / period);
        }
        env[c] = 2.0 * std::abs(sum) / period;
    }
    return env;
}

/** First index from `from` on where env reaches level (linearly interpolated), or −1. */
inline double firstCrossing(const std::vector<double>& env, double level, size_t from = 0)
{
    for (size_t n = std::max<size_t>(from, 1); n < env.size(); ++n)
        if (env[n - 1] < level && env[n] >= level)
            return (double) (n - 1) + (level - env[n - 1]) / (env[n] - env[n - 1]);
    return -1.0;
}

/** First index from `from` on where env falls to level or below (linearly interpolated), or −1. */
inline double firstFall(const std::vector<double>& env, double level, size_t from = 0)
{
    for (size_t n = std::max<size_t>(from, 1); n < env.size(); ++n)
        if (env[n - 1] > level && env[n] <= level)
            return (double) (n - 1) + (env[n - 1] - level) / (env[n - 1] - env[n]);
    return -1.0;
}
/** Power spectrum of x[from, from + 2^order) under the 4-term Blackman-Harris window, whose
    sidelobes lie 92 dB down (a tone leaks nothing measurable beyond 4 bins of its own), bins of
    rate / 2^order from 0 to the Nyquist frequency. */
inline std::vector<double> blackmanHarrisPower(const std::vector<float>& x, int from, int order)
{
    const int size = 1 << order;
    std::vector<float> buffer((size_t) size * 2, 0.0f);
    for (int n = 0; n < size; ++n)
    {
        const double p = 2.0 * M_PI * n / size;
        const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2.0 * p) - 0.01168 * std::cos(3.0 * p);
        buffer[(size_t) n] = (float) (w * x[(size_t) (from + n)]);
    }
    juce::dsp::FFT fft(order);
    fft.performRealOnlyForwardTransform(buffer.data(), true);
    std::vector<double> power((size_t) size / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (double) buffer[2 * k] * buffer[2 * k] + (double) buffer[2 * k + 1] * buffer[2 * k + 1];
    return power;
}

/** The shortest window, as a power of two, in which ±cents around f0 spans at least eight bins:
    room for the window's main lobe (±4 bins) around a partial anywhere in that band. */
inline int windowOrderFor(double f0, double rate, double cents)
{
    const double band = f0 * (std::pow(2.0, cents / 1200.0) - 1.0);
    int order = 10;
    while (rate / (1 << order) > band / 8.0)
        ++order;
    return order;
}

/** How much of a spectrum's power (from 20 Hz to maxHz) lies more than `cents` away from every
    harmonic of f0, in dB of the whole. */
inline double powerBetweenHarmonicsDb(const std::vector<double>& power, double rate, double f0, double cents,
                                      double maxHz)
{
    const double binHz = rate / (2.0 * (double) (power.size() - 1)), reach = std::pow(2.0, cents / 1200.0);
    double total = 0.0, between = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
    {
        const double hz = (double) k * binHz;
        if (hz < 20.0 || hz > maxHz)
            continue;
        const double harmonic = std::max(1.0, std::round(hz / f0)) * f0;
        total += power[k];
        if (hz < harmonic / reach || hz > harmonic * reach)
            between += power[k];
    }
    return 10.0 * std::log10(std::max(between, 1e-300) / total);
}
} // namespace tarvex::test
