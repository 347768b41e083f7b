// An instance that has played and gone silent comes to rest: a host that loads many instances
// pays for the ones that sound, not for echoes falling far below hearing for a minute more.
#include "ProcessorFixture.h"

#include "engine/Echo.h"

#include <gtest/gtest.h>

namespace tarvex::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

TEST(IdleRest, AnInstanceLeftSilentAfterANoteRestsOnceItsEchoTailIsInaudible)
{
    // Presets whose echo feeds back long after the note: each fell to exact zero only after
    // 68–78 s of computing ever smaller numbers.
    for (const char* preset : {"I1", "E8"})
    {
        SCOPED_TRACE(preset);
        auto p = makePreparedProcessor(kRate, kBlock);
        p->loadPreset(p->library.indexOfNumberOrName(preset));
        auto& engine = p->block.engineA;
        for (int i = 0; i < 400 && engine.effects.activeResponseLength() == 0; ++i)
            runBlock(*p);
        ASSERT_GT(engine.effects.activeResponseLength(), 0) << "the room never arrived";

        juce::MidiBuffer on, off;
        on.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
        off.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
        runBlock(*p, on);
        for (int i = 0; i < 50; ++i)
            runBlock(*p);
        runBlock(*p, off);

        // Within 30 s of silence the engine rests; the last second before it is far below hearing.
        constexpr int kBlocksPerSecond = (int) (kRate / kBlock);
        float lastSecondPeak = 0.0f;
        int blocks = 0;
        for (; blocks < 30 * kBlocksPerSecond && ! engine.isResting(); ++blocks)
        {
            const auto out = runBlock(*p);
            lastSecondPeak = blocks % kBlocksPerSecond == 0 ? 0.0f : lastSecondPeak;
            lastSecondPeak = std::max(lastSecondPeak, out.getMagnitude(0, kBlock));
        }
        EXPECT_TRUE(engine.isResting()) << "still computing after 30 s of silence";
        EXPECT_LT(lastSecondPeak, Echo::kInaudible) << "rested at " << blocks / kBlocksPerSecond << " s";
        const auto resting = runBlock(*p);
        EXPECT_EQ(resting.getMagnitude(0, kBlock), 0.0f);
    }
}
} // namespace
} // namespace tarvex::test
