#pragma once

// The built VST3 and LV2 bundles as JUCE's own plug-in hosting finds them, one case per format.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

namespace tarvex::test
{
struct FormatCase
{
    const char* name;
    bool reportsVersion;            // JUCE's LV2 hosting leaves the version empty
    bool holdsOnlyThePreparedBlock; // JUCE's VST3 wrapper renders into a scratch buffer of that size
    /** The host's MIDI reaches the instrument as it is. JUCE's VST3 wrapper instead turns each
        channel's controllers, channel pressure and bend into parameter changes and back, which
        come in parameter order within a sample: an RPN's data entry (controller 6) before its
        parameter number (100, 101) when a host sends them at one instant. */
    bool passesRawMidi;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> makeFormat;
    /** Finds the plug-in's description the way this format's hosts do. */
    std::function<void(juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>&)> find;
    /** The instrument's own state inside what a JUCE host saves of the plug-in, and that saved
        state with the instrument's own replaced. */
    std::function<juce::MemoryBlock(const juce::MemoryBlock& hostState)> ownState;
    std::function<juce::MemoryBlock(const juce::MemoryBlock& hostState, const juce::MemoryBlock& own)> withOwnState;
};

inline void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

/** VST3: JUCE's host saves the component state, base64 in its XML; the component state is the
    instrument's text followed by the trailer of JUCE's wrapper. */
inline juce::MemoryBlock vst3OwnState(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock own;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize()))
        if (const auto* component = xml->getChildByName("IComponent"))
            own.fromBase64Encoding(component->getAllSubText());
    return own;
}

inline juce::MemoryBlock vst3WithOwnState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& own)
{
    juce::MemoryBlock replaced;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName("IComponent"))
        {
            component->deleteAllChildElements();
            component->addTextElement(own.toBase64Encoding());
            juce::AudioProcessor::copyXmlToBinary(*xml, replaced);
        }
    return replaced;
}

/** LV2: JUCE's host saves a Turtle preset; JUCE's wrapper keeps the instrument's text (in JUCE's
    base64) in a string under this property. */
inline constexpr const char* kLv2StateProperty = "<urn:tarvexia:alveriq:StateString> \"";

inline juce::Range<int> lv2OwnStateRange(const juce::String& turtle)
{
    const int start = turtle.indexOf(kLv2StateProperty);
    if (start < 0)
        return {};
    const int text = start + (int) std::strlen(kLv2StateProperty);
    return {text, juce::jmax(text, turtle.indexOfChar(text, '"'))};
}

inline juce::MemoryBlock lv2OwnState(const juce::MemoryBlock& hostState)
{
    const auto turtle = hostState.toString();
    juce::MemoryBlock own;
    own.fromBase64Encoding(turtle.substring(lv2OwnStateRange(turtle).getStart(), lv2OwnStateRange(turtle).getEnd()));
    return own;
}

inline juce::MemoryBlock lv2WithOwnState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& own)
{
    const auto turtle = hostState.toString();
    const auto range = lv2OwnStateRange(turtle);
    const auto replaced = turtle.replaceSection(range.getStart(), range.getLength(), own.toBase64Encoding());
    return {replaced.toRawUTF8(), replaced.getNumBytesAsUTF8()};
}

inline const FormatCase formatCases[] = {
    {"VST3", true, true, false, [] { return std::make_unique<juce::VST3PluginFormat>(); },
     [](juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& found)
     { format.findAllTypesForFile(found, ALVERIQ_VST3_BUNDLE); },
     vst3OwnState, vst3WithOwnState},
    {"LV2", false, false, true, [] { return std::make_unique<juce::LV2PluginFormat>(); },
     [](juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& found)
     {
         // LV2 plug-ins are found by URI once the folder holding the bundle has been scanned.
         format.searchPathsForPlugins(juce::FileSearchPath(ALVERIQ_LV2_FOLDER), true, false);
         format.findAllTypesForFile(found, "urn:tarvexia:alveriq");
     },
     lv2OwnState, lv2WithOwnState},
};
} // namespace tarvex::test
