// Any MIDI bytes a host may put in its buffer, through processBlock of a prepared processor in
// every layer mode, with and without the arpeggiator and mono play, and with and without MPE
// (whose configuration messages, bend ranges and member-channel traffic are MIDI bytes like any).
//
// Input: one byte of settings (bits 0-1 layer mode, 2 arpeggiator, 3 mono, 4 MPE, 5 polyphonic
// aftertouch per key, 6-7 the zones to start from: lower 15, lower and upper 7, upper 15, none),
// then events, each a header byte (low four bits: length − 1; next two bits: which of four
// blocks), a sample position and the bytes.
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
    p.changeExpression(
        [&](ExpressionSettings& x)
        {
            static constexpr int kZones[4][2] = {{15, 0}, {7, 7}, {0, 15}, {0, 0}};
            x.mpe = (data[0] & 0x10) != 0;
            x.pressurePerKey = (data[0] & 0x20) != 0;
            x.setZones(kZones[data[0] >> 6][0], kZones[data[0] >> 6][1]);
        });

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
