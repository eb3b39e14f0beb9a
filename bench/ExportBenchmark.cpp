// What the page's export of a whole take costs: time and peak memory of
// encodeRecordingAsFlacJson on a full 930-second take at 48 kHz stereo, and beside
// it the reference encoder (flac -5) on the same mono 16-bit samples.

#include "support/RecorderFixtures.h"

#include <editor/RecordingExport.h>

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 4800;
constexpr double mebibyte = 1024.0 * 1024.0;

/** A field of /proc/self/status in kB (VmRSS, VmHWM), or -1 when it cannot be read. */
long statusKilobytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind (field + ":", 0) == 0)
            return std::strtol (line.c_str() + field.size() + 1, nullptr, 10);

    return -1;
}

/** Sets the peak resident size back to the current one; false where the kernel cannot. */
bool resetPeakResidentSize()
{
    std::ofstream clearRefs ("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return clearRefs.good();
}

/** Speech-like enough for the encoder to work for its bytes: two drifting tones, an
    envelope and some noise, different in each channel.
*/
float signalAt (int channel, juce::int64 n, juce::uint32& noise)
{
    noise = noise * 1664525u + 1013904223u;
    const auto t = (double) n / sampleRate;
    const auto envelope = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t);
    const auto tone = 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (180.0 + 40.0 * channel) * t
                                      + 3.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.3 * t))
                    + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 1250.0 * t);
    const auto hiss = ((double) (noise >> 8) / (double) (1u << 24) - 0.5) * 0.02;
    return (float) (envelope * tone + hiss);
}

/** A processor holding a take that fills its whole buffer. */
struct FullTake
{
    vorlune::test::HeadlessProcessor processor;

    FullTake()
    {
        processor.prepareToPlay (sampleRate, blockSize);
        processor.startRecording();

        juce::AudioBuffer<float> block (2, blockSize);
        juce::uint32 noise[2] = { 1u, 2u };
        juce::int64 position = 0;

        while (processor.recordedSamples.load() + blockSize <= processor.maxRecordingSamples)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, signalAt (c, position + i, noise[c]));

            vorlune::test::feed (processor, block);
            position += blockSize;
        }

        processor.stopRecording();
    }

    /** The take as the export encodes it: mixed to mono and stored at 16 bits the way
        the FLAC writer stores a float sample (clipped, scaled to 32 bits by rounding
        x * 0x7fffffff, shifted down 16 bits).
    */
    std::vector<int16_t> monoSixteenBit() const
    {
        const auto& buffer = processor.recordingBuffer;
        std::vector<int16_t> samples ((size_t) processor.recordedSamples.load());

        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto x = (buffer.getSample (0, (int) i) + buffer.getSample (1, (int) i)) / 2.0f;
            samples[i] = x >= 1.0f ? (int16_t) 32767
                       : x <= -1.0f ? (int16_t) -32768
                       : (int16_t) (std::llrint (2147483647.0 * (double) x) >> 16);
        }

        return samples;
    }
};

FullTake& fullTake()
{
    static FullTake take;
    return take;
}

/** What the runs found, printed once more after the table. */
std::vector<std::pair<std::string, std::string>> summary;
double exportMs = 0, flacMs = 0;

std::string formatted (const char* format, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}

void exportFullTake (benchmark::State& state)
{
    auto& take = fullTake();
    const auto takeBytes = (double) take.processor.recordingBuffer.getNumSamples()
                         * take.processor.recordingBuffer.getNumChannels() * sizeof (float);

    const auto peakWasReset = resetPeakResidentSize();
    const auto residentBefore = statusKilobytes ("VmRSS");
    double totalMs = 0;
    size_t answerLength = 0;

    for (auto _ : state)
    {
        const auto begin = Clock::now();
        const auto answer = encodeRecordingAsFlacJson (take.processor);
        totalMs += std::chrono::duration<double, std::milli> (Clock::now() - begin).count();
        benchmark::DoNotOptimize (answer.getCharPointer().getAddress());
        answerLength = answer.getNumBytesAsUTF8();
    }

    const auto peakKb = statusKilobytes ("VmHWM");
    const auto peakBeyondMb = (double) (peakKb - residentBefore) / 1024.0;
    exportMs = totalMs / (double) state.iterations();

    state.counters["take_MiB"]        = takeBytes / mebibyte;
    state.counters["answer_MiB"]      = (double) answerLength / mebibyte;
    state.counters["peak_beyond_MiB"] = peakBeyondMb;

    summary.emplace_back ("take (two channels of floats)", formatted ("%.1f MiB", takeBytes / mebibyte));
    summary.emplace_back ("answer text", formatted ("%.1f MiB", (double) answerLength / mebibyte));
    summary.emplace_back ("peak resident beyond the take", formatted ("%.1f MiB", peakBeyondMb)
                                                             + (peakWasReset ? "" : " (peak not resettable: upper bound)"));
    summary.emplace_back ("export time per run (copy, mix-down, FLAC, base64)", formatted ("%.0f ms", exportMs));
}

void flacCommandLine (benchmark::State& state)
{
    const auto samples = fullTake().monoSixteenBit();

    juce::TemporaryFile raw (".raw"), flac (".flac");
    {
        juce::FileOutputStream out (raw.getFile());

        for (auto s : samples)
            out.writeShort (s);   // little-endian
    }

    const auto command = "flac -5 -s -f --force-raw-format --endian=little --sign=signed --channels=1 --bps=16"
                         " --sample-rate=48000 -o '" + flac.getFile().getFullPathName().toStdString()
                       + "' '" + raw.getFile().getFullPathName().toStdString() + "'";
    double totalMs = 0;

    for (auto _ : state)
    {
        const auto start = Clock::now();

        if (std::system (command.c_str()) != 0)
        {
            state.SkipWithError ("flac failed");
            return;
        }

        totalMs += std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    const auto flacMb = (double) flac.getFile().getSize() / mebibyte;
    state.counters["flac_MiB"] = flacMb;

    flacMs = totalMs / (double) state.iterations();
    summary.emplace_back ("flac -5 on the same mono 16-bit samples", formatted ("%.0f ms", flacMs));
    summary.emplace_back ("  its stream", formatted ("%.1f MiB", flacMb));
}

BENCHMARK (exportFullTake)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (flacCommandLine)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\nExport of a full %d-second take at 48 kHz stereo:\n", WebViewPluginAudioProcessor::maxRecordingSeconds);

    if (exportMs > 0 && flacMs > 0)
        summary.emplace_back ("export time / flac -5 time", formatted ("%.2f", exportMs / flacMs));

    for (const auto& [what, figure] : summary)
        std::printf ("  %-52s %s\n", what.c_str(), figure.c_str());

    return 0;
}
