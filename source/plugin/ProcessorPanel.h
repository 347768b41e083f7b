#pragma once

#include "plugin/ExpressionSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>

class TarvexProcessor;

/** What the front panel's editor reaches of the processor, and nothing else: the page's two
    payloads, the panel feeds the audio thread writes (sounding keys, the scope ring), the panel's
    MIDI and split learn on their way to the audio thread, the editor's stored size and the sound
    operations the page's commands ask for. The editor never touches the audio thread's object.

    Threads: message thread only, but the feeds, which it reads as the audio thread writes them
    (each sample and key an atomic of its own, so a read never tears). */
class ProcessorPanel
{
public:
    static constexpr int kScopeSize = 4096;

    explicit ProcessorPanel(TarvexProcessor& owner) noexcept : processor(owner) {}

    /** The page's "init" payload (constant data: no lock). */
    juce::var init() const;
    /** The page's "state" payload, never mixing two sounds. */
    juce::var state() const;
    /** The same for any processor: gathered under its state lock. */
    static juce::var stateOf(const TarvexProcessor& processor);
    /** The keys sounding now, by note number. */
    std::array<bool, 128> keysDown() const noexcept;
    /** Copies the output ring into ring; returns the next sample the audio thread will write. */
    int readScope(std::array<float, kScopeSize>& ring) const noexcept;

    /** A MIDI message from the panel, for the next audio block. */
    void queueMidi(const juce::MidiMessage& message);
    /** Split learn: the next key struck sets the split point instead of sounding. */
    void armSplitLearn(bool on) noexcept;
    /** The host parameter with this id, or nullptr. */
    juce::RangedAudioParameter* findParameter(const juce::String& id) const;

    /** The editor size last stored in this instance (0 × 0 when never opened). */
    int storedWidth() const noexcept;
    int storedHeight() const noexcept;
    /** Stores the player's editor size; the saved state carries it. */
    void storeSize(int width, int height) noexcept;

    /** The sound operations of the page's commands (TarvexProcessor states what each does). */
    void reloadSlots();
    void loadPreset(int i);
    void loadPresetB(int i);
    void saveSlot(int i);
    void loadSlot(int i);
    void toggleMono();
    void uiSustain(bool on);
    void uiPanic();
    void uiBend(float v);
    void uiMod(float v);
    void startLearn(const juce::String& id);
    void clearLearn();
    void changeExpression(const std::function<void(ExpressionSettings&)>& change);

private:
    TarvexProcessor& processor;
};
