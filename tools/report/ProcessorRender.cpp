/*
 * Plays a preset through a newly created processor and returns what it put out as a stereo
 * recording. An audition's notes and control moves become MIDI messages with sample times, which
 * are sorted and fed to the processor block by block. A play head built here reports the position
 * of each block, so its sample must be set before processBlock runs. Positions below 0 are the
 * pre-roll: they are processed like the rest but left out of the recording.
 */
#include "ProcessorRender.h"

#include "Figures.h"

#include "plugin/PluginProcessor.h"
#include "sound/Arpeggiator.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarvex::report
{
namespace
{
constexpr double kBpm = 120.0;

/** A host transport that plays from the first recorded sample at 120 BPM in 4/4; the pre-roll
    runs at negative positions. */
class AuditionPlayHead : public juce::AudioPlayHead
{
public:
    explicit AuditionPlayHead(double rate) : sampleRate(rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(kBpm);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(sample);
        info.setTimeInSeconds((double) sample / sampleRate);
        const double ppq = (double) sample / sampleRate * kBpm / 60.0;
        info.setPpqPosition(ppq);
        // Floor, not truncation, keeps the bar start at or before a negative position. Sample
        // -12000 at 48 kHz is -0.5 quarter notes, and floor(-0.125) × 4 puts its bar at -4.
        info.setPpqPositionOfLastBarStart(4.0 * std::floor(ppq / 4.0));
        info.setIsPlaying(true);
        return info;
    }

    double sampleRate;
    int64_t sample = 0;
};

} // namespace

juce::AudioBuffer<float> renderPerformance(int presetIndex, std::vector<TimedMessage> events, int length,
                                           const RenderOptions& options, SoundSettings* settings,
                                           const BlockObserver& observer)
{
    // Declared before the processor, which is given its address, so it is destroyed after it.
    AuditionPlayHead playHead(options.sampleRate);
    auto processor = std::make_unique<TarvexProcessor>();
    processor->setPlayHead(&playHead);
    processor->setRateAndBufferSizeDetails(options.sampleRate, options.blockSize);
    processor->prepareToPlay(options.sampleRate, options.blockSize);
    processor->seedRandomness(presetIndex + 1); // the same performance on every run
    processor->loadPreset(presetIndex);
    if (options.muteSoundB)
        processor->setHostParam("bVol", 0.0f);

    // Read after loadPreset, so these are the preset's values and not the defaults.
    if (settings != nullptr)
    {
        settings->mono = processor->rawParam("mono") > 0.5f;
        settings->layerMode = juce::roundToInt(processor->rawParam("layerMode"));
        settings->splitNote = juce::roundToInt(processor->rawParam("splitNote"));
        settings->arpOn = processor->rawParam("arpOn") > 0.5f;
        const int rate = std::clamp(juce::roundToInt(processor->rawParam("arpRate")), 0, 5);
        // The table counts in quarter notes: an entry of 0.25 gives 0.125 s at 120 BPM.
        settings->arpStepSeconds = Arpeggiator::kRates[(size_t) rate] * 60.0 / kBpm;
        settings->latencySamples = processor->getLatencySamples();
    }

    const int block = options.blockSize;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const int preRoll = (int) std::lround(options.preRollSeconds * options.sampleRate);
    juce::AudioBuffer<float> recording(2, std::max(0, length));
    recording.clear();

    // At the same sample: note-offs, then other events, then note-ons (a repeated key is let go
    // before it is struck again).
    auto rank = [](const juce::MidiMessage& m) { return m.isNoteOff() ? 0 : m.isNoteOn() ? 2 : 1; };
    // The sort is stable, so control moves at one sample keep the order they were given in.
    std::stable_sort(events.begin(), events.end(),
                     [&](const TimedMessage& a, const TimedMessage& b)
                     { return a.time != b.time ? a.time < b.time : rank(a.message) < rank(b.message); });

    size_t next = 0;
    // The pre-roll need not be a multiple of the block size, so one block may straddle 0. With
    // 12000 samples and blocks of 512, the 24th starts at -224.
    for (int pos = -preRoll; pos < length; pos += block)
    {
        const int n = std::min(block, length - pos);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        midi.clear();
        // Because the list is sorted, one index is enough. Events before the pre-roll land on the
        // first sample played; events at or past length are not sent.
        while (next < events.size() && events[next].time < pos + n)
        {
            midi.addEvent(events[next].message, std::max(0, events[next].time - pos));
            ++next;
        }
        playHead.sample = pos;
        processor->processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
        {
            // Skips the pre-roll part of a block: at -224 the copy starts at buffer sample 224 and
            // writes 288 samples from recording sample 0.
            const int from = std::max(0, -pos);
            if (from < n)
                recording.copyFrom(c, pos + from, buffer, c, from, n - from);
        }
        if (observer)
            observer(*processor, pos, n);
    }
    processor->releaseResources();
    processor.reset();
    return recording;
}

juce::AudioBuffer<float> renderAudition(int presetIndex, const Audition& audition, const RenderOptions& options,
                                        SoundSettings* settings)
{
    std::vector<TimedMessage> events;
    for (const auto& n : audition.notes)
    {
        events.push_back({n.on, juce::MidiMessage::noteOn(1, n.note, (juce::uint8) n.velocity)});
        events.push_back({n.off, juce::MidiMessage::noteOff(1, n.note)});
    }
    for (const auto& c : audition.controls)
        events.push_back({c.time, c.kind == ControlMove::Kind::modWheel
                                      ? juce::MidiMessage::controllerEvent(1, 1, c.value)
                                      : juce::MidiMessage::channelPressureChange(1, c.value)});
    return renderPerformance(presetIndex, std::move(events), audition.length, options, settings);
}
} // namespace tarvex::report
