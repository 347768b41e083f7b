// The processor's user data: the ten memories, MIDI learn with its map file, the 33 ms timer that
// carries the audio thread's requests, and the state a host saves with its project.
#include "plugin/PluginProcessor.h"

#include "sound/PatchCompiler.h"

namespace
{
// Hosts restoring a project often re-select the current program right after; this long after the
// restore (and before the first block has run) such a call is taken for that echo and ignored.
constexpr double kRestoreEchoMs = 2000.0;

juce::String memoryNumber(int i)
{
    return "M" + juce::String(i + 1);
}
} // namespace

//==================================================================================================
// User memories

juce::File TarvexProcessor::slotsFile() const
{
    return tarvex::UserMemories::defaultFile();
}

void TarvexProcessor::reloadSlots()
{
    memories.reload(slotsFile());
    slots = memories.slots();
}

void TarvexProcessor::loadSlot(int i)
{
    reloadSlots();
    if (i < 0 || i >= kNumSlots || slots[(size_t) i].getDynamicObject() == nullptr)
        return;
    const juce::var slot = slots[(size_t) i];

    changeSound(
        [&]
        {
            memIdx = i;
            // A memory of a preset the library no longer knows still plays from "p"; "src" only
            // decides the program number and bank shown.
            presetIdx = tarvex::presetIndexFor(library, slot["name"].toString(), slot["src"]);
            curNum = memoryNumber(i);
            curName = slot["name"].toString();
            curRef = slot["ref"].toString();
            curBank = presetIdx < (int) library.presets.size() ? library.presets[(size_t) presetIdx].bank : 0;

            ParameterMask changed = applyBaseLocked(tarvex::mergePreset(library.def, slot["p"]));
            // A memory plays in the tuning it was saved in, equal temperament when it has no scale;
            // sound B's only comes with the layering it was saved with.
            setScaleLocked(0, tarvex::StoredScale::fromVar(slot["scaleA"]));
            if (slot["live"].getDynamicObject() != nullptr)
            {
                changed |= applyLiveLocked(slot["live"]);
                setScaleLocked(1, tarvex::StoredScale::fromVar(slot["scaleB"]));
            }
            else
                changed |= setQuietly("layerMode", tarvex::kLayerOff); // saved without layering: sound A alone
            return changed;
        });
    // A memory saved before the expression settings existed leaves them as they are.
    if (slot["expression"].getDynamicObject() != nullptr)
        changeExpression([&](ExpressionSettings& x) { x = ExpressionSettings::fromVar(slot["expression"], x); });
}

void TarvexProcessor::saveSlot(int i)
{
    if (i < 0 || i >= kNumSlots)
        return;

    // The sound becomes memory i at once, under the lock, as the player sees it: a sound chosen
    // after this (by the player or a host) simply comes later and wins, and whatever the disk says
    // later changes only whether the memory is marked unsaved.
    juce::var memory;
    changeSound(
        [&]
        {
            std::array<float, tarvex::kNumKnobs> values{};
            for (size_t j = 0; j < values.size() && j < knobParams.size(); ++j)
                values[j] = plainValueOf(*knobParams[j]);
            const bool mono = plainValueOf(*monoParam) > 0.5f;

            const juce::var preset = tarvex::presetWithKnobs(baseVar, values.data(), mono);
            const juce::String ref = tarvex::editedRef(curRef, tarvex::isEdited(baseVar, values.data(), mono));
            const juce::var live =
                juce::roundToInt(rawParam("layerMode")) != tarvex::kLayerOff ? liveVar() : juce::var();
            memory = tarvex::makeMemory(curName, ref, curBank, presetIdx, preset, live, expressionSettings().toVar(),
                                        scales[0], live.isObject() ? scales[1] : tarvex::StoredScale{});

            memIdx = i;
            curNum = memoryNumber(i);
            curRef = ref;
            // The saved sound is the new base, so the panel no longer shows it as edited. It is the
            // sound playing, recompiled: held notes go on as they are.
            baseVar = preset;
            installPatchLocked(tarvex::makePatch(preset), tarvex::PatchRole::sameSound);
            return ParameterMask{0};
        });
    memories.stage(i, memory);
    slots = memories.slots();
    writeMemories();
}

void TarvexProcessor::writeMemories()
{
    // Every memory not on disk yet goes with this write (a failed one is tried again), and the file
    // is re-read under the cross-instance lock first, so other instances' memories survive.
    const auto carried = memories.takeForWrite();
    saves.post(
        [this, carried, file = slotsFile(), names = &library]
        {
            const auto outcome = tarvex::UserMemories::write(file, carried, names);
            return [this, carried, outcome]
            {
                memories.finish(carried, outcome);
                slots = memories.slots();
                countKeptAside(outcome.save);
            };
        });
}

