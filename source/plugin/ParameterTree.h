#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** JUCE's parameter tree without the timer it starts to copy the parameter values into its
    ValueTree. Nothing here reads that ValueTree (the saved state is the processor's own text, and
    copyState() brings the values up to date by itself), and a timer of JUCE's own inside the
    processor would be one that a host thread freeing the processor races: JUCE's timer thread may
    be inside its callback, which even restarts it, while the tree is destroyed. It is stopped as
    soon as it has started, a tenth of a second before it could first fire. */
class ParameterTree : public juce::AudioProcessorValueTreeState
{
public:
    ParameterTree(juce::AudioProcessor& owner, juce::UndoManager* undo, const juce::Identifier& type,
                  ParameterLayout layout)
        : AudioProcessorValueTreeState(owner, undo, type, std::move(layout))
    {
        // The timer is a private base of JUCE's tree; only a cast of this form reaches it.
        ((juce::Timer&) *this).stopTimer();
    }
};
