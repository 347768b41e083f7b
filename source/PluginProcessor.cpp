#include "PluginProcessor.h"

#include "BinaryData.h"
#include "PluginEditor.h"

TarvexProcessor::TarvexProcessor()
    : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "TARVEX", createParameterLayout())
{
    library.load(juce::String::fromUTF8(BinaryData::presets_json, BinaryData::presets_jsonSize));

    // A target index t of MIDI learn means learnIds[t]: every knob, then sound B's volume and the
    // aftertouch amount.
    for (const auto& knob : tarvex::knobDefs())
        learnIds.emplace_back(knob.id);
    learnIds.emplace_back("bVol");
    learnIds.emplace_back("atAmt");

    // Fetched once: the audio thread reads knob values only through these.
    for (const auto& knob : tarvex::knobDefs())
        knobParams.push_back(apvts.getRawParameterValue(knob.id));
    monoParam = apvts.getRawParameterValue("mono");

    for (auto& key : keysDown)
        key.store(false);
    for (auto& entry : ccMap)
        entry.store(0);
    for (auto& entry : ccPending)
        entry.store(-1);

    // Shared with every other instance through their files.
    loadMidiMap();
    reloadSlots();

    loadPreset(0);
    const int warmPad = library.indexOf("Warm Pad");
    setPresetBInternal(warmPad < 1 ? 0 : warmPad);

    startTimer(33);
}

TarvexProcessor::~TarvexProcessor()
{
    stopTimer();
}

void TarvexProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // Hosts may announce any block size; rendering is chunked to this many samples.
    maxBlock = juce::jlimit(64, 2048, samplesPerBlock);

    engineA.prepare(sampleRate, maxBlock);
    engineB.prepare(sampleRate, maxBlock);

    bufBL.assign((size_t) maxBlock, 0.0f);
    bufBR.assign((size_t) maxBlock, 0.0f);
    // Every routed event is a channel message of at most three bytes, stored behind a six-byte
    // header; the spare 4 KiB hold the arpeggiator's own notes and sound B's all-notes-off.
    const size_t routedBytes = (size_t) kMaxEventsPerBlock * (6 + 3) + 4096;
    midiA.ensureSize(routedBytes);
    midiB.ensureSize(routedBytes);

    // Engines have just dropped every voice, so no note is routed any more. noteB keeps its
    // contents: an entry is only read while its noteRoute bit says so.
    noteRoute.fill(0);

    arp.prepare(sampleRate);
    uiCollector.reset();

    bufAL.assign((size_t) maxBlock, 0.0f);
    bufAR.assign((size_t) maxBlock, 0.0f);
    uiMidi.ensureSize(routedBytes);
    arpOut.ensureSize(routedBytes);

    prepared = true;
}

void TarvexProcessor::releaseResources()
{
    prepared = false;
}

void TarvexProcessor::seedRandomness(juce::int64 seed)
{
    engineA.random.setSeed(seed);
    engineB.random.setSeed(seed + 1);
    arp.seedRandom(seed + 2);
}

bool TarvexProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // A layout without an output bus reports a disabled set here and is refused with the rest.
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void TarvexProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) ALVERIQ_NONBLOCKING
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    if (! prepared.load() || n <= 0 || buffer.getNumChannels() <= 0)
    {
        buffer.clear();
        midi.clear();
        return;
    }
    blockSinceRestore.store(true, std::memory_order_relaxed);

    uiCollector.removeNextBlockOfMessages(uiMidi, n);
    routeBlock(midi, n);

    const tarvex::Knobs k = takeKnobSnapshot();
    handOverToEngineA(k);

    arp.process(midiA, arpOut, k, n);
    arpShown = arp.isOn();

    renderA(buffer, n);

    const int layerMode = juce::roundToInt(rawParam("layerMode"));
    if (layerMode != lastLayerMode)
    {
        // Sound B releases its notes and rings out for six seconds instead of stopping dead.
        if (layerMode == 0)
        {
            midiB.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            bTailSamples = (int) (engineB.sampleRate * 6.0);
        }
        lastLayerMode = layerMode;
    }

    if (layerMode != 0 || bTailSamples > 0)
    {
        handOverToEngineB(k);
        renderB(buffer, n);
        if (layerMode == 0)
            bTailSamples -= n;

        for (int ch = 0; ch < juce::jmin(2, buffer.getNumChannels()); ++ch)
        {
            auto* x = buffer.getWritePointer(ch);
            for (int i = 0; i < n; ++i)
                x[i] = softClip(x[i]);
        }
    }

    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear(ch, 0, n);
    midi.clear();

    feedScope(buffer, n);
}

float TarvexProcessor::softClip(float x) noexcept
{
    const float magnitude = std::abs(x);
    if (magnitude <= 0.8f)
        return x;
    return std::copysign(0.8f + 0.2f * std::tanh((magnitude - 0.8f) / 0.2f), x);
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
