// What the page's largest inputs cost on the message thread: an address for
// "openWebsite" made launchable, and a MIDI data address for "dragMidi" with its
// prefixes removed and its file written, each at sizes that grow by four, so that
// a cost that grows faster than the input shows at a glance.

#include <editor/MidiDragOut.h>
#include <editor/WebsiteAddress.h>

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
juce::String repeated (const std::string& piece, size_t totalBytes)
{
    std::string text;
    text.reserve (totalBytes + piece.size());

    while (text.size() < totalBytes)
        text += piece;

    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

void setBytesProcessed (benchmark::State& state, size_t bytes)
{
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
}

/** An address of the given size: its start, then the piece repeated, then its end. */
void launchableAddress (benchmark::State& state, const char* start, const char* piece, const char* end)
{
    const auto size = (size_t) state.range (0);
    const auto address = start + repeated (piece, size) + end;

    for (auto _ : state)
        benchmark::DoNotOptimize (makeLaunchableWebAddress (address));

    setBytesProcessed (state, size);
}

/** A prefix in front of every group: as many occurrences as the text can hold. */
void midiPrefixRemoval (benchmark::State& state)
{
    const auto size = (size_t) state.range (0);
    const auto text = repeated ("data:audio/midi;base64,TWFu", size);

    for (auto _ : state)
        benchmark::DoNotOptimize (withoutMidiDataPrefix (text));

    setBytesProcessed (state, size);
}

/** The whole handler: the prefix removed, the bytes decoded and written to a new file
    that replaces the earlier one; the drag itself left out.
*/
void dragMidiWritesTheFile (benchmark::State& state)
{
    const auto size = (size_t) state.range (0);
    const auto text = "data:audio/midi;base64," + repeated ("TVRoZAAAAAYAAQAB", size);

    auto pattern = std::filesystem::temp_directory_path().string() + "/vorlune-page-input-bench-XXXXXX";

    if (::mkdtemp (pattern.data()) == nullptr)
    {
        state.SkipWithError ("no temporary folder");
        return;
    }

    const auto* previousTmpDir = std::getenv ("TMPDIR");
    const std::string savedTmpDir = previousTmpDir != nullptr ? previousTmpDir : "";
    ::setenv ("TMPDIR", pattern.c_str(), 1);
    const auto savedStartDrag = MidiDragOutSeams::startDrag;
    MidiDragOutSeams::startDrag = [] (const juce::StringArray&, bool, juce::Component*) {};

    for (auto _ : state)
        dragMidiToHost (text, "take.mid", nullptr);

    MidiDragOutSeams::startDrag = savedStartDrag;

    if (previousTmpDir != nullptr)
        ::setenv ("TMPDIR", savedTmpDir.c_str(), 1);
    else
        ::unsetenv ("TMPDIR");

    std::filesystem::remove_all (pattern);
    setBytesProcessed (state, size);
}

} // namespace

// Every character of the path percent-encoded: the most output per input byte.
BENCHMARK_CAPTURE (launchableAddress, allEncoded, "https://example.test/", "$", "")
    ->RangeMultiplier (4)->Range (64 << 10, 4 << 20)->Unit (benchmark::kMillisecond);
// Kept characters, escapes, and text beyond ASCII mixed.
BENCHMARK_CAPTURE (launchableAddress, mixed, "https://example.test/", "a%41 $\xc3\xa9?x=1&y=\xf0\x9f\x98\x80#", "")
    ->RangeMultiplier (4)->Range (64 << 10, 4 << 20)->Unit (benchmark::kMillisecond);
// All of it host: the origin is parsed from the whole authority.
BENCHMARK_CAPTURE (launchableAddress, longHost, "https://", "h", "/")
    ->RangeMultiplier (4)->Range (64 << 10, 4 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK (midiPrefixRemoval)->RangeMultiplier (4)->Range (64 << 10, 4 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK (dragMidiWritesTheFile)->RangeMultiplier (4)->Range (64 << 10, 4 << 20)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