bool TarvexProcessor::hasUnsavedMemory() const
{
    return memories.hasUnsaved();
}

void TarvexProcessor::finishSaves()
{
    saves.waitUntilIdle();
    saves.deliverFinished();
}

void TarvexProcessor::countKeptAside(const tarvex::FileSave& save)
{
    if (save.keptAside != juce::File())
        ++filesKeptAside;
}

//==================================================================================================
// MIDI learn and the map file

void TarvexProcessor::startLearn(const juce::String& id)
{
    block.mailbox.learnTarget = tarvex::midimap::targetIndex(learnIds, id);
}

void TarvexProcessor::clearLearn()
{
    for (auto& entry : block.mailbox.ccMap)
        entry.store(0);
    block.mailbox.learnTarget = -1;
    // The map is shared: clearing it forgets the bindings every instance learned.
    writeMidiMap(true);
}

juce::File TarvexProcessor::midiMapFile() const
{
    return tarvex::midimap::defaultFile();
}

void TarvexProcessor::loadMidiMap()
{
    midiMapOnDisk = tarvex::midimap::read(midiMapFile(), learnIds);
    for (size_t c = 0; c < midiMapOnDisk.size(); ++c)
        if (midiMapOnDisk[c] != 0)
            block.mailbox.ccMap[c].store(midiMapOnDisk[c]);
}

void TarvexProcessor::saveMidiMap()
{
    writeMidiMap(false);
}

void TarvexProcessor::writeMidiMap(bool forgetEveryBinding)
{
    tarvex::midimap::Bindings playing{};
    for (size_t c = 0; c < playing.size(); ++c)
        playing[c] = block.mailbox.ccMap[c].load();
    const int asked = ++midiMapSavesAsked;

    saves.post(
        [this, playing, forgetEveryBinding, asked, known = midiMapOnDisk, file = midiMapFile(), ids = &learnIds]
        {
            tarvex::midimap::Bindings merged{};
            const auto withChangesMadeHere = [&](tarvex::midimap::Bindings& onDisk)
            {
                if (forgetEveryBinding)
                    onDisk = {};
                for (size_t c = 0; c < onDisk.size(); ++c)
                    if (playing[c] != known[c])
                        onDisk[c] = playing[c];
                merged = onDisk;
            };
            const auto save = tarvex::midimap::update(file, *ids, withChangesMadeHere);
            return [this, playing, asked, save, merged]
            {
                countKeptAside(save);
                // A failed write leaves the map in memory as it is; the next save writes these changes again.
                if (! save.written)
                    return;
                midiMapOnDisk = merged;
                // A later save, still on its way, brings the map up to date; one taken in now could
                // bring back bindings that a clearing since has forgotten.
                if (asked != midiMapSavesAsked)
                    return;
                // Controllers other instances learned are played here too; one the audio thread has
                // learned since the snapshot keeps its new binding and is written with the next save.
                for (size_t c = 0; c < merged.size(); ++c)
                {
                    int expected = playing[c];
                    block.mailbox.ccMap[c].compare_exchange_strong(expected, merged[c]);
                }
            };
        });
}

void TarvexProcessor::timerCallback()
{
    // Mapped controllers: the latest value of each since the last tick sweeps the parameter's whole
    // normalised range, so a logarithmic knob responds logarithmically.
    for (size_t c = 0; c < block.mailbox.ccPending.size(); ++c)
    {
        const int v = block.mailbox.ccPending[c].exchange(-1);
        const int t = block.mailbox.ccMap[c].load();
        if (v < 0 || t < 1 || t > (int) learnIds.size())
            continue;
        if (auto* param = apvts.getParameter(learnIds[(size_t) t - 1]))
        {
            const float normalised = (float) v / 127.0f;
            param->setValue(normalised);
            param->sendValueChangedMessageToListeners(normalised);
        }
    }

    if (block.mailbox.learnDone.exchange(false))
        saveMidiMap();

    // A program change the audio thread already plays: the parameters, the panel and the host follow.
    if (const auto played = block.mailbox.playedProgram.exchange(-1); played >= 0)
        followPlayedProgram(played);

    const int splitNote = block.mailbox.splitLearned.exchange(-1);
    if (splitNote >= 0)
        setHostParam("splitNote", (float) juce::jlimit(24, 96, splitNote));

    if (pendingHostProgram.load() >= 0)
        makeHostProgram();

    releaseUnusedPatches();
    for (auto* engine : {&block.engineA, &block.engineB})
    {
        engine->freeRetiredRooms(); // rooms faded out after a change of sound
        engine->backHeardRoom();    // a room that has begun to sound gets all its memory at once
    }
    tarvex::WaveCache::get().prune(); // wave tables of patches gone for good are freed here
    saves.deliverFinished();          // what the memory and map saves came to reaches the panel
}

