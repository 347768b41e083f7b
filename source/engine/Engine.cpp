#include "engine/Engine.h"

#include "engine/GridPhase.h"
#include "engine/Lfo.h"
#include "engine/OnePole.h"
#include "sound/MidiNumbers.h"
#include "sound/Tempo.h"
#include "sound/WaveTable.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace tarvex
{
namespace
{
// Forced releases: (time constant, seconds until the slot frees).
constexpr float kPanicTau = 0.0075f, kPanicLeft = 0.111f;        // panic, and the old notes of a mono hand-over
constexpr float kRetriggerTau = 0.005f, kRetriggerLeft = 0.094f; // the same note struck again
constexpr float kStealTau = 0.004f, kStealLeft = 0.0855f;        // the oldest voice past twelve
} // namespace

Engine::Engine()
{
    BuiltinWaves::get();
    heldKeys.reserve(kNumKeys);
    sustainedKeys.reserve(kSustainedCapacity);
}

bool Engine::prepare(double rate, int maxBlock)
{
    if (! effects.prepare(rate, maxBlock))
        return false;
    sampleRate = (float) rate;
    maxBlockSize = std::max(1, maxBlock);
    voiceSumL.assign((size_t) maxBlockSize, 0.0f);
    voiceSumR.assign((size_t) maxBlockSize, 0.0f);
    for (auto& v : voices)
    {
        v.active = false;
        v.voicePatch = nullptr;
    }
    const auto piece = (size_t) std::min(maxBlockSize, kControlBufferSize);
    for (auto* buffer : {&lfoBuf, &vibBuf, &pitchBuf, &wheelVibBuf, &pressureBuf})
        buffer->assign(piece, 0.0f);
    for (auto& s : outgoing)
        s.lfoBuf.assign(piece, 0.0f);
    heldKeys.clear();
    sustainedKeys.clear();
    bendCoeff = (float) onePoleCoefficient(0.01, sampleRate);
    wheelCoeff = (float) onePoleCoefficient(0.03, sampleRate);
    pressureCoeff = (float) onePoleCoefficient(0.04, sampleRate);
    lfoRateCoeff = (float) onePoleCoefficient(0.05, rate);
    lfoRateReady = false;
    tuneCoeff = (float) onePoleCoefficient(0.05, sampleRate);
    tune = tuneTarget;
    expressionSmoothing = ExpressionSmoothing::at(sampleRate);
    vibStep = gridphase::snap(5.3 / sampleRate);
    reportPatchesInUse();
    return true;
}

void Engine::setPatch(PatchPtr p, PatchRole role)
{
    if (p != nullptr)
        setSpace(p->space);
    patches.publish(std::move(p), role);
}

void Engine::takePendingPatch() noexcept
{
    if (const PublishedPatch* newest = takePublished())
        playPublished(*newest);
    reportPatchesInUse();
}

const PublishedPatch* Engine::takePublished() noexcept
{
    const PublishedPatch* newest = patches.take();
    if (newest != nullptr)
        lastTakenSerial = newest->serial;
    return newest;
}

void Engine::playPublished(const PublishedPatch& published) noexcept
{
    playPatch(published.patch.get(), published.serial, published.sound != liveSound);
    liveSound = published.sound;
}

void Engine::playPatch(const Patch* patch, uint64_t serial, bool newSound) noexcept
{
    if (newSound)
        changeSound();
    livePatch = patch;
    liveSerial = serial;
}

void Engine::changeSound() noexcept
{
    for (auto& v : voices)
    {
        if (! v.active)
            continue;
        const uint32_t age = sound - v.sound;
        if (age == 1) // two sounds old from now on
            v.forceRelease(kStealTau, kStealLeft);
        else if (age >= 2) // already ending: they end on with the sound that now ends too
            v.sound = sound - 1;
    }

    // The slot of the sound two back, whose voices have just moved on: it takes the current sound.
    OutgoingSound& s = outgoing[sound % 2];
    s.knobs = knobs;
    s.lfoPhase = lfoPhase;
    s.sampleHold = sampleHold;
    s.random = random;
    s.lfoRateHz = lfoRate;
    s.lfoShape = livePatch != nullptr ? livePatch->lfoShape : kLfoTriangle;
    s.lfoSyncBeats = livePatch != nullptr ? livePatch->lfoSync : 0.0f;
    ++sound;
}

const Knobs& Engine::knobsOf(const Voice& v) const noexcept
{
    return v.sound == sound ? knobs : outgoing[v.sound % 2].knobs;
}

void Engine::reportPatchesInUse() noexcept
{
    // Voices started during the block take the live patch, already counted here; voices that end
    // only raise the minimum, so once per block is enough. Patches owned elsewhere (serial 0) hold
    // nothing here; holding none from `patches`, everything taken so far is out of reach, as a
    // later take only finds a newer one.
    bool holdsAny = livePatch != nullptr && liveSerial != 0;
    uint64_t oldest = holdsAny ? liveSerial : lastTakenSerial + 1;
    for (const auto& v : voices)
        if (v.active && v.voicePatch != nullptr && v.patchSerial != 0)
        {
            oldest = holdsAny ? std::min(oldest, v.patchSerial) : v.patchSerial;
            holdsAny = true;
        }
    if (holdsAny || lastTakenSerial != 0)
        patches.reportOldestInUse(oldest);
}

void Engine::setSpace(int space)
{
    effects.setSpace(space);
}

void Engine::handleMidi(const juce::MidiMessage& m)
{
    const int channel = juce::jlimit(1, 16, m.getChannel());
    if (m.isNoteOn())
        noteOn(channel, m.getNoteNumber(), (float) m.getVelocity() / 127.0f);
    else if (m.isNoteOff()) // also a note-on with velocity 0
        noteOff(channel, m.getNoteNumber());
    else if (m.isController())
        handleController(channel, m.getControllerNumber(), m.getControllerValue());
    else if (m.isPitchWheel())
        bendChannel(channel,
                    (float) (m.getPitchWheelValue() - midi::kPitchWheelCentre) / (float) midi::kPitchWheelCentre);
    else if (m.isAftertouch())
        pressKey(channel, m.getNoteNumber(), m.getAfterTouchValue());
    else if (m.isChannelPressure())
        pressChannel(channel, (float) m.getChannelPressureValue() / 127.0f);
}

void Engine::noteOn(int channel, int note, float velocity)
{
    const int key = keyOf(channel, note);
    removeKey(heldKeys, key);
    heldKeys.push_back(key); // each key once: within the reserved capacity
    keySound[(size_t) key] = sound;
    lastVelocity = velocity;
    removeKey(sustainedKeys, key);
    startVoice(note, velocity, channel);
}

void Engine::noteOff(int channel, int note)
{
    const int key = keyOf(channel, note);
    removeKey(heldKeys, key);
    if (knobs.mono && handOverMono(key))
        return;
    // Any other key releases its own voices, in mono play too: notes that began before the
    // switch to mono (a chord held through a change to a mono sound) end with their keys.
    if (sustainDown)
        appendSustained(key);
    else
        releaseKey(key);
}

bool Engine::handOverMono(int releasedKey)
{
    // The key of the note now sounding hands over to the key held before it, with glide; keys
    // held since before the sound changed go on with the sound they play.
    const int newest = newestSoundingVoice();
    const auto previous =
        std::find_if(heldKeys.rbegin(), heldKeys.rend(), [this](int held) { return keySound[(size_t) held] == sound; });
    if (newest < 0 || ! playsKey(voices[(size_t) newest], releasedKey) || previous == heldKeys.rend())
        return false;
    startVoice(noteOfKey(*previous), lastVelocity, channelOfKey(*previous));
    return true;
}

void Engine::handleController(int channel, int number, int value)
{
    switch (number)
    {
    case midi::kModWheel:
        modWheelTarget = (float) value / 127.0f;
        break;
    case midi::kSustainPedal:
        if (value >= midi::kPedalDown)
            sustainDown = true;
        else
            liftPedal();
        break;
    case midi::kTimbre: // a member channel's own; on other channels it moves nothing
        channels[(size_t) channel - 1].timbre = (float) value / 127.0f;
        if (expression.isMember(channel))
            retargetChannel(channel);
        break;
    case midi::kAllSoundOff:
    case midi::kAllNotesOff:
        panic();
        break;
    default:
        break;
    }
}

void Engine::bendChannel(int channel, float bendValue)
{
    channels[(size_t) channel - 1].bend = bendValue;
    if (expression.isMember(channel))
        retargetChannel(channel);
    else
        bendTarget = bendValue;
}

void Engine::pressKey(int channel, int note, int value)
{
    if (! expression.pressurePerKey)
    {
        pressureTarget = (float) value * aftertouchAmount / 127.0f;
        return;
    }
    const int key = keyOf(channel, note);
    for (auto& v : voices)
        if (v.sounding() && playsKey(v, key))
        {
            v.expression.keyPressure = (float) value / 127.0f;
            retarget(v);
        }
}

void Engine::pressChannel(int channel, float value)
{
    channels[(size_t) channel - 1].pressure = value;
    if (expression.isMember(channel))
        retargetChannel(channel);
    else
        pressureTarget = value * aftertouchAmount;
}

void Engine::setExpression(const Expression& e) noexcept
{
    if (e == expression && aftertouchAmount == expressionAmount)
        return;
    const Expression before = expression;
    expression = e;
    expressionAmount = aftertouchAmount;

    // A channel that becomes a member channel, or stops being one, starts from rest: what it sent
    // before meant something else (a bend over 2 semitones is not one over 48).
    for (int c = 1; c <= 16; ++c)
        if (before.isMember(c) != e.isMember(c))
            channels[(size_t) c - 1] = {};
    // Another manager channel (MPE switched, or the zone this engine plays changed): the bend,
    // wheel, pressure and pedal that moved every note came from a channel that may no longer reach
    // this engine, and start from rest; no bend sticks and no pedal holds the notes.
    if (e.managerChannel != before.managerChannel)
    {
        bendTarget = 0.0f;
        modWheelTarget = 0.0f;
        pressureTarget = 0.0f;
        liftPedal();
    }
    zoneBendCents = e.zoneBendSemitones * 100.0f;

    for (auto& v : voices)
    {
        if (! v.sounding())
            continue;
        if (before.pressurePerKey && ! e.pressurePerKey)
            v.expression.keyPressure = 0.0f;
        retarget(v);
    }
}

NoteExpression Engine::expressionFor(int channel, float keyPressure) const noexcept
{
    NoteExpression x;
    x.keyPressure = keyPressure;
    const bool member = expression.isMember(channel);
    const ChannelExpression& c = channels[(size_t) juce::jlimit(1, 16, channel) - 1];
    x.bendTarget = member ? c.bend * expression.noteBendSemitones * 100.0f : 0.0f;
    const float pressed = std::max(member ? c.pressure : 0.0f, expression.pressurePerKey ? keyPressure : 0.0f);
    x.pressureTarget = pressed * aftertouchAmount;
    x.timbreTarget = member ? c.timbre * aftertouchAmount : 0.0f;
    return x;
}

void Engine::retarget(Voice& v) const noexcept
{
    const NoteExpression targets = expressionFor(v.channel, v.expression.keyPressure);
    v.expression.aimAt(targets.bendTarget, targets.pressureTarget, targets.timbreTarget);
}

void Engine::retargetChannel(int channel) noexcept
{
    // Released notes keep the expression they had: the next note on the channel does not move them.
    for (auto& v : voices)
        if (v.sounding() && v.channel == channel)
            retarget(v);
}

int Engine::keyOf(int channel, int note) noexcept
{
    return ((juce::jlimit(1, 16, channel) - 1) << 7) | (note & 127);
}

bool Engine::sameKey(int a, int b) const noexcept
{
    return noteOfKey(a) == noteOfKey(b) && expression.oneKey(channelOfKey(a), channelOfKey(b));
}

bool Engine::playsKey(const Voice& v, int key) const noexcept
{
    return v.note == noteOfKey(key) && expression.oneKey(v.channel, channelOfKey(key));
}

void Engine::removeKey(std::vector<int>& list, int key) const noexcept
{
    list.erase(std::remove_if(list.begin(), list.end(), [&](int k) { return sameKey(k, key); }), list.end());
}

bool Engine::holdsKey(const std::vector<int>& list, int key) const noexcept
{
    return std::any_of(list.begin(), list.end(), [&](int k) { return sameKey(k, key); });
}

void Engine::setMasterTune(float cents) noexcept
{
    if (! std::isfinite(cents))
        return;
    tuneTarget = cents;
    if (! hasActiveVoice())
        tune = cents;
}

void Engine::startVoice(int note, float velocity, int channel)
{
    if (livePatch == nullptr || ! keyPitches.sounds(note))
        return;

    // The voice starts at the tuning of the moment; its pitch path then follows the tuning's glide.
    const float f = keyPitches.frequency(note, 440.0f * std::exp2(tune / 1200.0f));

    // Mono: the new note takes over from the sound's own note, gliding legato from its pitch; notes
    // held through a change of sound keep sounding as they were.
    float glideRatio = 1.0f;
    if (knobs.mono)
    {
        const int current = newestSoundingVoice();
        if (current >= 0 && knobs.glide > 0.0f)
            glideRatio = voices[(size_t) current].freq / f;
        for (auto& v : voices)
            if (v.sounding() && v.sound == sound)
                v.forceRelease(kPanicTau, kPanicLeft);
    }

    const int key = keyOf(channel, note);
    for (auto& v : voices)
        if (v.sounding() && playsKey(v, key))
            v.forceRelease(kRetriggerTau, kRetriggerLeft);

    // Steal the oldest sounding voice past twelve; released voices fade on in the other slots.
    int soundingCount = 0, oldest = -1;
    for (int i = 0; i < kNumVoices; ++i)
    {
        const Voice& v = voices[(size_t) i];
        if (! v.sounding())
            continue;
        ++soundingCount;
        if (oldest < 0 || v.stamp < voices[(size_t) oldest].stamp)
            oldest = i;
    }
    if (soundingCount >= kMaxSounding)
        voices[(size_t) oldest].forceRelease(kStealTau, kStealLeft);

    // Lowest free slot; with all 32 busy, the oldest releasing voice is cut off at once.
    int slot = -1;
    for (int i = 0; i < kNumVoices && slot < 0; ++i)
        if (! voices[(size_t) i].active)
            slot = i;
    if (slot < 0)
    {
        for (int i = 0; i < kNumVoices; ++i)
        {
            const Voice& v = voices[(size_t) i];
            if (v.released && (slot < 0 || v.stamp < voices[(size_t) slot].stamp))
                slot = i;
        }
        if (slot < 0)
            slot = 0;
    }

    VoiceStart start;
    start.note = note;
    start.velocity = velocity;
    start.freq = f;
    start.glideRatio = glideRatio;
    start.tuneCents = tune;
    start.stamp = ++noteCounter;
    start.glideSeconds = knobs.glide;
    start.sampleRate = sampleRate;
    start.patchSerial = liveSerial;
    start.sound = sound;
    start.channel = channel;
    start.expression = expressionFor(channel, 0.0f);
    start.expression.startAtTargets();
    voices[(size_t) slot].start(start, *livePatch, random);
}

void Engine::panic()
{
    heldKeys.clear();
    sustainedKeys.clear();
    for (auto& v : voices)
        if (v.sounding())
            v.forceRelease(kPanicTau, kPanicLeft);
}

void Engine::render(float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    if (livePatch == nullptr || voiceSumL.empty())
    {
        std::fill(left, left + numSamples, 0.0f);
        std::fill(right, right + numSamples, 0.0f);
        return;
    }

    const int piece = std::min(maxBlockSize, kControlBufferSize);
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min(piece, numSamples - done);
        renderPiece(left + done, right + done, n, done == 0);
        done += n;
    }
}

