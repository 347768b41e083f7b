// Sample rates and block sizes as hosts announce and send them: rates the instrument cannot play,
// blocks longer than the host said they would be, and the look-ahead's delay told to the host.
#include "ProcessorFixture.h"

#include <cmath>
#include <limits>

using namespace tarvex::test;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

juce::MidiBuffer noteOnAt(int position, int note = 60)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 110), position);
    return midi;
}

/** Channel 0 of `samples` samples rendered in blocks of `block`, a note struck at sample 0. */
std::vector<float> renderNote(TarvexProcessor& p, int samples, int block = 512)
{
    std::vector<float> out;
    for (int done = 0; done < samples; done += block)
    {
        const auto buffer = runBlock(p, done == 0 ? noteOnAt(0) : juce::MidiBuffer{}, block);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    return out;
}

/** A processor made as the given JUCE wrapper makes one, then prepared as the tests' hosts do. */
std::unique_ptr<TarvexProcessor> makeProcessorOf(juce::AudioProcessor::WrapperType wrapper, int blockSize)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto p = std::make_unique<TarvexProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    p->setRateAndBufferSizeDetails(48000.0, blockSize);
    p->prepareToPlay(48000.0, blockSize);
    return p;
}

int firstNonZero(const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return (int) i;
    return -1;
}

float peakOf(const std::vector<float>& x)
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::isfinite(v) ? std::max(peak, std::abs(v)) : kInf;
    return peak;
}
} // namespace

TEST(HostSizes, PreparationsItCannotPlayLeaveItSilentUntilASaneOne)
{
    // Rates an instrument cannot play in tune, or whose buffers would be sized from nonsense, and
    // block sizes that leave no room to write into.
    struct Case
    {
        double rate;
        int block;
    };
    const Case cases[] = {{0.0, 512}, {-48000.0, 512}, {kNaN, 512},     {kInf, 512},  {-kInf, 512},   {1.0e9, 512},
                          {1.0, 512}, {7999.0, 512},   {768001.0, 512}, {48000.0, 0}, {48000.0, -512}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << ", block " << c.block);
        auto p = makePreparedProcessor(48000.0, 512);
        ASSERT_GT(peakOf(renderNote(*p, 8192)), 0.01f) << "sounds before";

        EXPECT_NO_THROW(p->prepareToPlay(c.rate, c.block));
        const auto out = renderNote(*p, 8192);
        EXPECT_EQ(peakOf(out), 0.0f) << "first sound at " << firstNonZero(out);

        p->prepareToPlay(48000.0, 512);
        EXPECT_GT(peakOf(renderNote(*p, 8192)), 0.01f) << "sounds again after a sane prepare";
    }
}

TEST(HostSizes, PlayableRatesSoundAndReportTheLookAheadAsLatency)
{
    // The output stage delays everything by its 6 ms look-ahead, round(rate × 0.006) samples. A
    // note struck at sample 0 starts from its envelope's zero, so it is heard from the look-ahead's
    // end or a sample or two later.
    for (const double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 768000.0})
    {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        auto p = makePreparedProcessor(rate, 512);
        const int lookAhead = (int) std::lround(rate * 0.006);
        const auto out = renderNote(*p, lookAhead + (int) (rate * 0.05));

        EXPECT_EQ(p->getLatencySamples(), lookAhead);
        EXPECT_GE(firstNonZero(out), lookAhead);
        EXPECT_LE(firstNonZero(out), lookAhead + 2);
        const float peak = peakOf(out);
        EXPECT_GT(peak, 0.01f);
        EXPECT_LE(peak, 1.0f);
    }
}

