#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

typedef struct fftwf_plan_s* fftwf_plan;

namespace tarvex
{
/** Stereo convolution of the reverb send with one room's impulse response, at zero latency and
    without touching the heap on the audio thread.

    Uniformly partitioned overlap-save convolution on a ladder of up to four levels:
    - the early part with partitions of P samples, P being the largest power of two not longer than
      the response's leading silence (a room's 18 ms pre-delay gives P = 512 at 44.1 and 48 kHz): a
      block convolver's latency of P then falls inside that silence, so the response is convolved
      from sample P on and the output lines up with the input exactly;
    - each later level with partitions four times as long as the level before (4P, 16P, 64P, at
      most 32768 samples), from twice its partition length on, while the rest of the response
      carries at least three of its partitions. A later level's block is due only one partition
      after its input is complete, so its FFTs and all its products are spread over the calls of
      the next partition. The 3.6 s room at 48 kHz has levels of 512, 2048, 8192 and 32768 samples
      and needs 23 products per sample and channel, where partitions of 512 alone would need 338.
    The ladder balances the transforms, whose cost per sample grows slowly with their length,
    against the products, whose number falls with it. The early level's products with older input
    blocks are spread the same way. Every call thus costs about the same whatever its size, and
    every sum is formed in an order that depends only on the sample position, never on how the
    stream is cut into calls. An input block of silence (a note's tail, a pause) has an all-zero
    spectrum: its transform and its products are skipped, so a ringing room gets cheaper as its
    input dies away.

    Both channels share each transform: left in the real part and right in the imaginary part of
    one complex FFT, their spectra parted by the symmetry of a real signal's spectrum and joined
    the same way for the way back (one complex transform of FFTW's costs less than its two real
    ones). A channel whose input or products are all zeros stays exactly silent. The plans come
    from the shipped patient search where it covers them (planComplexFft).

    Construction (planning and transforming the response) and destruction belong to a thread that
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
    int partitionSize() const { return early.size; }
    int levelCount() const;

    /** Every transform was planned from the shipped patient search (see planComplexFft). */
    bool usesShippedPlans() const;

    /** Samples of silent input after which every buffer of the convolver holds zeros. */
    long long quietAfter() const;

    /** Convolves numSamples of each channel; in and out may be the same buffers. */
    void process(const float* inL, const float* inR, float* outL, float* outR, int numSamples);

    /** Moves through numSamples of silence without computing anything. Only valid when the input
        has been silent for quietAfter() samples: the state is then all zeros, so skipping leaves
        the convolver exactly as processing would have (the output is zeros either way). */
    void skipSilence(int numSamples);

    /** Clears the input history and any output in flight; the block positions stay. */
    void reset();

private:
    struct Channel
    {
        std::vector<float> input;              // ring of 3 input blocks: the one being written, the two before
        std::vector<float> output, nextOutput; // the block being played, the one being computed
        std::vector<float> filterRe, filterIm; // parts × bins: the response's partition spectra
        std::vector<float> inputRe, inputIm;   // parts × bins: spectra of recent input blocks
        std::vector<char> silentSlot;          // parts: that input spectrum is all zeros (its products are skipped)
        std::vector<float> accRe, accIm;       // bins: products gathered for the next output block
        bool accEmpty = true;                  // no product since the last output block: acc holds nothing of this one
    };

    struct Level
    {
        int size = 0, bins = 0, parts = 0, offset = 0; // partition size; response from offset on
        int pos = 0;                                   // samples of the current input block received
        int block = 0;                                 // ring block receiving the input
        int slot = 0;                                  // spectrum slot of the latest transformed input block
        int done = 0; // early: later partitions gathered; late: work units done this block
        int task = 0; // late: next task of this block's schedule
        Channel channels[2];
        float* fftTime = nullptr; // 2 × size complex samples (left, right), FFTW-aligned scratch
        float* fftFreq = nullptr; // their 2 × size bins, interleaved
        fftwf_plan forward = nullptr, inverse = nullptr;
        bool shippedPlans = false;

        bool active() const { return parts > 0; }
        void build(const juce::AudioBuffer<float>& response, int partition, int from, int to);
        void release();
        void clear();
        static void markSilent(Channel& c); // every spectrum slot silent, acc empty: the state after silence
        float* writePosition(int ch) { return channels[ch].input.data() + (size_t) (block * size + pos); }
        void transformInputs(int toSlot);
        void accumulate(Channel& c, int partition, int fromSlot, int count); // count = 1 or 2 partitions
        void transformOutputs(float* left, float* right);
    };

    void processEarly(int m);
    void processLate(Level& l, int m);
    int earlyTarget() const;
    static int lateTarget(const Level& l);
    static int lateTaskCount(const Level& l);
    static int lateTaskWeight(const Level& l, int task);
    static void runLateTask(Level& l, int task);

    int length = 0;
    static constexpr int kLaterLevels = 3, kLongestPartition = 32768;
    Level early;
    std::array<Level, kLaterLevels> later; // the active ones first
};
} // namespace tarvex
