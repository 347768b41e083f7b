#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace tarvex::webview
{

/** Deletes an XEmbedComponent without leaving JUCE a call to make on it.

    JUCE 7.0.5's XEmbedComponent answers each move of its client window with a
    MessageManager::callAsync that holds a plain pointer to its insides: deleted while such a call
    waits (a host closing the editor from its own thread, or in the same turn of the message loop as
    the X server's answer), it leaves the message thread running on freed memory. This lets go of
    the client window at once, so that no more such calls are made, and deletes the component once
    those already made have run. What still waits at JUCE's shutdown, when nothing runs such calls
    any more, goes then. Message thread, or with the message manager locked; not at JUCE's shutdown
    (delete the component then). */
void retireEmbed(std::unique_ptr<juce::XEmbedComponent> embed);

} // namespace tarvex::webview
