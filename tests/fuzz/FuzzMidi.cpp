// Any MIDI bytes a host may put in its buffer, through processBlock of a prepared processor in
// every layer mode, with and without the arpeggiator and mono play.
//
// Input: one byte of settings (layer mode, arpeggiator, mono), then events, each a header byte
// (low four bits: length − 1; next two bits: which of four blocks), a sample position and the bytes.
#include "FuzzKit.h"

#include <cstdint>

namespace
{
constexpr int kBlocks = 4;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    TarvexProcessor& p = fuzzProcessor();
    p.setHostParam("layerMode", (float) (data[0] % 3));
    p.setHostParam("arpOn", (data[0] & 0x04) != 0 ? 1.0f : 0.0f);
    if (((data[0] & 0x08) != 0) != (p.rawParam("mono") > 0.5f))
        p.toggleMono();

    std::array<juce::MidiBuffer, kBlocks> blocks;
    for (auto& b : blocks)
        b.ensureSize(4096);
    for (size_t i = 1; i + 2 <= size;)
    {
        const int length = (data[i] & 0x0F) + 1;
        const int block = (data[i] >> 4) & 0x03;
        const int position = data[i + 1];
        i += 2;
        const int available = (int) std::min<size_t>((size_t) length, size - i);
        if (available > 0)
            blocks[(size_t) block].addEvent(data + i, available, position);
        i += (size_t) available;
    }

    juce::AudioBuffer<float> buffer(2, 256);
    for (auto& midi : blocks)
        processAndCheck(p, buffer, midi);
    return 0;
}
