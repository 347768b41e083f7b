#pragma once

#include "engine/PartitionedResponse.h"

#include <array>
#include <memory>
#include <vector>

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

    The ladder, the response's spectra and the plans are a PartitionedResponse, which convolvers
    of the same room share; a convolver holds only what it has heard: its input blocks and their
    spectra, the sums being gathered and the output in flight.

    Construction and destruction belong to a thread that may allocate; process, skipSilence and
    reset to the audio thread. */
class SpaceConvolver
{
public:
    /** A convolver with the given partitioned response and empty history. */
    explicit SpaceConvolver(std::shared_ptr<const PartitionedResponse> response);
    ~SpaceConvolver();
    SpaceConvolver(const SpaceConvolver&) = delete;
    SpaceConvolver& operator=(const SpaceConvolver&) = delete;

    int responseLength() const { return room->length(); }
    int partitionSize() const { return early.size; }
    int levelCount() const { return room->levelCount(); }
    const PartitionedResponse& response() const { return *room; }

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
        std::vector<float> inputRe, inputIm;   // parts × bins: spectra of recent input blocks
        std::vector<char> silentSlot;          // parts: that input spectrum is all zeros (its products are skipped)
        std::vector<float> accRe, accIm;       // bins: products gathered for the next output block
        bool accEmpty = true;                  // no product since the last output block: acc holds nothing of this one
    };

    /** One level's history and place in the stream; its partitions and plans are `spec`'s. */
    struct Level
    {
        const PartitionedResponse::Level* spec = nullptr;
        int size = 0, bins = 0, parts = 0; // as spec's
        int pos = 0;                       // samples of the current input block received
        int block = 0;                     // ring block receiving the input
        int slot = 0;                      // spectrum slot of the latest transformed input block
        int done = 0;                      // early: later partitions gathered; late: work units done this block
        int task = 0;                      // late: next task of this block's schedule
        Channel channels[2];
        float* fftTime = nullptr; // the convolver's scratch: 2 × size complex samples (left, right)
        float* fftFreq = nullptr; // and their 2 × size bins, interleaved

        bool active() const { return parts > 0; }
        void prepare(const PartitionedResponse::Level& level, float* time, float* freq);
        void clear();
        static void markSilent(Channel& c); // every spectrum slot silent, acc empty: the state after silence
        float* writePosition(int ch) { return channels[ch].input.data() + (size_t) (block * size + pos); }
        void transformInputs(int toSlot);
        void accumulate(int ch, int partition, int fromSlot, int count); // count = 1 or 2 partitions
        void transformOutputs(float* left, float* right);
    };

    void processEarly(int m);
    void processLate(Level& l, int m);
    int earlyTarget() const;
    static int lateTarget(const Level& l);
    static int lateTaskCount(const Level& l);
    static int lateTaskWeight(const Level& l, int task);
    static void runLateTask(Level& l, int task);

    std::shared_ptr<const PartitionedResponse> room;
    float* fftTime = nullptr; // scratch of the longest level's size, shared by all levels: each
    float* fftFreq = nullptr; // transform is complete within the call that starts it
    Level early;
    std::array<Level, PartitionedResponse::kLaterLevels> later; // the active ones first
};
} // namespace tarvex
