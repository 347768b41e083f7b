#include "plugin/ProcessorPanel.h"

#include "page/UiSnapshots.h"
#include "plugin/PluginProcessor.h"

static_assert(ProcessorPanel::kScopeSize == BlockProcessor::kScopeSize);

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
    const juce::ScopedLock lock(p.stateLock);

    tarvex::UiStateInputs in;
    static_cast<tarvex::SoundIdentity&>(in) = p.sound.identity;
    in.knobValues = p.params.knobValues();
    const auto& extras = tarvex::extraDefs();
    for (size_t j = 0; j < in.extraValues.size() && j < extras.size(); ++j)
        in.extraValues[j] = p.rawParam(extras[j].id);
    in.monoValue = p.params.mono() ? 1.0f : 0.0f;
    in.presetBIdx = p.presetBIdx;
    in.learnTarget = p.block.mailbox.learnTarget.load();
    for (size_t cc = 0; cc < in.ccMap.size(); ++cc)
        in.ccMap[cc] = p.block.mailbox.ccMap[cc].load();
    in.splitLearnArmed = p.block.mailbox.splitLearnArmed.load();
    in.sustainShown = p.block.sustainShown.load();
    in.modShown = p.block.modShown.load();
    in.slots = p.slots;
    in.memUnsaved = p.hasUnsavedMemory();
    in.filesKeptAside = p.filesKeptAside.load();
    in.expression = p.expressionSettings();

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

void ProcessorPanel::queueMidi(const juce::MidiMessage& message)
{
    processor.queueUiMessage(message);
}

void ProcessorPanel::armSplitLearn(bool on) noexcept
{
    processor.block.mailbox.splitLearnArmed.store(on);
}

juce::RangedAudioParameter* ProcessorPanel::findParameter(const juce::String& id) const
{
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

void ProcessorPanel::reloadSlots()
{
    processor.reloadSlots();
}
void ProcessorPanel::loadPreset(int i)
{
    processor.loadPreset(i);
}
void ProcessorPanel::loadPresetB(int i)
{
    processor.loadPresetB(i);
}
void ProcessorPanel::saveSlot(int i)
{
    processor.saveSlot(i);
}
void ProcessorPanel::loadSlot(int i)
{
    processor.loadSlot(i);
}
void ProcessorPanel::toggleMono()
{
    processor.toggleMono();
}
void ProcessorPanel::uiSustain(bool on)
{
    processor.uiSustain(on);
}
void ProcessorPanel::uiPanic()
{
    processor.uiPanic();
}
void ProcessorPanel::uiBend(float v)
{
    processor.uiBend(v);
}
void ProcessorPanel::uiMod(float v)
{
    processor.uiMod(v);
}
void ProcessorPanel::startLearn(const juce::String& id)
{
    processor.startLearn(id);
}
void ProcessorPanel::clearLearn()
{
    processor.clearLearn();
}

void ProcessorPanel::changeExpression(const std::function<void(ExpressionSettings&)>& change)
{
    processor.changeExpression(change);
}
