#pragma once

#include "page/PageCommands.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>

/** What the front panel's editor reaches of the processor, and nothing else: the page's two
    payloads, the panel feeds the audio thread writes (sounding keys, the scope ring), the editor's
    stored size, and as the target of the page's commands the processor's operations they ask for
    (the panel's MIDI and split learn on their way to the audio thread among them). The editor never
    touches the audio thread's object.

    Threads: message thread only, but the feeds, which it reads as the audio thread writes them
    (each sample and key an atomic of its own, so a read never tears). */
class ProcessorPanel : public tarvex::PageCommandTarget
{
public:
    static constexpr int kScopeSize = BlockProcessor::kScopeSize;

    /** onPageReady: what the editor does when the page says it has (re)loaded; onChooseScale: how it
        asks the player for sound 0's (A) or 1's (B) scale files. */
    ProcessorPanel(TarvexProcessor& owner, std::function<void()> onPageReady, std::function<void(int)> onChooseScale);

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

    /** The editor size last stored in this instance (0 × 0 when never opened). */
    int storedWidth() const noexcept;
    int storedHeight() const noexcept;
    /** Stores the player's editor size; the saved state carries it. */
    void storeSize(int width, int height) noexcept;
    /** Re-reads the memories from their file. */
    void reloadSlots() { processor.reloadSlots(); }
    /** A sound's scale, and giving it one (TarvexProcessor::setScale). */
    tarvex::StoredScale scaleOf(int which) const { return processor.scaleOf(which); }
    juce::String setScale(int which, const tarvex::StoredScale& scale) { return processor.setScale(which, scale); }

    // The page's commands (TarvexProcessor states what each does).
    void pageReady() override { onReady(); }
    void queueUiMidi(const juce::MidiMessage& message) override;
    juce::RangedAudioParameter* findParameter(const juce::String& id) override;
    void loadPreset(int i) override { processor.loadPreset(i); }
    void saveSlot(int i) override { processor.saveSlot(i); }
    void loadSlot(int i) override { processor.loadSlot(i); }
    void toggleMono() override { processor.toggleMono(); }
    void uiSustain(bool on) override { processor.uiSustain(on); }
    void uiPanic() override { processor.uiPanic(); }
    void uiBend(float v) override { processor.uiBend(v); }
    void uiMod(float v) override { processor.uiMod(v); }
    void loadPresetB(int i) override { processor.loadPresetB(i); }
    void startLearn(const juce::String& id) override { processor.startLearn(id); }
    void clearLearn() override { processor.clearLearn(); }
    void armSplitLearn(bool on) override;
    void setPressurePerKey(bool on) override;
    void setMpe(bool on) override;
    void setMpeZones(int lowerChannels, int upperChannels) override;
    void setMpeNoteBend(int semitones) override;
    void setTranspose(int semitones) override;
    void setMasterTune(float a4Hz) override;
    void chooseScale(int which) override { onChooseScale(which); }
    void clearScale(int which) override { processor.setScale(which, {}); }

private:
    TarvexProcessor& processor;
    std::function<void()> onReady;
    std::function<void(int)> onChooseScale;
};
