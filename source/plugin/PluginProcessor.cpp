#include "plugin/PluginProcessor.h"

#include "BinaryData.h"
#include "page/PluginEditor.h"

TarvexProcessor::TarvexProcessor(std::shared_ptr<const tarvex::FactorySounds> sounds)
    : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "TARVEX", createParameterLayout()),
      bypass(wrapperType == wrapperType_VST3 ? createBypassParameter() : nullptr),
      factory(sounds != nullptr
                  ? std::move(sounds)
                  : tarvex::FactorySounds::shared(BinaryData::presets_json, BinaryData::presets_jsonSize)),
      library(factory->library())
{
    block.factory = factory.get();

    // A target index t of MIDI learn means learnIds[t]: every knob, then sound B's volume, the
    // aftertouch amount and the transpose controls (which the audio thread moves itself).
    for (const auto& knob : tarvex::knobDefs())
        learnIds.emplace_back(knob.id);
    learnIds.emplace_back("bVol");
    learnIds.emplace_back("atAmt");
    block.tuningLearnTarget = (int) learnIds.size();
    for (const char* id : TuningSettings::kLearnIds)
        learnIds.emplace_back(id);

    for (const auto& knob : tarvex::knobDefs())
        knobParams.push_back(apvts.getParameter(knob.id));
    monoParam = apvts.getParameter("mono");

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
    const std::uint64_t shown = block.selections.hostShows.load(std::memory_order_acquire);
    BlockSettings settings = settingsReader.read(getPlayHead());
    settings.soundShown = shown;
    if (block.process(buffer, midi, settings))
        blockSinceRestore.store(true, std::memory_order_relaxed);
}

int TarvexProcessor::getNumPrograms()
{
    return juce::jmax(1, (int) library.presets.size());
}

const juce::String TarvexProcessor::getProgramName(int index)
{
    if (index < 0 || index >= (int) library.presets.size())
        return {};
    return tarvex::pnum(index) + " " + library.presets[(size_t) index].name;
}

juce::AudioProcessorEditor* TarvexProcessor::createEditor()
{
    return new TarvexEditor(*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarvexProcessor();
}
