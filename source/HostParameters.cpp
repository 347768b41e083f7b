// The 40 host parameters: how they are created, read on the audio thread and set from the
// message thread.
#include "PluginProcessor.h"

juce::AudioProcessorValueTreeState::ParameterLayout TarvexProcessor::createParameterLayout()
{
    // Version hint 1 on every ID: hosts that store parameters by index keep working when
    // parameters are added later.
    constexpr int kVersionHint = 1;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& knob : tarvex::knobDefs())
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{knob.id, kVersionHint}, knob.name,
                                                               tarvex::makeRange(knob), knob.defaultValue));

    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"mono", kVersionHint}, "Mono", false));

    for (const auto& extra : tarvex::extraDefs())
        layout.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{extra.id, kVersionHint}, extra.name,
            juce::NormalisableRange<float>{extra.min, extra.max, extra.step}, extra.defaultValue));

    return layout;
}

float TarvexProcessor::rawParam(juce::StringRef id) const noexcept
{
    // The look-up walks a small sorted table keyed by StringRef: no allocation, no lock.
    if (auto* value = apvts.getRawParameterValue(id))
        return value->load(std::memory_order_relaxed);
    return 0.0f;
}

void TarvexProcessor::setHostParam(juce::StringRef id, float plainValue)
{
    auto* param = apvts.getParameter(id);
    if (param == nullptr)
        return;

    // The parameter's own range normalises and clamps, so out-of-range values land on the ends.
    const float normalised = param->convertTo0to1(plainValue);
    param->setValue(normalised);
    param->sendValueChangedMessageToListeners(normalised);
}
