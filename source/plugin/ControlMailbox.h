#pragma once

#include "plugin/ExpressionSettings.h"
#include "plugin/TuningSettings.h"

#include <array>
#include <atomic>
#include <cstdint>

/** What the audio thread and the message thread tell each other about MIDI learn, split learn,
    program change, the expression settings and the tuning. Every field is a lock-free atomic; each says who
    writes it. The message thread's side is the timer (and the page's learn commands); the audio
    thread's is the MIDI routing at the start of each block. */
struct ControlMailbox
{
    ControlMailbox()
    {
        for (auto& entry : ccMap)
            entry.store(0);
        for (auto& entry : ccPending)
            entry.store(-1);
    }

    // Controller number → index into the learn targets + 1; 0 = not mapped. The message thread
    // writes it from the map file and when learning is cleared; the audio thread when it learns.
    std::array<std::atomic<int>, 128> ccMap;
    // Latest value of a mapped controller, -1 = none: the audio thread writes, the timer takes it
    // and moves the parameter.
    std::array<std::atomic<int>, 128> ccPending;
    // Learn target armed by the message thread (-1 = not learning); the audio thread clears it
    // with the controller it binds, and sets learnDone for the timer to save the map.
    std::atomic<int> learnTarget{-1};
    std::atomic<bool> learnDone{false};
    // The latest MIDI program change the audio thread played, as packProgram(generation, preset)
    // (-1 = none): the timer takes it and makes the host parameters, the panel and the host's
    // program number follow. bankMsb is the audio thread's own latest bank select.
    std::atomic<std::int64_t> playedProgram{-1};
    std::atomic<int> bankMsb{0};

    static constexpr std::int64_t packProgram(std::uint64_t generation, int preset) noexcept
    {
        return (std::int64_t)(generation << 16) | (std::int64_t)(preset & 0xFFFF);
    }
    static constexpr int presetOf(std::int64_t packed) noexcept { return (int) (packed & 0xFFFF); }
    static constexpr std::uint64_t generationOf(std::int64_t packed) noexcept { return (std::uint64_t) packed >> 16; }
    // Split learn: the page arms it, the audio thread disarms it with the next key it sees and
    // leaves the key in splitLearned (-1 = none) for the timer.
    std::atomic<bool> splitLearnArmed{false};
    std::atomic<int> splitLearned{-1};
    // The expression settings (ExpressionSettings::pack): the message thread sets them, the audio
    // thread reads them at the start of each block.
    std::atomic<std::uint64_t> expression{ExpressionSettings{}.pack()};
    // Transpose and master tune (TuningSettings::pack): the message thread sets them, and so does
    // the audio thread for a controller learned to transpose; the audio thread reads master tune at
    // the start of each block and transpose at each note it routes.
    std::atomic<std::uint32_t> tuning{TuningSettings{}.pack()};
};

/** Any thread: edits the settings packed in `word` (Settings::pack, unpack) as they stand, and
    again over a change another thread made meanwhile, so that both are kept. Lock-free. */
template <typename Settings, typename Word, typename Change>
void changePacked(std::atomic<Word>& word, Change&& change)
{
    Word seen = word.load();
    for (;;)
    {
        Settings settings = Settings::unpack(seen);
        change(settings);
        if (word.compare_exchange_weak(seen, settings.pack()))
            return;
    }
}
