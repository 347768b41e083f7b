#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

typedef struct fftwf_plan_s* fftwf_plan;

namespace tarvex
{
/** Stereo convolution of the reverb send with one room's impulse response, at zero latency and
    without touching the heap on the audio thread.

    Uniformly partitioned overlap-save with partitions of P samples, where P is the largest power of
    two not longer than the response's leading silence (a room's 18 ms pre-delay gives P = 512 at
    44.1 and 48 kHz): a block convolver's P samples of latency then fall inside that silence, so the
    response is convolved from sample P on and the output lines up with the input exactly.
    Per block: one real FFT of 2P per channel in, one out; the products of older input blocks with
    the later partitions are spread evenly over the calls while the next block fills, so every call
    costs about the same whatever its size, and the order of every sum depends only on the sample
    position, never on how the stream is cut into calls.

    FFTW plans are created out of place on aligned scratch arrays (executing them allocates nothing).
    Construction (which plans and transforms the response) and destruction belong to a thread that
    may allocate; process, skipSilence and reset to the audio thread. */
class SpaceConvolver
{
public:
    /** Builds the partitions of a 1- or 2-channel response (one channel serves both sides). The
        response must start with at least 16 silent samples; generated rooms start with 18 ms. */
    explicit SpaceConvolver(const juce::AudioBuffer<float>& response);
    ~SpaceConvolver();
    SpaceConvolver(const SpaceConvolver&) = delete;
    SpaceConvolver& operator=(const SpaceConvolver&) = delete;

    int responseLength() const { return length; }
    int partitionSize() const { return P; }

    /** Samples of silent input after which every buffer of the convolver holds zeros. */
    long long quietAfter() const { return (long long) (numParts + 3) * P; }

    /** Convolves numSamples of each channel; in and out may be the same buffers. */
    void process(const float* inL, const float* inR, float* outL, float* outR, int numSamples);

    /** Moves through numSamples of silence without computing anything. Only valid when the input
        has been silent for quietAfter() samples: the state is then all zeros, so skipping leaves
        the convolver exactly as processing would have (the output is zeros either way). */
    void skipSilence(int numSamples);

    /** Clears the input history and any output in flight; the block position stays. */
    void reset();

private:
    struct Channel
    {
        std::vector<float> history;            // 2P: the previous input block, then the current one
        std::vector<float> output;             // P: the output block being played
        std::vector<float> filterRe, filterIm; // numParts × K: the response's partition spectra
        std::vector<float> inputRe, inputIm;   // numParts × K: spectra of recent input blocks
        std::vector<float> accRe, accIm;       // K: products gathered for the next output block
    };

    void accumulate(Channel& c, int partition, int slot) const;
    void finishBlock(Channel& c, int slot);
    int spreadTarget() const;

    int length = 0, P = 16, K = 17, numParts = 1;
    int pos = 0;    // samples of the current input block received
    int newest = 0; // spectrum slot of the latest complete input block
    int done = 0;   // later partitions already gathered for the current block
    Channel channels[2];
    float* fftReal = nullptr; // 2P, FFTW-aligned scratch
    float* fftComplex = nullptr; // 2K interleaved, FFTW-aligned scratch
    fftwf_plan forward = nullptr, inverse = nullptr;
};
} // namespace tarvex
