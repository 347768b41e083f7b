// The standalone application: JUCE's standalone window around the processor, with the hardware
// MIDI inputs opened automatically so that a player plugs in a keyboard and plays. Built only into
// the standalone target (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1 there).
#include "standalone/HardwareMidiInputs.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
class AlveriqStandaloneApp : public juce::JUCEApplication
{
public:
    AlveriqStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        settings.setStorageParameters(options);
    }

    const juce::String getApplicationName() override
    {
        return JucePlugin_Name;
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        // JUCE's own automatic opening (the last argument) would open every input, virtual ones
        // included, and ask the sequencer twice a second; hardwareInputs opens keyboards only.
        window = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            settings.getUserSettings(), false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
        hardwareInputs = std::make_unique<tarvex::HardwareMidiInputs>(window->pluginHolder->deviceManager);
        window->setVisible(true);
    }

    void shutdown() override
    {
        hardwareInputs = nullptr;
        window = nullptr;
        settings.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        // A modal dialog (the settings window) must close before the application can quit.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<tarvex::HardwareMidiInputs> hardwareInputs;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE(AlveriqStandaloneApp)
