#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce::detail
{
    // Modal loops are off in this build, so there is no runDispatchLoopUntil(); this is
    // the step the framework's own dispatch loop repeats.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace vorlune::test
{

/** Runs the message loop until the condition holds (true) or a generous deadline passes (false). */
inline bool dispatchMessagesUntil (const std::function<bool()>& condition, int giveUpAfterMs = 20000)
{
    const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) giveUpAfterMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > giveUpAt)
            return false;

        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }

    return true;
}

/** Runs the message loop for a while. */
inline void dispatchMessagesFor (int milliseconds)
{
    dispatchMessagesUntil ([] { return false; }, milliseconds);
}

} // namespace vorlune::test