//==================================================================================================
// Saved state

void TarvexProcessor::getStateInformation(juce::MemoryBlock& dest)
{
    const juce::ScopedLock lock(stateLock);
    tarvex::PluginState state;
    state.presetIdx = presetIdx;
    state.memIdx = memIdx;
    state.num = curNum;
    state.name = curName;
    state.ref = curRef;
    state.bank = curBank;
    state.base = baseVar;
    for (size_t j = 0; j < state.values.size() && j < knobParams.size(); ++j)
        state.values[j] = plainValueOf(*knobParams[j]);
    state.mono = plainValueOf(*monoParam) > 0.5f;
    state.live = liveVar();
    state.bFromCombo = comboActive;
    state.expression = expressionSettings().toVar();
    state.tuning = tuningSettings().toVar();
    state.scaleA = scales[0];
    state.scaleB = scales[1];
    state.uiW = uiW.load();
    state.uiH = uiH.load();
    if (bypass != nullptr)
        state.bypass = bypass->get();

    const juce::String text = tarvex::stateToText(state);
    dest.replaceAll(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void TarvexProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // The library does not change after construction, so reading the blob needs no lock.
    const auto state = tarvex::readState(data, sizeInBytes, library);
    if (! state)
        return;

    changeSound(
        [&]
        {
            presetIdx = state->presetIdx;
            memIdx = state->memIdx;
            curNum = state->num;
            curName = state->name;
            curRef = state->ref;
            curBank = state->bank;

            ParameterMask changed = applyBaseLocked(tarvex::mergePreset(library.def, state->base));
            // Knobs the blob lacks keep what the base gave them (Volume, without a preset path,
            // keeps its value).
            const auto& knobs = tarvex::knobDefs();
            for (size_t j = 0; j < knobs.size(); ++j)
                if (state->hasValue[j])
                    changed |= setQuietly(knobs[j].id, state->values[j]);
            changed |= setQuietly("mono", state->mono ? 1.0f : 0.0f);

            if (state->live.getDynamicObject() != nullptr)
            {
                changed |= applyLiveLocked(state->live);
                comboActive = state->bFromCombo;
            }
            // A state saved before the scales existed plays in equal temperament, as it did then.
            setScaleLocked(0, state->scaleA);
            setScaleLocked(1, state->scaleB);
            uiW = state->uiW;
            uiH = state->uiH;

            restoredAtMs = juce::Time::getMillisecondCounterHiRes();
            blockSinceRestore = false;
            // Hosts reopening a project choose its program first and then restore the state: the
            // state is what the project saved.
            pendingHostProgram = -1;
            return changed;
        });
    // A state saved before the expression settings existed leaves them as they are.
    if (state->expression.getDynamicObject() != nullptr)
        changeExpression([&](ExpressionSettings& x) { x = ExpressionSettings::fromVar(state->expression, x); });
    // A state saved before transpose and master tune existed leaves them as they are.
    if (state->tuning.getDynamicObject() != nullptr)
        changeTuning([&](TuningSettings& x) { x = TuningSettings::fromVar(state->tuning, x); });
    // A state without the switch (saved by another format, or before it was saved) leaves it as it is.
    if (bypass != nullptr && state->bypass)
        bypass->setValueNotifyingHost(*state->bypass ? 1.0f : 0.0f);
}

void TarvexProcessor::setCurrentProgram(int index)
{
    // The panel's previous and next wrap around the list; a host's number outside it names nothing.
    if (index < 0 || index >= (int) library.presets.size())
        return;

    {
        const juce::ScopedLock lock(stateLock);
        const bool echoOfRestore = ! blockSinceRestore.load() ||
                                   juce::Time::getMillisecondCounterHiRes() - restoredAtMs.load() < kRestoreEchoMs;
        if (index == presetIdx && echoOfRestore)
        {
            pendingHostProgram = -1; // the host's last word is the restored program
            return;
        }
        pendingHostProgram = index;
    }

    // A VST3 host hears of values only from the message thread, takes each as an edit and sends it back
    // at its next block. Changed on the host's thread and told later, a program's values would come
    // back after the next program and overwrite it; changed where they are told, they cannot.
    if (juce::MessageManager::existsAndIsCurrentThread())
        makeHostProgram();
}

void TarvexProcessor::makeHostProgram()
{
    std::vector<float> before, after;
    std::uint64_t generation = 0;
    {
        const juce::ScopedLock lock(stateLock);
        const int program = pendingHostProgram.exchange(-1);
        if (program < 0)
            return;
        before = parameterValues();
        loadPresetLocked(program);
        after = parameterValues();
        generation = publishSelectionLocked();
    }
    announceToHost(before, after);
    hostShowsSelection(generation);
}