TEST(HostSizes, ABlockLongerThanPreparedIsWrittenAsFarAsItsWrapperHoldsIt)
{
    // JUCE's VST3 wrapper renders into a scratch buffer of the prepared size and hands the host's
    // length to the processor: whatever lies past the prepared length is not ours to write. The
    // LV2 wrapper and hosts in the same program hand over buffers of the length they claim, which
    // are rendered in full. Here every channel is the writable length followed by a guard that must
    // stay untouched, and the note, placed past the prepared length (or past the whole block), must
    // still be played.
    constexpr auto vst3 = juce::AudioProcessor::wrapperType_VST3;
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        int prepared, length, channels, notePosition;
    };
    const Case cases[] = {
        {vst3, 512, 600, 2, 550},                                          // 88 samples past a 512-sample scratch
        {vst3, 512, 4096, 2, 100},                                         // many chunks' worth
        {vst3, 512, 600, 1, 700},                                          // mono, the note past the block's end
        {vst3, 512, 600, 4, 0},                                            // more channels than the bus
        {vst3, 32, 40, 2, 35},                                             // prepared below the smallest render chunk
        {vst3, 3000, 5000, 2, 4000},                                       // prepared above the largest render chunk
        {juce::AudioProcessor::wrapperType_LV2, 512, 600, 2, 550},         // rendered in full
        {juce::AudioProcessor::wrapperType_Undefined, 512, 4096, 1, 4000}, // a host in the same program
    };
    constexpr float kGuard = 1234.5f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << juce::AudioProcessor::getWrapperTypeDescription(c.wrapper) << ", prepared "
                                        << c.prepared << ", block " << c.length << ", " << c.channels
                                        << " channels, note at " << c.notePosition);
        auto p = makeProcessorOf(c.wrapper, c.prepared);
        const int writable = c.wrapper == vst3 ? c.prepared : c.length;
        std::vector<std::vector<float>> memory((size_t) c.channels, std::vector<float>((size_t) c.length));
        std::vector<float*> channels;
        for (auto& channel : memory)
            channels.push_back(channel.data());
        juce::AudioBuffer<float> buffer(channels.data(), c.channels, c.length);

        float heard = 0.0f;
        for (int b = 0; b < 40; ++b)
        {
            for (auto& channel : memory)
                std::fill(channel.begin(), channel.end(), kGuard);
            auto midi = b == 0 ? noteOnAt(c.notePosition) : juce::MidiBuffer{};
            p->processBlock(buffer, midi);

            for (size_t ch = 0; ch < memory.size(); ++ch)
            {
                const auto& x = memory[ch];
                const auto written = x.begin() + writable;
                ASSERT_EQ(std::count(written, x.end(), kGuard), x.end() - written)
                    << "channel " << ch << ", block " << b;
                for (auto it = x.begin(); it != written; ++it)
                {
                    ASSERT_TRUE(std::isfinite(*it) && std::abs(*it) <= 1.0f) << "channel " << ch << ", block " << b;
                    if (ch >= 2)
                    {
                        ASSERT_EQ(*it, 0.0f) << "extra channels are silent";
                    }
                    heard = std::max(heard, std::abs(*it));
                }
            }
            if (b == 0)
            {
                EXPECT_EQ(p->block.engineA.heldKeys, std::vector<int>{60});
            }
        }
        EXPECT_GT(heard, 0.01f);
    }
}

TEST(HostSizes, AnUnplayablePreparationClearsNoMoreThanTheVst3WrapperHolds)
{
    // Silent, but still not past the block size the host announced.
    auto p = makeProcessorOf(juce::AudioProcessor::wrapperType_VST3, 512);
    p->prepareToPlay(kNaN, 256);
    std::vector<float> left(300, 1.0f), right(300, 1.0f);
    float* channels[] = {left.data(), right.data()};
    juce::AudioBuffer<float> buffer(channels, 2, 300);
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);

    for (const auto* x : {&left, &right})
    {
        EXPECT_EQ(std::count(x->begin(), x->begin() + 256, 0.0f), 256);
        EXPECT_EQ(std::count(x->begin() + 256, x->end(), 1.0f), 44);
    }
}