void Engine::renderPiece(float* left, float* right, int numSamples, bool atCallStart)
{
    const Patch& live = *livePatch;
    std::fill(voiceSumL.begin(), voiceSumL.begin() + numSamples, 0.0f);
    std::fill(voiceSumR.begin(), voiceSumR.begin() + numSamples, 0.0f);

    const double bps = tempo::beatsPerSecond(knobs.bpm);
    if (atCallStart)
        followHost(lfoPhase, live.lfoSync);
    aimLfoRate();
    effects.beginBlock(knobs, live, bps);
    resting = restWhenSilent && restIfSilent(numSamples, bps);
    if (resting)
    {
        std::fill(left, left + numSamples, 0.0f);
        std::fill(right, right + numSamples, 0.0f);
        return;
    }

    runControlPass(numSamples, bps);

    renderVoices(voiceBlock(), voices.data(), (int) voices.size(), voiceSumL.data(), voiceSumR.data(), numSamples);

    // The replaced sounds' voices, the previous sound's first, each with its own knobs and LFO.
    bool plays[2] = {false, false};
    for (const auto& v : voices)
        if (v.active && v.voicePatch != nullptr && v.sound != sound)
            plays[v.sound % 2] = true;
    for (const uint32_t serial : {sound - 1, sound - 2})
    {
        OutgoingSound& s = outgoing[serial % 2];
        if (! plays[serial % 2])
            continue;
        runOutgoingLfo(s, numSamples, bps, atCallStart);
        VoiceBlock block = voiceBlock();
        block.sound = serial;
        block.knobs = &s.knobs;
        block.lfoBuf = s.lfoBuf.data();
        renderVoices(block, voices.data(), (int) voices.size(), voiceSumL.data(), voiceSumR.data(), numSamples);
    }

    if (effects.process(voiceSumL.data(), voiceSumR.data(), left, right, numSamples))
        resetAfterSafetyCheck();
}

