#include "EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tarvex::test
{
namespace
{
struct GroupCase
{
    const char* name;
    bool tremolo, formant;
    bool stereoFourth = false; // the fourth voice's group takes the path of both channels
};

class VoiceGroup : public ::testing::TestWithParam<GroupCase>
{
};

// The engine renders its voices four at a time, their envelopes and filters side by side. Each
// voice must still give exactly the bits it gives alone, added to the mix in slot order, whatever
// the voices' control updates and releases do in the middle of a call.
TEST_P(VoiceGroup, FourAtATimeGiveTheSameBitsAsOneAfterAnother)
{
    auto patch = measuringPatch({plainLayer(kSaw), plainLayer(kPulse)});
    patch->lfoAmp = GetParam().tremolo ? 0.6f : 0.0f;
    patch->formant = GetParam().formant;
    Knobs knobs = openKnobs();
    knobs.cutoff = 1200.0f; // the filter envelope and the LFO move the cutoff at every update
    knobs.res = 0.4f;
    knobs.env = 0.5f;
    knobs.lfilt = 0.3f;
    knobs.r = 0.02f;
    auto engine = makeEngine(patch, knobs);

    // Notes started between calls of odd lengths: the voices' updates fall on different samples.
    const int notes[] = {48, 52, 55, 59, 62, 64, 67};
    for (int note : notes)
    {
        noteOn(*engine, note, 40 + note);
        renderVoices(*engine, 37 + note % 11);
    }
    noteOff(*engine, 52); // its release runs out in the middle of the calls below
    noteOff(*engine, 62);
    // Voices whose units all sit in the middle run their left channel only and copy it to the right;
    // a voice that is not mono takes its group to both channels. Once the second voice ends, the
    // fifth moves from a group of mono voices into that one and carries on from its own states.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(engine->voices[(size_t) i].mono) << "voice " << i;
    engine->voices[3].mono = ! GetParam().stereoFourth;

    // The control pass's buffers as the voices read them: an LFO and a vibrato that move.
    for (int j = 0; j < (int) engine->lfoBuf.size(); ++j)
    {
        engine->lfoBuf[(size_t) j] = std::sin(0.002f * (float) j);
        engine->vibBuf[(size_t) j] = std::sin(0.0007f * (float) j);
    }
    const VoiceBlock block = engine->voiceBlock();

    auto together = engine->voices, alone = engine->voices;
    constexpr int kCall = 509;
    bool someEnded = false;
    for (int call = 0; call < 12; ++call)
    {
        std::vector<float> groupL(kCall), groupR(kCall), aloneL(kCall), aloneR(kCall);
        tarvex::renderVoices(block, together.data(), (int) together.size(), groupL.data(), groupR.data(), kCall);
        for (auto& v : alone)
            if (v.active)
                v.render(block, aloneL.data(), aloneR.data(), kCall);

        ASSERT_EQ(std::memcmp(groupL.data(), aloneL.data(), sizeof(float) * kCall), 0) << "call " << call;
        ASSERT_EQ(std::memcmp(groupR.data(), aloneR.data(), sizeof(float) * kCall), 0) << "call " << call;
        for (size_t i = 0; i < together.size(); ++i)
        {
            ASSERT_EQ(together[i].active, alone[i].active) << "voice " << i << ", call " << call;
            ASSERT_EQ(together[i].ampLevel, alone[i].ampLevel) << "voice " << i << ", call " << call;
            someEnded = someEnded || (engine->voices[i].active && ! together[i].active);
        }
    }
    EXPECT_TRUE(someEnded) << "the released voices should have ended during the calls";
}

// A voice's control updates come every 16 samples of its own, wherever a host's blocks begin: the
// same notes rendered in calls of 509 samples and in calls of 1 to 13 give the same voices, bit for
// bit, while the filter envelope and the LFO sweep the cutoff.
TEST_P(VoiceGroup, CallLengthsDoNotChangeTheVoices)
{
    auto patch = measuringPatch({plainLayer(kSaw), plainLayer(kSquare)});
    patch->lfoAmp = GetParam().tremolo ? 0.6f : 0.0f;
    patch->formant = GetParam().formant;
    Knobs knobs = openKnobs();
    knobs.cutoff = 900.0f;
    knobs.res = 0.5f;
    knobs.env = 0.6f;
    knobs.fd = 0.3f;
    knobs.lfilt = 0.5f;
    knobs.rate = 6.0f;
    auto longCalls = makeEngine(patch, knobs), shortCalls = makeEngine(patch, knobs);
    for (auto* e : {longCalls.get(), shortCalls.get()})
        for (int note : {45, 57, 61, 64, 68, 71})
            noteOn(*e, note, 30 + note);

    const auto expected = renderVoices(*longCalls, 509 * 12, 509);
    std::vector<float> left, right;
    for (int call = 0; left.size() < expected.left.size(); ++call)
    {
        const int n = std::min(1 + call % 13, (int) (expected.left.size() - left.size()));
        const auto part = renderVoices(*shortCalls, n, n);
        left.insert(left.end(), part.left.begin(), part.left.end());
        right.insert(right.end(), part.right.begin(), part.right.end());
    }
    ASSERT_EQ(std::memcmp(left.data(), expected.left.data(), sizeof(float) * left.size()), 0);
    ASSERT_EQ(std::memcmp(right.data(), expected.right.data(), sizeof(float) * right.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Patches, VoiceGroup,
                         ::testing::Values(GroupCase{"plain", false, false}, GroupCase{"tremolo", true, false},
                                           GroupCase{"formant", false, true},
                                           GroupCase{"monoBesideStereo", false, false, true}),
                         [](const auto& test) { return std::string(test.param.name); });
} // namespace
} // namespace tarvex::test
