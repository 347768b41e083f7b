/*
 * Parks components in a shutdown-deleted singleton that owns them until a queued message erases
 * each one by address.
 */
#include "EmbedRetirement.h"

#include <vector>

namespace tarvex::webview
{
namespace
{
class RetiredEmbeds : public juce::DeletedAtShutdown
{
public:
    RetiredEmbeds() = default;
    ~RetiredEmbeds() override { clearSingletonInstance(); }

    std::vector<std::unique_ptr<juce::XEmbedComponent>> embeds;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(RetiredEmbeds)
};

JUCE_IMPLEMENT_SINGLETON(RetiredEmbeds)
} // namespace

void retireEmbed(std::unique_ptr<juce::XEmbedComponent> embed)
{
    if (embed == nullptr)
        return;
    embed->removeClient();
    // Used only to find the entry by address, never dereferenced, as shutdown may have deleted the
    // component first.
    auto* retired = embed.get();
    RetiredEmbeds::getInstance()->embeds.push_back(std::move(embed));
    // Queued behind every call JUCE has left for it, so it runs after them.
    juce::MessageManager::callAsync(
        [retired]
        {
            // Does not create the singleton anew if shutdown has already deleted it.
            if (auto* all = RetiredEmbeds::getInstanceWithoutCreating())
                std::erase_if(all->embeds, [retired](const auto& e) { return e.get() == retired; });
        });
}

} // namespace tarvex::webview