VoiceBlock Engine::voiceBlock() const noexcept
{
    const BuiltinWaves& waves = BuiltinWaves::get();
    VoiceBlock block;
    block.sound = sound;
    block.knobs = &knobs;
    block.sampleRate = sampleRate;
    block.oscillators.waves = &waves;
    block.oscillators.sine = waves.sine.levels[0].data();
    block.oscillators.sampleRate = sampleRate;
    block.oscillators.levelBand = tableBand(sampleRate);
    block.lfoBuf = lfoBuf.data();
    block.vibBuf = vibBuf.data();
    block.pitchBuf = pitchBuf.data();
    block.wheelVibBuf = wheelVibBuf.data();
    block.pressureBuf = pressureBuf.data();
    block.expressionSmoothing = expressionSmoothing;
    return block;
}

void Engine::runControlPass(int numSamples, double bps)
{
    const Patch& live = *livePatch;
    const BuiltinWaves& waves = BuiltinWaves::get();
    const float halfRate = 0.5f * sampleRate;
    const float syncBeats = live.lfoSync;
    const double syncedStep = syncBeats > 0.0f ? lfoStep(bps / syncBeats) : 0.0;
    const int shape = live.lfoShape;
    LfoTables tables{nullptr, waves.saw.levels[6].data(), waves.sine.levels[0].data()};
    // Settled smoothers stay where they are for the whole pass (their targets are the call's): the
    // LFO rate's step and table level, and bend, wheel and pressure, hold at every sample.
    const bool smoothing = ! effects.smoothersSettled();
    const bool rateGliding = ! lfoRateSettled();
    const bool performing = ! performanceSettled();
    const double steadyStep = syncBeats > 0.0f ? syncedStep : lfoStep(lfoRate);
    const float* steadySquare = waves.square.levels[(size_t) tableLevel(lfoRate, halfRate)].data();

    // The clocks run in locals: as members, each sample would wait on the store of the one before.
    double lfoPhase = this->lfoPhase, vibPhase = this->vibPhase;
    float sampleHold = this->sampleHold, rate = lfoRate;
    for (int j = 0; j < numSamples; ++j)
    {
        if (smoothing)
            effects.smoothStep();
        if (rateGliding)
            rate += (lfoRateTarget - rate) * lfoRateCoeff;
        advanceLfo(lfoPhase, sampleHold, rateGliding && syncBeats <= 0.0f ? lfoStep(rate) : steadyStep, random);
        tables.square = rateGliding ? waves.square.levels[(size_t) tableLevel(rate, halfRate)].data() : steadySquare;
        lfoBuf[(size_t) j] = lfoValue(shape, lfoPhase, sampleHold, tables);

        vibPhase += vibStep;
        if (vibPhase >= 1.0)
            vibPhase -= 1.0;
        vibBuf[(size_t) j] = readLevel(tables.sine, vibPhase);

        if (performing)
        {
            bend += (bendTarget - bend) * bendCoeff;
            tune += (tuneTarget - tune) * tuneCoeff;
            modWheel += (modWheelTarget - modWheel) * wheelCoeff;
            pressure += (pressureTarget - pressure) * pressureCoeff;
            writePerformance(j, 1);
        }
    }
    this->lfoPhase = lfoPhase;
    this->vibPhase = vibPhase;
    this->sampleHold = sampleHold;
    lfoRate = rate;
    if (! performing)
        writePerformance(0, numSamples);
}

