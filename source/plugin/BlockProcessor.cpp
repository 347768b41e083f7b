#include "plugin/BlockProcessor.h"

#include "engine/SampleRates.h"

#include <algorithm>
#include <cmath>

bool BlockProcessor::prepare(double sampleRate, int samplesPerBlock, HostBuffers hostBuffers)
{
    writableSamples =
        hostBuffers == HostBuffers::preparedLength ? std::max(0, samplesPerBlock) : std::numeric_limits<int>::max();
    // Rather silence than a note out of tune, or buffers sized from nonsense.
    if (! tarvex::isPlayableSampleRate(sampleRate) || samplesPerBlock < 1)
    {
        prepared = false;
        return false;
    }

    // Hosts may announce any block size; rendering is chunked to this many samples.
    maxBlock = juce::jlimit(64, 2048, samplesPerBlock);

    engineA.prepare(sampleRate, maxBlock);
    engineB.prepare(sampleRate, maxBlock);
    arp.prepare(sampleRate);
    uiCollector.reset();

    for (auto* buffer : {&bufAL, &bufAR, &bufBL, &bufBR})
        buffer->assign((size_t) maxBlock, 0.0f);
    // Every routed event is a channel message of at most three bytes, stored behind a six-byte
    // header; the spare 4 KiB hold the arpeggiator's own notes and sound B's all-notes-off.
    const size_t routedBytes = (size_t) kMaxEventsPerBlock * (6 + 3) + 4096;
    for (auto* events : {&uiMidi, &midiA, &midiB, &arpOut})
        events->ensureSize(routedBytes);

    // Engines have just dropped every voice, so no note is routed any more. noteB keeps its
    // contents: an entry is only read while its noteRoute bit says so.
    for (auto& channel : noteRoute)
        channel.fill(0);
    parameterNumbers.reset();

    prepared = true;
    return true;
}

void BlockProcessor::seedRandomness(juce::int64 seed)
{
    engineA.random.setSeed(seed);
    engineB.random.setSeed(seed + 1);
    arp.seedRandom(seed + 2);
}

bool BlockProcessor::process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi,
                             const BlockSettings& settings) noexcept ALVERIQ_NONBLOCKING
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = std::min(buffer.getNumSamples(), writableSamples);

    if (! prepared.load() || n <= 0 || buffer.getNumChannels() <= 0)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.clear(ch, 0, n);
        hostMidi.clear();
        return false;
    }

    uiCollector.removeNextBlockOfMessages(uiMidi, n);
    takePublishedSelection();
    expression = ExpressionSettings::unpack(mailbox.expression.load(std::memory_order_relaxed));
    handOverTuning();

    // A program change ends one segment and starts the next with its preset; without one the
    // block is one segment.
    EventCursor cursor{hostMidi.cbegin(), hostMidi.cend(), uiMidi.cbegin(), uiMidi.cend()};
    for (int start = 0, splits = 0;;)
    {
        const BlockSettings segment = settingsAt(settings, start);
        int end = n;
        const int program = routeSegment(cursor, start, n, segment, splits < kMaxProgramSplits, end);
        if (end > start)
            renderSegment(buffer, start, end - start, segment);
        if (program == kZonesChange)
            expression = nextExpression;
        else if (program >= 0)
            playProgram(program, segment);
        else
            break;
        start = end;
        ++splits;
    }
    // One that found no room to split the block (the last sample was taken, or too many came at
    // once) plays from the next block.
    if (cursor.lateProgram >= 0)
        playProgram(cursor.lateProgram, settingsAt(settings, n));

    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear(ch, 0, n);
    hostMidi.clear();

    feedScope(buffer, n);
    return true;
}

void BlockProcessor::renderSegment(juce::AudioBuffer<float>& buffer, int start, int n,
                                   const BlockSettings& settings) noexcept
{
    // A view of the segment's samples in the channels the engines write: two channel pointers fit
    // the view's own room, so it allocates nothing.
    juce::AudioBuffer<float> out(buffer.getArrayOfWritePointers(), juce::jmin(2, buffer.getNumChannels()), start, n);

    handOverToEngineA(settings);
    handOverExpression();
    arp.process(midiA, arpOut, settings.knobs, n);
    arpShown = arp.isOn();
    renderA(out, n);

    // With two MPE zones sound B plays the upper one, whatever the layer mode.
    const bool bPlays = settings.layerMode != tarvex::kLayerOff || expression.twoZones();
    if (bPlays != bPlayedLast)
    {
        // Sound B releases its notes and rings out for six seconds instead of stopping dead.
        if (! bPlays)
        {
            midiB.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            bTailSamples = (int) (engineB.sampleRate * 6.0);
        }
        bPlayedLast = bPlays;
    }

    // A release longer than the tail still plays to its end rather than stand still, to sound
    // again when layering comes back.
    if (bPlays || bTailSamples > 0 || engineB.hasActiveVoice())
    {
        handOverToEngineB(settings);
        renderB(out, n);
        if (! bPlays)
            bTailSamples -= n;

        for (int ch = 0; ch < juce::jmin(2, out.getNumChannels()); ++ch)
        {
            auto* x = out.getWritePointer(ch);
            for (int i = 0; i < n; ++i)
                x[i] = clipLayeredSum(x[i]);
        }
    }
    else
    {
        // Resting, sound B still follows the pedal, the wheels and its keys' releases: it must not
        // wake up with a pedal down that the player lifted meanwhile, which would hold every note.
        restB();
    }
}

float BlockProcessor::clipLayeredSum(float x) noexcept
{
    const float magnitude = std::abs(x);
    if (magnitude <= 0.8f)
        return x;
    return std::copysign(0.8f + 0.2f * std::tanh((magnitude - 0.8f) / 0.2f), x);
}
