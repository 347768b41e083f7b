/*
 * Declares a JUCE instrument that takes MIDI in and renders in processBlock, with most other host
 * callbacks answered inline by fixed values or empty bodies.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The instrument as a host sees it. */
class TarvexProcessor : public juce::AudioProcessor
{
public:
    TarvexProcessor();

    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    /* The caller takes ownership of the returned editor; hasEditor has to agree with what this
       returns. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "ALVERIQ"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    /* JUCE asks for at least one program, because some hosts cope badly with zero. */
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};
