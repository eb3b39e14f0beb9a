#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

//==============================================================================
/**
    Decides which documents the native functions answer: the web client's own
    top-level document, from its first script line to its last, and nothing else.

    It holds a random key, made anew for each editor. The user script it writes
    runs in each document before the document's own scripts; only in a top-level
    document whose address is of a trusted origin does it make the framework's
    bridge put the key in front of the arguments of every native function call.
    A guarded function answers only calls that carry the key, and is handed the
    arguments without it; for any other call nothing is done.

    So a foreign page, a frame of any origin (the message handler is reachable from
    every frame), and a frame of the web client inside a foreign page never hold the
    key, whatever the browser's navigations do.

    The trusted document also tells, under the key, when it is shown and when it is
    hidden (for the next page, or into the browser's page cache), so that an answer
    made later can go to the document that asked and to no other.

    Every answer reaches the top-level document shown, under the id that the call
    named, whoever sent the call; and the bridge numbers a document's calls from 0.
    So a refused call is answered (with the empty text) only while no trusted
    document is shown: the page shown is then a foreign one, whose own call it may
    well be. While a trusted document is shown, a refused call gets no answer at
    all, which is what keeps a frame inside it from settling its calls with answers
    of the frame's choosing. The trusted document's script also sends its calls
    under ids of its own drawing and passes on only the answers to those, so that
    an answer already on its way when the document starts, or when it comes back
    from the page cache, settles none of its calls either.
*/
class PageTrust
{
public:
    /** Makes a fresh key from the operating system's random generator. Trusted are
        documents of the given origins (PageOrigin's written form) and blob:
        addresses of them.
    */
    explicit PageTrust (juce::StringArray trustedOrigins);

    /** The options with the user script and the listener for the trusted documents'
        showing added. This object must outlive the browser made from them.
    */
    juce::WebBrowserComponent::Options addTo (const juce::WebBrowserComponent::Options& options);

    /** The script that addTo adds. */
    juce::String getUserScript() const;

    /** Takes the event by which a trusted document tells its showing: the key, the
        document's id and whether it is shown now. Anything else is passed by.
    */
    void handlePageEvent (const juce::var& payload);

    /** The id of the trusted document shown now, or the empty text when the page
        shown is none of them (or has not told).
    */
    const juce::String& getShownDocument() const noexcept     { return shownDocument; }

    /** True when a call without the key is to be answered (with the empty text):
        while no trusted document is shown (none has told it is, or the last one to
        tell has told it is hidden). A new editor starts so: until its browser's
        first document there is no one to call. A trusted document tells it is shown
        before its own first script runs, so its calls never find none shown; one
        that never tells it is hidden - its process ended, say - keeps the refused
        calls unanswered: a call left waiting is the safe side, an answer in a
        trusted document's place is not.
    */
    bool answersRefusedCalls() const noexcept               { return shownDocument.isEmpty(); }

    /** The id of the event by which the trusted documents tell their showing. */
    static inline const juce::Identifier pageEventId { "__vorlune_page" };

    /** The arguments without the key when the call carries it first; nothing when
        it does not. The key is compared without stopping at the first difference.
    */
    std::optional<juce::Array<juce::var>> acceptCall (const juce::Array<juce::var>& args) const;

    /** A native function that runs only for calls carrying the key. A call without
        it is answered with the empty text while no trusted document is shown, and
        not at all while one is (see answersRefusedCalls).
    */
    juce::WebBrowserComponent::NativeFunction guard (juce::WebBrowserComponent::NativeFunction function) const;

    /** The key's length in hex digits (4 bits each). */
    static constexpr int keyLength = 64;

private:
    bool isKey (const juce::var& value) const;

    juce::String key;
    juce::StringArray trustedOrigins;
    juce::String shownDocument;

    JUCE_DECLARE_NON_COPYABLE (PageTrust)
};
