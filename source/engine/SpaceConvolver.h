#pragma once

#include "engine/PartitionedResponse.h"
#include "engine/ZeroedMemory.h"

#include <array>
#include <cstdint>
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
      after its input is complete, so its work for that block is spread evenly over the calls of
      the next partition: the forward transform, the products and the inverse transform, each cut
      into pieces of about 2048 points or bins (the transforms by SlicedFft's four steps), run in
      order as the samples of the partition come in. No call carries a whole long transform, even
      at small block sizes. The 3.6 s room at 48 kHz has levels of 512, 2048, 8192 and 32768
      samples and needs 23 products per sample and channel, where partitions of 512 alone would
      need 338.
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
    spectra, the sums being gathered, the transforms in progress and the output in flight. The
    levels read their input blocks from one history of the input, two of the longest partitions
    long (the longest level joins each sample of its older block into its transform before a new
    sample takes its place); each level writes its output in place, a piece at a time, behind the
    samples already played. All of it lies in one ZeroedMemory block, so that a convolver costs
    memory only as far as sound has reached it: a room whose send stays silent costs none, and
    nothing is zeroed when one is made.

    Construction and destruction belong to a thread that may allocate; process, skipSilence and
    reset to the audio thread. */
class SpaceConvolver
{
public:
    /** A convolver with the given partitioned response and empty history. */
    explicit SpaceConvolver(std::shared_ptr<const PartitionedResponse> response);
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

    /** A thread that may wait, while the audio thread goes on convolving: backs all of the
        convolver's memory at once (ZeroedMemory::populate), which the audio thread would otherwise
        meet page by page as the room's history fills. */
    void populate() const noexcept { memory.populate(); }

private:
    struct Channel
    {
        std::array<bool, 3> heard{}; // late levels, by block % 3: that input block holds a sample that is not zero
        float* output = nullptr;     // the block being played; a later level's next one replaces it behind the play
        float *inputRe = nullptr, *inputIm = nullptr; // parts × bins: spectra of recent input blocks
        std::vector<char> silentSlot;             // parts: that input spectrum is all zeros (its products are skipped)
        float *accRe = nullptr, *accIm = nullptr; // bins: products gathered for the next output block
        bool sounds = false;                      // acc holds products for it (else acc holds the last block's)
        bool freshPair = false;                   // late levels: the pair being gathered starts the sums
    };

    /** One piece of a later level's work for one block, in the order they run. */
    struct Task
    {
        enum Step : uint8_t
        {
            joinInput,     // input samples [from, from + count) of the two blocks into the transform
            forwardSlice,  // slice `index` of the forward transform
            splitInput,    // bins [from, from + count) of the spectrum into the input spectra
            products,      // bins [from, from + count) of partition pair index / 2, channel index % 2
            joinOutput,    // bins [from, from + count) of the sums into the inverse transform
            backwardSlice, // slice `index` of the inverse transform
            splitOutput    // output samples [from, from + count) of the inverse into the next block, in
                           // place of the block being played (it waits until those have played)
        };
        Step step;
        int index = 0, from = 0, count = 0;
        int weight = 0; // cost, in products of one bin
    };

    /** One level's history and place in the stream; its partitions and plans are `spec`'s. */
    struct Level
    {
        const PartitionedResponse::Level* spec = nullptr;
        int size = 0, bins = 0, parts = 0;            // as spec's
        int pos = 0;                                  // samples of the current input block received
        int block = 0;                                // the current input block, counted modulo 3
        int start = 0;                                // where the current input block begins in the history
        const float* history[2] = {nullptr, nullptr}; // the convolver's, per channel
        int historyLength = 0;
        int slot = 0; // spectrum slot of the latest transformed input block
        int done = 0; // early: later partitions gathered; late: weight of the tasks done
        int task = 0; // late: next task of this block's schedule
        Channel channels[2];
        float* fftTime = nullptr;   // FFTW-aligned transform arrays (left in the real parts, right in the
        float* fftFreq = nullptr;   // imaginary): the early level's are the convolver's scratch of 2 × size
                                    // complex values, a later level's its own, as SlicedFft lays them out
        float* sums = nullptr;      // the early level's acc; a later level's lives in its fftFreq, which
                                    // its transforms leave alone from the first product to the last join
        std::vector<Task> schedule; // later levels
        long long totalWeight = 0;  // of the schedule
        bool inputSilent = false;   // late: the block being transformed is silent on both channels

        bool active() const { return parts > 0; }
        /** Takes the level's shape from the response; the buffers come from placeBuffers. */
        void prepare(const PartitionedResponse::Level& level);
        /** Calls place(pointer, floats) for each of the level's buffers, in a fixed order. */
        template <typename Place>
        void placeBuffers(Place&& place);
        void pointSumsAt(float* at);
        void makeSchedule();
        void clear();
        void markSilent(); // every spectrum slot and ring block silent, no sums: the state after silence
        /** Where the two input blocks before the current one begin in the history. */
        int olderStart() const { return (start + historyLength - 2 * size) % historyLength; }
        int newerStart() const { return (start + historyLength - size) % historyLength; }
        /** The next block's input begins. */
        void nextBlock();
        /** Runs the first tasks of the schedule, the pieces joining the older input block, up to the
            one that reads sample end − 1 of it: the longest level's older block lies where the
            current one's samples go, so these read it before samples [pos, end) replace it. */
        void joinOlderBefore(int end);
        void transformInputs(int toSlot);
        /** Products of partitions partition, partition + 1 (count 1 or 2) with the input spectra
            fromSlot and the one before, over bins [fromBin, fromBin + bins), onto acc or, when fresh,
            in its place (the first products of a block); false when every one was silent. */
        bool accumulate(int ch, int partition, int fromSlot, int count, int fromBin, int bins, bool fresh);
        void transformOutputs(float* left, float* right);
        int target() const; // late: weight due by this point of the block
        void run(const Task& t);
        void rewindSchedule(); // late: the schedule where it would stand at pos over silence
    };

    void processEarly(int m);
    static void processLate(Level& l, int m);
    int earlyTarget() const;

    std::shared_ptr<const PartitionedResponse> room;
    ZeroedMemory memory;                    // every buffer below and of the levels
    float* fftTime = nullptr;               // the early level's scratch: each of its transforms is complete
    float* fftFreq = nullptr;               // within the call that starts it
    float* history[2] = {nullptr, nullptr}; // the input, per channel: a ring of historyLength samples
    int historyLength = 0;                  // two of the longest partitions
    int historyAt = 0;                      // where the next input sample goes
    Level early;
    std::array<Level, PartitionedResponse::kLaterLevels> later; // the active ones first
};
} // namespace tarvex
