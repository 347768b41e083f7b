#include "plugin/PluginProcessor.h"

#include "BinaryData.h"
#include "page/PluginEditor.h"
#include "page/UiSnapshots.h"
#include "plugin/ProcessorPanel.h"

TarvexProcessor::TarvexProcessor(std::shared_ptr<const tarvex::FactorySounds> sounds)
    : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "TARVEX", HostParameters::createParameters()),
      bypass(wrapperType == wrapperType_VST3 ? HostParameters::createBypass() : nullptr),
      factory(sounds != nullptr
                  ? std::move(sounds)
                  : tarvex::FactorySounds::shared(BinaryData::presets_json, BinaryData::presets_jsonSize)),
      library(factory->library())
{
    // A target index t of MIDI learn means learnIds[t]: every knob, then sound B's volume, the
    // aftertouch amount and the transpose controls (which the audio thread moves itself).
    for (const auto& knob : tarvex::knobDefs())
        learnIds.emplace_back(knob.id);
    learnIds.emplace_back("bVol");
    learnIds.emplace_back("atAmt");
    block.tuningLearnTarget = (int) learnIds.size();
    for (const char* id : TuningSettings::kLearnIds)
        learnIds.emplace_back(id);

    // Shared with every other instance through their files.
    loadMidiMap();
    reloadSlots();

    loadPreset(0);
    const int warmPad = library.indexOf("Warm Pad");
    setPresetBInternal(warmPad < 1 ? 0 : warmPad);

    timer.start(33);
}

TarvexProcessor::~TarvexProcessor()
{
    // Before any member goes, whatever thread the host frees the instance on.
    timer.stop();
}

void TarvexProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // JUCE's VST3 wrapper renders into a scratch buffer of samplesPerBlock samples, whatever
    // length the host asks for; the other wrappers' buffers hold all the samples they claim.
    const auto hostBuffers = wrapperType == wrapperType_VST3 ? BlockProcessor::HostBuffers::preparedLength
                                                             : BlockProcessor::HostBuffers::wholeLength;
    // Every note leaves the output stage's look-ahead this late; hosts that know it compensate
    // for it. A refused preparation plays nothing, so the last figure stands.
    if (block.prepare(sampleRate, samplesPerBlock, hostBuffers))
        setLatencySamples(block.latencySamples());
}

void TarvexProcessor::releaseResources()
{
    block.release();
}

void TarvexProcessor::seedRandomness(juce::int64 seed)
{
    block.seedRandomness(seed);
}

bool TarvexProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // A layout without an output bus reports a disabled set here and is refused with the rest.
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void TarvexProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) ALVERIQ_NONBLOCKING
{
    if (bypass != nullptr && bypass->get())
    {
        buffer.clear();
        midi.clear();
        return;
    }
    // Which change of sound the parameters show, read before them: they are at least that new.
    const std::uint64_t shown = block.shownByHost();
    BlockSettings settings = settingsReader.read(getPlayHead());
    settings.soundShown = shown;
    if (block.process(buffer, midi, settings))
        blockSinceRestore.store(true, std::memory_order_relaxed);
}

int TarvexProcessor::getNumPrograms()
{
    // An empty library still reports one program, whose name is then empty.
    return juce::jmax(1, (int) library.presets.size());
}

const juce::String TarvexProcessor::getProgramName(int index)
{
    if (index < 0 || index >= (int) library.presets.size())
        return {};
    return tarvex::pnum(index) + " " + library.presets[(size_t) index].name;
}

juce::var TarvexProcessor::getInitForUI() const
{
    // The library and the knob tables do not change after construction: no lock.
    return tarvex::makeInitForUI(library);
}

juce::var TarvexProcessor::getStateForUI() const
{
    return ProcessorPanel::stateOf(*this);
}

juce::AudioProcessorEditor* TarvexProcessor::createEditor()
{
    return new TarvexEditor(*this);
}

void TarvexProcessor::toggleMono()
{
    auto* mono = apvts.getParameter("mono");
    if (mono == nullptr)
        return;

    const bool wasMono = params.mono();
    const float value = wasMono ? 0.0f : 1.0f;
    mono->beginChangeGesture();
    mono->setValue(value);
    mono->sendValueChangedMessageToListeners(value);
    mono->endChangeGesture();

    // Mono without any glide sounds broken on legato lines; give it a short one.
    if (! wasMono && rawParam("glide") <= 0.0f)
        setHostParam("glide", 0.06f);

    uiPanic();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarvexProcessor();
}
