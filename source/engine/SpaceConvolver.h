#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <mutex>
#include <vector>

typedef struct fftwf_plan_s* fftwf_plan;

namespace tarvex
{
/** FFTW's planner is not thread-safe: every plan made with our copy of FFTW (linked into the plug-in
    with its symbols hidden, so no other plug-in in the host shares it), ours or a tool's, is made
    and destroyed under this one lock. Never held on the audio thread. */
std::mutex& fftwPlannerLock();

/** Stereo convolution of the reverb send with one room's impulse response, at zero latency and
    without touching the heap on the audio thread.

    Two or three levels of uniformly partitioned overlap-save convolution:
    - the early part with partitions of P samples, P being the largest power of two not longer than
      the response's leading silence (a room's 18 ms pre-delay gives P = 512 at 44.1 and 48 kHz): a
      block convolver's latency of P then falls inside that silence, so the response is convolved
      from sample P on and the output lines up with the input exactly;
    - from sample S = 2Q on, partitions of Q = 4P samples. Their block is due only Q samples after
      its input is complete, so its FFTs and all its products are spread over the calls of the next
      Q samples;
    - for the longer rooms, from sample T = 2R on, partitions of R = 8Q samples, scheduled like the
      late level: the 3.6 s room then needs 30 products per sample and channel instead of 338.
    The sizes balance the transforms, whose cost per sample grows with their length, against the
    products, whose number falls with it. The early level's products with older input blocks are
    spread the same way. Every call thus costs about the same whatever its size, and every sum is
    formed in an order that depends only on the sample position, never on how the stream is cut
    into calls. An input block of silence (a note's tail, a pause) has an all-zero spectrum: its
    transform and its products are skipped, so a ringing room gets cheaper as its input dies away.

    Both channels share each transform: left in the real part and right in the imaginary part of
    one complex FFT, their spectra parted by the symmetry of a real signal's spectrum and joined
    the same way for the way back (FFTW's complex transforms of these sizes cost less than two of
    its real ones, at the short ones less than one). A channel whose input or products are all
    zeros stays exactly silent.

    FFTW plans are made out of place on aligned scratch arrays (executing them allocates nothing).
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
        bool accEmpty = true;                  // no product has been added to acc since it was last cleared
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
    Level early, late, tail; // tail: a third level, like late, for the long rooms
};
} // namespace tarvex
