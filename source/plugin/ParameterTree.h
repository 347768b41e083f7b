#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** JUCE's parameter tree without the timer it starts to copy the parameter values into its
    ValueTree. Nothing here reads that ValueTree (the saved state is the processor's own text, and
    copyState() brings the values up to date by itself), and a timer of JUCE's own inside the
    processor would be one that a host thread making or freeing the processor races: JUCE's timer
    thread may be inside its callback while the tree is built or destroyed. The timer is stopped at
    once after JUCE's constructor starts it, before the parameters are added (adding them takes
    long enough, on a loaded machine, for the timer's first tick to come), so it never fires. */
class ParameterTree : public juce::AudioProcessorValueTreeState
{
public:
    ParameterTree(juce::AudioProcessor& owner, juce::UndoManager* undo, const juce::Identifier& type,
                  std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters)
        : AudioProcessorValueTreeState(owner, undo)
    {
        // The timer is a private base of JUCE's tree; only a cast of this form reaches it.
        ((juce::Timer&) *this).stopTimer();
        for (auto& parameter : parameters)
            createAndAddParameter(std::move(parameter));
        state = juce::ValueTree(type);
    }
};
