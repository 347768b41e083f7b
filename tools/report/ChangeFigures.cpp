/*
 * Measures clicks in a recording and judges which of two reference sounds it resembles. For a
 * match, the same span of the three recordings becomes averaged power spectra, each pair of
 * spectra becomes one distance between band balances, and the three distances decide the verdict
 * that isOtherSound later reads. The click measures work on samples instead: a plain difference of
 * neighbours, and the energy left after a steep high-pass. The functions keep no state between
 * calls.
 */
#include "ChangeFigures.h"

#include "Figures.h"
#include "Touch.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarvex::report
{
namespace
{
constexpr double kWindowSeconds = 0.020;

double toDb(double power)
{
    return 10.0 * std::log10(std::max(power, 1.0e-30));
}
} // namespace

double stepDbOf(const juce::AudioBuffer<float>& audio, int start, int end)
{
    double step = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* x = audio.getReadPointer(c);
        // Starting at 1 keeps x[i - 1] inside the buffer. For a later start, the step into the
        // span from the sample before it counts too.
        for (int i = std::max(1, start); i < std::min(end, audio.getNumSamples()); ++i)
            step = std::max(step, (double) std::abs(x[i] - x[i - 1]));
    }
    return step > 0.0 ? std::max(kQuietDb, 20.0 * std::log10(step)) : kQuietDb;
}

double burstDbOf(const juce::AudioBuffer<float>& audio, int start, int end, double sampleRate)
{
    // The run-in is taken from the start as passed in, before clamping: 2400 samples at 48 kHz,
    // fewer near the beginning of the recording.
    const int from = std::max(0, start - (int) std::lround(0.05 * sampleRate));
    start = std::max(0, start);
    end = std::min(end, audio.getNumSamples());
    double energy = 0.0;
    int counted = 0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        juce::IIRFilter first, second;
        first.setCoefficients(juce::IIRCoefficients::makeHighPass(sampleRate, 8000.0, 0.54119610));
        second.setCoefficients(juce::IIRCoefficients::makeHighPass(sampleRate, 8000.0, 1.30656296));
        const float* x = audio.getReadPointer(c);
        for (int i = from; i < end; ++i)
        {
            const float y = second.processSingleSampleRaw(first.processSingleSampleRaw(x[i]));
            // Run-in samples pass through the filters but stay out of the mean, otherwise the
            // filters' own start-up would read as a burst.
            if (i >= start)
            {
                energy += (double) y * y;
                ++counted;
            }
        }
    }
    return counted > 0 ? std::max(kQuietDb, toDb(energy / counted)) : kQuietDb;
}

std::pair<double, double> loudestClick(const juce::AudioBuffer<float>& audio, int from, int to, double sampleRate)
{
    // At 48 kHz this is 480 samples either side of the centre, with centres 48 samples apart, so
    // neighbouring windows overlap and a click cannot fall between them.
    const int half = (int) std::lround(kWindowSeconds * sampleRate / 2.0);
    const int hop = std::max(1, (int) std::lround(0.001 * sampleRate));
    double burst = kQuietDb;
    for (int centre = from; centre <= to; centre += hop)
        burst = std::max(burst, burstDbOf(audio, centre - half, centre + half, sampleRate));
    return {stepDbOf(audio, from - half, to + half), burst};
}

double balanceDistanceDb(const std::vector<double>& power, const std::vector<double>& otherPower, double sampleRate)
{
    const auto x = bandPowers(power, sampleRate), y = bandPowers(otherPower, sampleRate);
    // Subtracting each spectrum's own total cancels a gain difference. Two silent spectra have 0
    // dB in each band and so lie 0 apart.
    const double totalX = toDb(std::accumulate(x.begin(), x.end(), 0.0));
    const double totalY = toDb(std::accumulate(y.begin(), y.end(), 0.0));
    double loudest = -300.0;
    for (size_t b = 0; b < (size_t) kBands; ++b)
        loudest = std::max({loudest, toDb(x[b]) - totalX, toDb(y[b]) - totalY});
    // With the loudest band at -3 dB the floor is -33 dB, so bands at -40 and -50 dB both count as
    // -33 and add nothing.
    const double floor = loudest - 30.0;
    double sum = 0.0;
    for (size_t b = 0; b < (size_t) kBands; ++b)
    {
        const double d = std::max(floor, toDb(x[b]) - totalX) - std::max(floor, toDb(y[b]) - totalY);
        sum += d * d;
    }
    return std::sqrt(sum / kBands);
}

SoundMatch matchSound(const juce::AudioBuffer<float>& heard, const juce::AudioBuffer<float>& oldSound,
                      const juce::AudioBuffer<float>& newSound, int start, int end, double sampleRate)
{
    SoundMatch m;
    const auto sHeard = powerSpectrum(heard, start, end, 12);
    const auto sOld = powerSpectrum(oldSound, start, end, 12);
    const auto sNew = powerSpectrum(newSound, start, end, 12);
    m.toOldDb = balanceDistanceDb(sHeard, sOld, sampleRate);
    m.toNewDb = balanceDistanceDb(sHeard, sNew, sampleRate);
    m.apartDb = balanceDistanceDb(sOld, sNew, sampleRate);
    m.centroidHz = centroidOf(sHeard, sampleRate);
    m.oldCentroidHz = centroidOf(sOld, sampleRate);
    m.newCentroidHz = centroidOf(sNew, sampleRate);
    m.levelDb = levelDbOf(heard, start, end);
    m.oldLevelDb = levelDbOf(oldSound, start, end);
    m.newLevelDb = levelDbOf(newSound, start, end);
    m.residualDb = compareControl(oldSound, heard, start, end).changeDb;
    // The order matters: when the references are under 3 dB apart, being nearer to one means
    // nothing. With the references 5 dB apart, distances of 9 and 10 exceed 8 and give neither,
    // while 7 and 4 give fresh. A tie goes to old.
    if (m.apartDb < kAlikeDb)
        m.verdict = SoundMatch::Verdict::alike;
    else if (std::min(m.toOldDb, m.toNewDb) > m.apartDb + kAlikeDb)
        m.verdict = SoundMatch::Verdict::neither;
    else
        m.verdict = m.toOldDb <= m.toNewDb ? SoundMatch::Verdict::old : SoundMatch::Verdict::fresh;
    return m;
}

bool isOtherSound(const SoundMatch& m, SoundMatch::Verdict wanted)
{
    if (m.verdict == wanted || m.verdict == SoundMatch::Verdict::alike)
        return false;
    // A recording nearer the other sound still passes if it is close to the wanted one: 2.5 dB
    // from old and 2 dB from new is not another sound when old is wanted.
    return (wanted == SoundMatch::Verdict::old ? m.toOldDb : m.toNewDb) > kAlikeDb;
}

const char* verdictName(SoundMatch::Verdict verdict)
{
    switch (verdict)
    {
    case SoundMatch::Verdict::old:
        return "old";
    case SoundMatch::Verdict::fresh:
        return "new";
    case SoundMatch::Verdict::alike:
        return "alike";
    case SoundMatch::Verdict::neither:
        return "neither";
    }
    return "alike";
}
} // namespace tarvex::report