void Engine::runOutgoingLfo(OutgoingSound& s, int numSamples, double bps, bool atCallStart)
{
    if (atCallStart)
        followHost(s.lfoPhase, s.lfoSyncBeats);
    const BuiltinWaves& waves = BuiltinWaves::get();
    const double step = s.lfoSyncBeats > 0.0f ? lfoStep(bps / s.lfoSyncBeats) : lfoStep(s.lfoRateHz);
    const LfoTables tables{waves.square.levels[(size_t) tableLevel(s.lfoRateHz, 0.5f * sampleRate)].data(),
                           waves.saw.levels[6].data(), waves.sine.levels[0].data()};
    double phase = s.lfoPhase;
    float sampleHold = s.sampleHold;
    for (int j = 0; j < numSamples; ++j)
    {
        advanceLfo(phase, sampleHold, step, s.random);
        s.lfoBuf[(size_t) j] = lfoValue(s.lfoShape, phase, sampleHold, tables);
    }
    s.lfoPhase = phase;
    s.sampleHold = sampleHold;
}

void Engine::followHost(double& phase, float syncBeats) const noexcept
{
    if (syncBeats > 0.0f && knobs.playing && transportRunning)
    {
        const double beats = std::max(beatPosition, 0.0) / syncBeats;
        phase = gridphase::snap(beats - std::floor(beats));
    }
}

