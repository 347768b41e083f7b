#pragma once

#include "plugin/ParameterTree.h"
#include "sound/KnobTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/** The 40 host parameters as the rest of the processor sees them: created in their fixed order (the
    33 knobs, "mono", the six live settings), read as plain values, set quietly or with the host told,
    and a program's changes announced to the host.

    A change of sound sets its parameters under the processor's state lock without telling the host
    (`setQuietly`), so that a state read under that lock never mixes two sounds; the host hears of
    them once the lock is released (`notifyHost`): a host callback may well wait for a lock of the
    host's own that one of its threads holds while it asks us for the state.

    Threads. The reads (`rawParam`, `knobValues`, `mono`, `values`) are lock-free and run on any
    thread; the audio thread reads the parameters through BlockSettingsReader instead. Setting and
    telling run on the message thread, or on a host's thread that restores a state. */
class HostParameters
{
public:
    /** Bit i: host parameter i. */
    using Mask = std::uint64_t;

    using Parameters = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;
    /** The host parameters in their order: the knobs, "mono", then the extras. */
    static Parameters createParameters();
    /** The same parameters as JUCE's layout (ParameterTree is built from createParameters). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
    /** The VST3 bypass switch, named "Bypass", off by default. Its id gives the same VST3 parameter
        number as the switch JUCE's wrapper adds by itself ('byps'), so projects keep its automation. */
    static std::unique_ptr<juce::AudioParameterBool> createBypass();

    /** processor and tree: the parameters' owner and the tree built from createParameters. */
    HostParameters(juce::AudioProcessor& processor, ParameterTree& tree);

    /** A parameter's plain value as it is set now, not a number included. */
    static float plainValueOf(const juce::RangedAudioParameter& param) noexcept;
    /** Plain value of a parameter as it is set now (the host may not have heard of it yet), its
        default while a host has set it to a value that is not a number; 0 for an unknown id. */
    float rawParam(juce::StringRef id) const noexcept;
    /** The knobs' plain values as they are set now, in knob-table order. */
    std::array<float, tarvex::kNumKnobs> knobValues() const noexcept;
    /** "mono" as it is set now. */
    bool mono() const noexcept;
    /** The normalised values as they are set now, in parameter order. */
    std::vector<float> values() const;

    /** Sets a parameter to a plain value (clamped by its range) without telling anyone; returns
        the parameter's bit. An unknown id, and a value that is not a finite number, are skipped. */
    Mask setQuietly(juce::StringRef id, float plainValue);
    /** Tells the host and the listeners of every parameter in changed: also what moves the raw
        values the audio thread reads. */
    void notifyHost(Mask changed);
    /** setQuietly, then notifyHost. */
    void set(juce::StringRef id, float plainValue);
    /** Tells the host and the listeners, each inside a change gesture, of every parameter whose
        normalised value in after differs from before, as the value in after; then that the program
        changed. */
    void announce(const std::vector<float>& before, const std::vector<float>& after);

    std::vector<juce::RangedAudioParameter*> knobParams; // knob table order
    juce::RangedAudioParameter* monoParam = nullptr;

private:
    juce::AudioProcessor& owner;
    ParameterTree& tree;
};
