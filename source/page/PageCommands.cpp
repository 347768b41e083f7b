/*
 * Turns a message from the page into a call on a PageCommandTarget. runPageCommand picks the
 * branch by the string in "t", and the small readers convert the fields that branch needs. Panel
 * notes become time-stamped MIDI messages queued on the target, while knob moves go to the host
 * parameter that the target finds by id.
 */
#include "page/PageCommands.h"

#include "userdata/UserFiles.h"

#include <cmath>
#include <limits>

namespace tarvex
{
namespace
{
// Page fields: a wrong type reads as the framework converts it, and a huge or non-finite
// number cannot turn into undefined behaviour further down.
int readInt(const juce::var& payload, const char* key)
{
    return jsonInt(payload.getProperty(key, {}));
}

float readFloat(const juce::var& payload, const char* key)
{
    const auto value = (double) payload.getProperty(key, {});
    // The test has to come before the clamp: NaN compares false with both limits and would pass
    // straight through. Infinity reads as 0 as well, while a finite 1e300 ends at the largest
    // float, because casting a double beyond float's range is undefined.
    if (! std::isfinite(value))
        return 0.0f;
    return (float) juce::jlimit((double) std::numeric_limits<float>::lowest(),
                                (double) std::numeric_limits<float>::max(), value);
}

bool readBool(const juce::var& payload, const char* key)
{
    return (bool) payload.getProperty(key, {});
}

juce::String readString(const juce::var& payload, const char* key)
{
    return payload.getProperty(key, {}).toString();
}

// The collector orders the panel's messages by these stamps, in seconds.
double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

void setParameter(PageCommandTarget& target, const juce::String& id, float value)
{
    // The page sends the value in the parameter's own units, but setValueNotifyingHost takes 0 to
    // 1. convertTo0to1 first snaps the value into the parameter's range, so one that is too large
    // lands on the maximum.
    if (auto* parameter = target.findParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void gesture(PageCommandTarget& target, const juce::String& id, bool on)
{
    if (auto* parameter = target.findParameter(id))
    {
        // A drag is a gesture with "on" true, the "param" commands of the movement, then one with
        // "on" false. A host can record what lies between as one automation move, so the two calls
        // belong in pairs.
        if (on)
            parameter->beginChangeGesture();
        else
            parameter->endChangeGesture();
    }
}
} // namespace

juce::MidiMessage panelNoteOn(int note, float velocity, double timeStampSeconds)
{
    const float v = juce::jlimit(0.01f, 1.0f, velocity);
    // The lower limit of 0.01 gives 1.27, which rounds to 1, the smallest velocity that is still a
    // note-on. A velocity of 0.5 gives 63.5 and rounds away from zero to 64.
    const int velocityByte = juce::jlimit(0, 127, (int) std::lround(v * 127.0f));
    auto message = juce::MidiMessage::noteOn(1, juce::jlimit(0, 127, note), (juce::uint8) velocityByte);
    message.setTimeStamp(timeStampSeconds);
    return message;
}

juce::MidiMessage panelNoteOff(int note, double timeStampSeconds)
{
    auto message = juce::MidiMessage::noteOff(1, juce::jlimit(0, 127, note), (juce::uint8) 0);
    message.setTimeStamp(timeStampSeconds);
    return message;
}

void runPageCommand(const juce::var& payload, PageCommandTarget& target)
{
    // A "t" that matches no branch falls through to the end without effect. The editor relies on
    // this for "drawn", which it acts on itself before passing the payload here.
    const auto t = readString(payload, "t");

    if (t == "ready")
        target.pageReady();
    else if (t == "noteOn")
        target.queueUiMidi(panelNoteOn(readInt(payload, "n"), readFloat(payload, "v"), nowSeconds()));
    else if (t == "noteOff")
        target.queueUiMidi(panelNoteOff(readInt(payload, "n"), nowSeconds()));
    else if (t == "param")
        setParameter(target, readString(payload, "id"), readFloat(payload, "value"));
    else if (t == "gesture")
        gesture(target, readString(payload, "id"), readBool(payload, "on"));
    else if (t == "loadPreset")
        target.loadPreset(readInt(payload, "i"));
    else if (t == "saveSlot")
    {
        // Only the ten memories exist; any other number saves nothing.
        const int i = readInt(payload, "i");
        if (i >= 0 && i <= 9)
            target.saveSlot(i);
    }
    else if (t == "loadSlot")
        target.loadSlot(readInt(payload, "i"));
    else if (t == "mono")
        target.toggleMono();
    else if (t == "hold")
        target.uiSustain(readBool(payload, "on"));
    else if (t == "panic")
        target.uiPanic();
    else if (t == "bend")
        target.uiBend(juce::jlimit(-1.0f, 1.0f, readFloat(payload, "v"))); // the wheels' own travel
    else if (t == "mod")
        target.uiMod(juce::jlimit(0.0f, 1.0f, readFloat(payload, "v")));
    else if (t == "loadB")
        target.loadPresetB(readInt(payload, "i"));
    else if (t == "learn")
        target.startLearn(readString(payload, "id"));
    else if (t == "learnClear")
        target.clearLearn();
    else if (t == "splitLearn")
        target.armSplitLearn(readBool(payload, "on"));
    else if (t == "polyAt")
        target.setPressurePerKey(readBool(payload, "on"));
    else if (t == "mpe")
        target.setMpe(readBool(payload, "on"));
    else if (t == "mpeZones")
        target.setMpeZones(juce::jlimit(0, 15, readInt(payload, "lower")),
                           juce::jlimit(0, 15, readInt(payload, "upper")));
    else if (t == "mpeBend")
        target.setMpeNoteBend(juce::jlimit(0, 96, readInt(payload, "v")));
    else if (t == "transpose")
        target.setTranspose(juce::jlimit(-12, 12, readInt(payload, "v")));
    else if (t == "masterTune")
        target.setMasterTune(juce::jlimit(415.0f, 466.0f, readFloat(payload, "hz")));
    else if (t == "loadScale" || t == "clearScale")
    {
        // Another number is dropped rather than clamped: clamping 2 to 1 would change the scale of
        // a sound the page did not name.
        const int sound = readInt(payload, "sound");
        if (sound == 0 || sound == 1)
            t == "loadScale" ? target.chooseScale(sound) : target.clearScale(sound);
    }
}
} // namespace tarvex