bool Engine::performanceSettled() const noexcept
{
    return onePoleSettled(bend, bendTarget, bendCoeff) && onePoleSettled(tune, tuneTarget, tuneCoeff) &&
           onePoleSettled(modWheel, modWheelTarget, wheelCoeff) &&
           onePoleSettled(pressure, pressureTarget, pressureCoeff);
}

void Engine::writePerformance(int from, int count) noexcept
{
    using juce::FloatVectorOperations;
    // Bend spans ±2 semitones without MPE.
    FloatVectorOperations::fill(pitchBuf.data() + from, bend * zoneBendCents + tune, count);
    FloatVectorOperations::fill(wheelVibBuf.data() + from, std::max(0.75f * pressure, modWheel) * 40.0f,
                                count); // up to ±40 cents
    FloatVectorOperations::fill(pressureBuf.data() + from, pressure, count);
}

void Engine::aimLfoRate() noexcept
{
    lfoRateTarget = knobs.rate;
    if (lfoRateReady)
        onePoleSnap(lfoRate, lfoRateTarget);
    else
        lfoRate = lfoRateTarget;
    lfoRateReady = true;
}

double Engine::lfoStep(double rateHz) const noexcept
{
    return gridphase::snap(rateHz / sampleRate);
}

bool Engine::restIfSilent(int numSamples, double bps)
{
    for (const auto& v : voices)
        if (v.active && v.voicePatch != nullptr)
            return false;
    if (! (performanceSettled() && lfoRateSettled()))
        return false;
    if (! effects.restIfSilent(numSamples))
        return false;

    // The control pass's clocks move on as if it had run; its buffers only feed voices.
    const float syncBeats = livePatch->lfoSync;
    const double step = syncBeats > 0.0f ? lfoStep(bps / syncBeats) : lfoStep(lfoRate);
    // Running draws a new sample-and-hold value at each sample where the phase wraps: once per
    // wrap while a step is under a cycle, at every sample above that.
    const int64_t wraps = gridphase::advance(lfoPhase, step, numSamples);
    for (int64_t draw = std::min<int64_t>(wraps, numSamples); draw > 0; --draw)
        sampleHold = 2.0f * random.nextFloat() - 1.0f;
    gridphase::advance(vibPhase, vibStep, numSamples);
    return true;
}

