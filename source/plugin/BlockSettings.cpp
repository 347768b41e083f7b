#include "plugin/BlockSettings.h"

#include <array>
#include <cmath>

BlockSettingsReader::BlockSettingsReader(juce::AudioProcessorValueTreeState& apvts)
    : mono(sourceFor(apvts, "mono")), layerMode(sourceFor(apvts, "layerMode")),
      splitNote(sourceFor(apvts, "splitNote")), bOct(sourceFor(apvts, "bOct")), pcOn(sourceFor(apvts, "pcOn")),
      bVol(sourceFor(apvts, "bVol")), atAmt(sourceFor(apvts, "atAmt"))
{
    for (const auto& knob : tarvex::knobDefs())
        knobs.push_back({apvts.getRawParameterValue(knob.id), knob.defaultValue});
}

BlockSettingsReader::Source BlockSettingsReader::sourceFor(juce::AudioProcessorValueTreeState& apvts, const char* id)
{
    auto* param = apvts.getParameter(id);
    jassert(param != nullptr);
    return {apvts.getRawParameterValue(id), param->convertFrom0to1(param->getDefaultValue())};
}

float BlockSettingsReader::Source::get() const noexcept
{
    // A host can set any float: one that is not a number plays as the parameter's default.
    const float v = value->load(std::memory_order_relaxed);
    return std::isfinite(v) ? v : defaultValue;
}

BlockSettings BlockSettingsReader::read(juce::AudioPlayHead* playHead) const noexcept
{
    BlockSettings s;

    std::array<float, tarvex::kNumKnobs> values{};
    for (size_t i = 0; i < values.size() && i < knobs.size(); ++i)
        values[i] = knobs[i].get();
    tarvex::fillKnobs(s.knobs, values.data());
    s.knobs.mono = mono.get() > 0.5f;

    if (playHead != nullptr)
    {
        if (const auto position = playHead->getPosition())
        {
            // A tempo that is not a positive number is no tempo: the default stays.
            if (const auto bpm = position->getBpm(); bpm && *bpm > 0.0 && std::isfinite(*bpm))
                s.knobs.bpm = *bpm;
            // A host without a musical position is treated as stopped: nothing can lock to it. So is
            // one whose position is not a number or lies beyond 10^9 quarter notes (fifteen years
            // at 120 BPM), where step and phase arithmetic would lose every digit.
            if (const auto ppq = position->getPpqPosition(); ppq && std::abs(*ppq) < 1.0e9)
            {
                s.knobs.ppq = *ppq;
                s.knobs.playing = position->getIsPlaying();
            }
        }
    }

    s.layerMode = juce::roundToInt(layerMode.get());
    s.splitNote = juce::roundToInt(splitNote.get());
    s.bShiftSemitones = juce::roundToInt(bOct.get()) * 12;
    s.programChangeOn = pcOn.get() > 0.5f;
    s.bVolume = bVol.get();
    s.aftertouchAmount = juce::jlimit(0.0f, 1.0f, atAmt.get());
    return s;
}
