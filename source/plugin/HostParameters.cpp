#include "plugin/HostParameters.h"

#include <cmath>

HostParameters::Parameters HostParameters::createParameters()
{
    // Version hint 1 on every ID: hosts that store parameters by index keep working when
    // parameters are added later.
    constexpr int kVersionHint = 1;
    Parameters layout;

    for (const auto& knob : tarvex::knobDefs())
        layout.push_back(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{knob.id, kVersionHint}, knob.name, tarvex::makeRange(knob), knob.defaultValue));

    layout.push_back(
        std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"mono", kVersionHint}, "Mono", false));

    for (const auto& extra : tarvex::extraDefs())
        layout.push_back(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{extra.id, kVersionHint}, extra.name,
            juce::NormalisableRange<float>{extra.min, extra.max, extra.step}, extra.defaultValue));

    return layout;
}

juce::AudioProcessorValueTreeState::ParameterLayout HostParameters::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (auto& parameter : createParameters())
        layout.add(std::move(parameter));
    return layout;
}

std::unique_ptr<juce::AudioParameterBool> HostParameters::createBypass()
{
    // JUCE numbers a VST3 parameter by the hash of its id; this one hashes to 0x62797073, 'byps'.
    return std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"bypass10tsxlm", 1}, "Bypass", false);
}

HostParameters::HostParameters(juce::AudioProcessor& processor, ParameterTree& parameterTree)
    : owner(processor), tree(parameterTree)
{
    for (const auto& knob : tarvex::knobDefs())
        knobParams.push_back(tree.getParameter(knob.id));
    monoParam = tree.getParameter("mono");
}

float HostParameters::plainValueOf(const juce::RangedAudioParameter& param) noexcept
{
    // The same conversion the parameter tree makes for its raw values, from the value the
    // parameter holds right now (set, if perhaps not yet told to the host).
    return param.convertFrom0to1(param.getValue());
}

float HostParameters::rawParam(juce::StringRef id) const noexcept
{
    if (const auto* param = tree.getParameter(id))
    {
        const float v = plainValueOf(*param);
        // A host can set any float: one that is not a number plays as the parameter's default.
        return std::isfinite(v) ? v : param->convertFrom0to1(param->getDefaultValue());
    }
    return 0.0f;
}

std::array<float, tarvex::kNumKnobs> HostParameters::knobValues() const noexcept
{
    std::array<float, tarvex::kNumKnobs> values{};
    for (size_t j = 0; j < values.size() && j < knobParams.size(); ++j)
        values[j] = plainValueOf(*knobParams[j]);
    return values;
}

bool HostParameters::mono() const noexcept
{
    return plainValueOf(*monoParam) > 0.5f;
}

std::vector<float> HostParameters::values() const
{
    std::vector<float> values;
    for (const auto* param : owner.getParameters())
        values.push_back(param->getValue());
    return values;
}

HostParameters::Mask HostParameters::setQuietly(juce::StringRef id, float plainValue)
{
    auto* param = tree.getParameter(id);
    // A value that is not a finite number (from a state, a memory or the page) leaves the knob as it is.
    if (param == nullptr || ! std::isfinite(plainValue))
        return 0;

    // The parameter's own range normalises and clamps, so out-of-range values land on the ends.
    param->setValue(param->convertTo0to1(plainValue));
    const int index = param->getParameterIndex();
    return index >= 0 && index < 64 ? Mask{1} << index : 0;
}

void HostParameters::notifyHost(Mask changed)
{
    const auto& params = owner.getParameters();
    for (int i = 0; i < params.size() && i < 64; ++i)
        if ((changed >> i) & 1u)
            params[i]->sendValueChangedMessageToListeners(params[i]->getValue());
}

void HostParameters::set(juce::StringRef id, float plainValue)
{
    notifyHost(setQuietly(id, plainValue));
}

void HostParameters::announce(const std::vector<float>& before, const std::vector<float>& after)
{
    // A VST3 host only hears of a change JUCE sees on its message thread, and records it as the
    // user's own edit only inside a gesture: without one a host keeps, and saves, the values from
    // before the program. Also what moves the raw values the audio thread reads. The values told are
    // the program's own: should an echo of an older edit have landed since, the host sends these back.
    const auto& params = owner.getParameters();
    for (int i = 0; i < params.size() && i < (int) before.size() && i < (int) after.size(); ++i)
        if (after[(size_t) i] != before[(size_t) i])
        {
            auto* param = params[i];
            param->beginChangeGesture();
            param->sendValueChangedMessageToListeners(after[(size_t) i]);
            param->endChangeGesture();
        }
    owner.updateHostDisplay(juce::AudioProcessor::ChangeDetails{}.withProgramChanged(true));
}