void Engine::liftPedal()
{
    sustainDown = false;
    // Keys still physically down keep sounding.
    for (const int key : sustainedKeys)
        if (! holdsKey(heldKeys, key))
            releaseKey(key);
    sustainedKeys.clear();
}

void Engine::releaseKey(int key)
{
    for (auto& v : voices)
        if (v.sounding() && playsKey(v, key))
            v.releaseNormally(knobsOf(v).r);
}

void Engine::appendSustained(int key)
{
    // Repeats release nothing more at pedal-up, so a full list sheds them in place rather than grow.
    if (sustainedKeys.size() >= sustainedKeys.capacity())
    {
        if (std::find(sustainedKeys.begin(), sustainedKeys.end(), key) != sustainedKeys.end())
            return;
        std::bitset<kNumKeys> seen;
        auto end = sustainedKeys.begin();
        for (const int k : sustainedKeys)
            if (! seen.test((size_t) k))
            {
                seen.set((size_t) k);
                *end++ = k;
            }
        sustainedKeys.erase(end, sustainedKeys.end());
    }
    sustainedKeys.push_back(key);
}

bool Engine::hasActiveVoice() const noexcept
{
    return std::any_of(voices.begin(), voices.end(), [](const Voice& v) { return v.active; });
}

int Engine::newestSoundingVoice() const
{
    int newest = -1;
    for (int i = 0; i < kNumVoices; ++i)
    {
        const Voice& v = voices[(size_t) i];
        if (v.sounding() && v.sound == sound && (newest < 0 || v.stamp > voices[(size_t) newest].stamp))
            newest = i;
    }
    return newest;
}

void Engine::resetAfterSafetyCheck()
{
    for (auto& v : voices)
        v.active = false;
}
} // namespace tarvex
