#pragma once

// The built VST3 and LV2 bundles as JUCE's own plug-in hosting finds them, one case per format.
#include <juce_audio_processors/juce_audio_processors.h>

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
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> makeFormat;
    /** Finds the plug-in's description the way this format's hosts do. */
    std::function<void(juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>&)> find;
};

inline void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

inline const FormatCase formatCases[] = {
    {"VST3", true, true, [] { return std::make_unique<juce::VST3PluginFormat>(); },
     [](juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& found)
     { format.findAllTypesForFile(found, ALVERIQ_VST3_BUNDLE); }},
    {"LV2", false, false, [] { return std::make_unique<juce::LV2PluginFormat>(); },
     [](juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& found)
     {
         // LV2 plug-ins are found by URI once the folder holding the bundle has been scanned.
         format.searchPathsForPlugins(juce::FileSearchPath(ALVERIQ_LV2_FOLDER), true, false);
         format.findAllTypesForFile(found, "urn:tarvexia:alveriq");
     }},
};
} // namespace tarvex::test
