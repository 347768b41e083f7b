#pragma once

#include "engine/SlicedFft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace tarvex
{
/** What a SpaceConvolver needs to know of its impulse response: the ladder of partition levels,
    the spectra of the response's partitions on each level and the FFT plans of each level. None of
    it depends on what the convolver hears, so any number of convolvers, on any threads, share one
    (through std::shared_ptr) and keep only their own history: immutable once built, and FFTW runs
    one plan on different arrays from several threads at once.

    The ladder (the design is SpaceConvolver's):
    - the early level with partitions of P samples, P being the largest power of two not longer than
      the response's leading silence (at most 4096; 512 for a room's 18 ms at 44.1 and 48 kHz),
      covering the response from sample P to 8P (to its end when there are no later levels);
    - up to three later levels, each with partitions four times as long as the level before (4P,
      16P, 64P, at most 32768 samples), the level of partition S from sample 2S on, added while the
      response is at least five of its partitions long.
    Every level transforms 2S points (overlap-save): its spectra have S + 1 bins, stored per channel
    in separate real and imaginary arrays, partition after partition, already scaled so that the
    convolver's unnormalised round trip gives the convolution itself. The early level transforms
    whole (FFTW plans), the later ones in slices (SlicedFft), their responses too.

    Building (planning and transforming, a few tens of milliseconds for a room) and destruction
    belong to a thread that may allocate; the rest is read-only. */
class PartitionedResponse
{
public:
    /** Partitions a 1- or 2-channel response (one channel serves both sides). The response must
        start with at least 16 silent samples; generated rooms start with 18 ms. */
    explicit PartitionedResponse(const juce::AudioBuffer<float>& response);
    ~PartitionedResponse();
    PartitionedResponse(const PartitionedResponse&) = delete;
    PartitionedResponse& operator=(const PartitionedResponse&) = delete;

    struct Level
    {
        int size = 0, bins = 0, parts = 0, offset = 0; // partition size, S + 1, partitions; response from offset on
        std::array<std::vector<float>, 2> filterRe, filterIm; // per channel: parts × bins
        fftwf_plan forward = nullptr, inverse = nullptr;      // early level: 2S complex points, out of place
        std::unique_ptr<SlicedFft> sliced; // later levels: the same transforms, in slices spread over calls
        bool shippedPlans = false;

        bool active() const { return parts > 0; }
    };

    static constexpr int kLaterLevels = 3, kLongestPartition = 32768;

    int length() const { return responseLength; }
    const Level& early() const { return earlyLevel; }
    /** The later levels, the active ones first. */
    const std::array<Level, kLaterLevels>& later() const { return laterLevels; }
    int levelCount() const;
    /** Every transform was planned from the shipped patient search (see planComplexFft). */
    bool usesShippedPlans() const;

private:
    static void build(Level& level, const juce::AudioBuffer<float>& response, int partition, int from, int to,
                      bool sliced);

    int responseLength = 0;
    Level earlyLevel;
    std::array<Level, kLaterLevels> laterLevels;
};
} // namespace tarvex
