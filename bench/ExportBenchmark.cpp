// What the page's export of a whole take costs: a full 930-second take at 44.1 kHz
// stereo, of two kinds (tones that compress well, and tones under a hiss), exported
// by encodeRecordingAsFlacJson, and beside it the reference encoder (flac -5) on the
// same mono 16-bit samples, in the same run. The export's stages are timed apart as
// well: they overlap in the export itself, so its time is less than their sum.
//
// Each figure is the minimum, median and maximum of several runs, in milliseconds.
// Run it restricted to some processors (taskset -c 0,1) to see it on fewer: the
// export's encoder uses the processors the process may run on.
//
// Measurement only: nothing here passes or fails.

#include "support/RecorderFixtures.h"
#include "support/TakeSignals.h"

#include <editor/Base64TextStream.h>
#include <editor/EncoderThreads.h>
#include <editor/ParallelFlacEncoder.h>
#include <editor/RecordingExport.h>
#include <editor/TakeReader.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using vorlune::test::TakeKind;

constexpr double sampleRate = 44100.0;
constexpr int numRuns = 5;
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

double millisecondsOf (const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** Minimum, median and maximum of the runs. */
std::string range (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    char text[96];
    std::snprintf (text, sizeof (text), "%8.0f %8.0f %8.0f", values.front(), values[values.size() / 2], values.back());
    return text;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** The take mixed to mono, as the export reads it. */
std::vector<float> monoMixOf (WebViewPluginAudioProcessor& processor)
{
    TakeReader reader (processor);
    reader.prepare();
    std::vector<float> mono;
    mono.reserve ((size_t) reader.getNumFrames());
    int n = 0;

    while (const auto* turn = reader.readNextTurn (n))
        mono.insert (mono.end(), turn, turn + n);

    return mono;
}

struct TakeFigures
{
    std::vector<double> copyAndMix, encode, text, whole, flac;
    size_t flacBytes = 0, answerBytes = 0;
    double peakBeyondTakeMiB = -1;
};

TakeFigures measure (vorlune::test::HeadlessProcessor& processor, TakeKind kind)
{
    TakeFigures figures;
    const auto frames = vorlune::test::recordTake (processor, kind);
    const auto mono = monoMixOf (processor);
    const juce::SharedResourcePointer<EncoderThreads> threads;

    // The reference's input: the same samples at 16 bits, as the stream stores them.
    juce::TemporaryFile raw (".raw"), reference (".flac");
    {
        juce::FileOutputStream out (raw.getFile());

        for (auto x : mono)
            out.writeShort ((short) ParallelFlacEncoder::sixteenBitValue (x));
    }

    const auto flacCommand = "flac -5 -s -f --force-raw-format --endian=little --sign=signed --channels=1 --bps=16"
                             " --sample-rate=44100 -o '" + reference.getFile().getFullPathName().toStdString()
                           + "' '" + raw.getFile().getFullPathName().toStdString() + "'";

    juce::MemoryBlock flacBytes (2 * mono.size() + 65536);

    for (int run = 0; run < numRuns; ++run)
    {
        const auto residentBefore = statusKilobytes ("VmRSS");
        const auto peakWasReset = run == 0 && resetPeakResidentSize();
        juce::String answer;

        figures.whole.push_back (millisecondsOf ([&] { answer = encodeRecordingAsFlacJson (processor); }));

        if (peakWasReset)
            figures.peakBeyondTakeMiB = (double) (statusKilobytes ("VmHWM") - residentBefore) / 1024.0;

        figures.answerBytes = answer.getNumBytesAsUTF8();
        answer = {};

        figures.flac.push_back (millisecondsOf ([&] { std::system (flacCommand.c_str()); }));

        figures.copyAndMix.push_back (millisecondsOf ([&]
        {
            TakeReader reader (processor);
            reader.prepare();
            int n = 0;

            while (reader.readNextTurn (n) != nullptr) {}
        }));

        juce::MemoryOutputStream stream (flacBytes, false);
        figures.encode.push_back (millisecondsOf ([&]
        {
            ParallelFlacEncoder encoder (stream, sampleRate, *threads);

            for (size_t at = 0; at < mono.size(); at += TakeReader::framesPerTurn)
                encoder.write (mono.data() + at, (int) juce::jmin ((size_t) TakeReader::framesPerTurn, mono.size() - at));

            encoder.finish();
        }));
        figures.flacBytes = stream.getDataSize();

        figures.text.push_back (millisecondsOf ([&]
        {
            juce::String text;
            Base64TextStream base64 (text, "{\"data\":\"", "\",\"mimeType\":\"audio/flac\"}", 2 * mono.size());
            const auto* bytes = static_cast<const char*> (stream.getData());

            for (size_t at = 0; at < figures.flacBytes; at += 65536)
                base64.write (bytes + at, juce::jmin ((size_t) 65536, figures.flacBytes - at));

            base64.flush();
        }));
    }

    std::printf ("\n  %s take: %d frames; FLAC stream %.1f MiB, answer %.1f MiB (%.1f M characters)\n",
                 kind == TakeKind::tones ? "tones" : "noisy", frames, (double) figures.flacBytes / mebibyte,
                 (double) figures.answerBytes / mebibyte, (double) figures.answerBytes / 1.0e6);
    std::printf ("    %-56s %8s %8s %8s\n", "ms", "min", "median", "max");
    std::printf ("    %-56s %s\n", "copy in turns of the lock, mix-down (TakeReader)", range (figures.copyAndMix).c_str());
    std::printf ("    %-56s %s\n", "FLAC encoding, to memory (ParallelFlacEncoder)", range (figures.encode).c_str());
    std::printf ("    %-56s %s\n", "base64 answer text (Base64TextStream)", range (figures.text).c_str());
    std::printf ("    %-56s %s\n", "whole export, stages overlapping (encodeRecordingAsFlacJson)", range (figures.whole).c_str());
    std::printf ("    %-56s %s\n", "flac -5 on the same mono 16-bit samples", range (figures.flac).c_str());
    std::printf ("    %-56s %8.2f\n", "export / flac -5, medians", median (figures.whole) / median (figures.flac));
    std::printf ("    %-56s %8.1f MiB\n", "peak resident beyond the take, first export", figures.peakBeyondTakeMiB);
    return figures;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::SharedResourcePointer<EncoderThreads> threads;     // as the editor holds them

    vorlune::test::HeadlessProcessor processor;
    processor.prepareToPlay (sampleRate, 4410);

    std::printf ("Export of a full %d-second take at 44.1 kHz stereo, %d runs, on %d usable processors (%d encoder threads)\n",
                 WebViewPluginAudioProcessor::maxRecordingSeconds, numRuns, EncoderThreads::usableProcessors(),
                 threads->getNumThreads());

    measure (processor, TakeKind::tones);
    measure (processor, TakeKind::noisy);
    return 0;
}
