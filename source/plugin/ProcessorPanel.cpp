/*
 * Relays the editor's reads and the page's commands to the processor. The "state" payload is
 * gathered under the state lock, while the key display, the scope and the stored size take no lock
 * here. Changes to expression and tuning go out as small functions applied to the current
 * settings, so one command leaves the other settings alone. No setting is copied into the panel.
 */
#include "plugin/ProcessorPanel.h"

#include "page/UiSnapshots.h"
#include "plugin/PluginProcessor.h"

// The processor is held by reference and must outlive the panel. Both callbacks are called without
// a check for an empty function, which would throw, so both must be set.
ProcessorPanel::ProcessorPanel(TarvexProcessor& owner, std::function<void()> onPageReady,
                               std::function<void(int)> chooseScaleFiles)
    : processor(owner), onReady(std::move(onPageReady)), onChooseScale(std::move(chooseScaleFiles))
{
}

juce::var ProcessorPanel::init() const
{
    return processor.getInitForUI();
}

juce::var ProcessorPanel::state() const
{
    return stateOf(processor);
}

juce::var ProcessorPanel::stateOf(const TarvexProcessor& p)
{
    // Held until the payload is built. The mailbox atomics can still change meanwhile: startLearn
    // and armSplitLearn store without this lock.
    const juce::ScopedLock lock(p.stateLock);

    tarvex::UiStateInputs in;
    static_cast<tarvex::SoundIdentity&>(in) = p.sound.identity;
    in.knobValues = p.params.knobValues();
    const auto& extras = tarvex::extraDefs();
    // Bounded by both sizes; an entry without a definition keeps its initial value.
    for (size_t j = 0; j < in.extraValues.size() && j < extras.size(); ++j)
        in.extraValues[j] = p.rawParam(extras[j].id);
    in.monoValue = p.params.mono() ? 1.0f : 0.0f;
    in.presetBIdx = p.presetBIdx;
    in.learnTarget = p.block.mailbox.learnTarget.load();
    // Entries count from 1, with 0 for an unbound controller: 3 means learnIds[2].
    for (size_t cc = 0; cc < in.ccMap.size(); ++cc)
        in.ccMap[cc] = p.block.mailbox.ccMap[cc].load();
    in.splitLearnArmed = p.block.mailbox.splitLearnArmed.load();
    in.sustainShown = p.block.sustainShown.load();
    in.modShown = p.block.modShown.load();
    in.slots = p.slots;
    in.memUnsaved = p.hasUnsavedMemory();
    in.filesKeptAside = p.filesKeptAside.load();
    in.expression = p.expressionSettings();
    in.tuning = p.tuningSettings();
    in.scaleTitles = p.sound.scaleTitles;

    return tarvex::makeStateForUI(in, p.library, p.learnIds);
}

std::array<bool, 128> ProcessorPanel::keysDown() const noexcept
{
    return processor.block.keysShown();
}

int ProcessorPanel::readScope(std::array<float, kScopeSize>& ring) const noexcept
{
    return processor.block.readScope(ring);
}

void ProcessorPanel::queueUiMidi(const juce::MidiMessage& message)
{
    processor.queueUiMessage(message);
}

void ProcessorPanel::armSplitLearn(bool on)
{
    // The learned key comes back through timerCallback, which limits it to 24..96: note 20 sets
    // the split at 24.
    processor.block.mailbox.splitLearnArmed.store(on);
}

juce::RangedAudioParameter* ProcessorPanel::findParameter(const juce::String& id)
{
    // Null for an unknown id, so callers must check.
    return processor.apvts.getParameter(id);
}

int ProcessorPanel::storedWidth() const noexcept
{
    return processor.uiW.load();
}

int ProcessorPanel::storedHeight() const noexcept
{
    return processor.uiH.load();
}

void ProcessorPanel::storeSize(int width, int height) noexcept
{
    processor.uiW.store(width);
    processor.uiH.store(height);
}

void ProcessorPanel::setPressurePerKey(bool on)
{
    processor.changeExpression([on](ExpressionSettings& x) { x.pressurePerKey = on; });
}

void ProcessorPanel::setMpe(bool on)
{
    processor.changeExpression([on](ExpressionSettings& x) { x.mpe = on; });
}

void ProcessorPanel::setMpeZones(int lowerChannels, int upperChannels)
{
    processor.changeExpression([=](ExpressionSettings& x) { x.setZones(lowerChannels, upperChannels); });
}

void ProcessorPanel::setMpeNoteBend(int semitones)
{
    // Both zones get the same bend in one change.
    processor.changeExpression(
        [semitones](ExpressionSettings& x)
        {
            x.lower.noteBend = semitones;
            x.upper.noteBend = semitones;
        });
}

void ProcessorPanel::setTranspose(int semitones)
{
    processor.changeTuning([semitones](TuningSettings& x) { x.setTranspose(semitones); });
}

void ProcessorPanel::setMasterTune(float a4Hz)
{
    processor.changeTuning([a4Hz](TuningSettings& x) { x.setA4Hz(a4Hz); });
}
