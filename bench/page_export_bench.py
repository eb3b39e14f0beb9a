"""What the page waits for its export, through the real browser.

Starts the plug-in's editor in the test host (the real processor, editor and
WebKitGTK browser) under an Xvfb of its own, with the test page served at the web
client's address; records a full 930-second take at 44.1 kHz stereo of each kind
(tones that compress well, tones under a hiss); and has the page time its
"getRecordedAudio" call from the call to the answer, while a timer of the page
calls "isRecording" every 10 ms and keeps its longest wait. Beside each export,
flac -5 encodes the same mono 16-bit samples. Everything runs on all the
machine's processors, then again restricted to two (as taskset -c 0,1 does): the
programs started inherit the restriction.

Also given: the export alone (encodeRecordingAsFlacJson run in the host, not for
the page) and so the time the answer takes on its way to the page; how long the
plug-in's message thread kept a 1 ms timer waiting during the export (its longest
stall: the framework's hand-over of the answer); and the host process's peak
memory beyond what it held before the export.

Run by scripts/bench inside tests/support/private-network (the page server takes
the web client's fixed port), with the e2e tests' environment (VORLUNE_HARNESS,
VORLUNE_JUCE_DIR, VORLUNE_WEB_CLIENT_ORIGIN). Measurement only: nothing passes or
fails.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from e2e_support import Harness, TestPageServer, Xvfb, env_path  # noqa: E402

RATE = 44100

# The page's side of one run: the export timed from call to answer, and a cheap call
# every 10 ms meanwhile, each timed from its call to its answer.
PAGE_RUN = """
    const exportTake = Juce.getNativeFunction("getRecordedAudio");
    const cheap = Juce.getNativeFunction("isRecording");
    let longest = 0, calls = 0;
    const pending = [];
    const timer = setInterval(() => {
        const start = performance.now();
        pending.push(cheap().then(() => { longest = Math.max(longest, performance.now() - start); ++calls; }));
    }, 10);
    const start = performance.now();
    const answer = await exportTake();
    const waited = performance.now() - start;
    clearInterval(timer);
    await Promise.all(pending);
    return { waited, longest, calls, length: answer.length, whole: answer.startsWith('{"data":"ZkxhQ') };
"""


def status_kilobytes(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return -1


def reset_peak(pid):
    try:
        Path(f"/proc/{pid}/clear_refs").write_text("5")
        return True
    except OSError:
        return False


def flac_ms(raw, out):
    start = time.monotonic()
    subprocess.run(["flac", "-5", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                    "--channels=1", "--bps=16", f"--sample-rate={RATE}", "-o", str(out), str(raw)], check=True)
    return (time.monotonic() - start) * 1000.0


def spread(values):
    return f"{min(values):7.0f} {statistics.median(values):7.0f} {max(values):7.0f}"


def measure(cpus, runs, origin, folder):
    os.sched_setaffinity(0, cpus)
    print(f"\n{len(cpus)} processors ({','.join(str(c) for c in sorted(cpus))})", flush=True)

    with Xvfb() as xvfb, TestPageServer(origin, env_path("VORLUNE_JUCE_DIR")) as server, \
         Harness(xvfb.display, env={"TMPDIR": str(folder)}) as harness:
        server.wait_for_page(origin)
        pid = harness.process.pid

        for kind in ("tones", "noisy"):
            took = harness.command("take", kind, RATE)
            raw = Path(folder) / f"{kind}.raw"
            assert harness.command("samples", raw) == "written"

            rows = {"page": [], "flac": [], "longest": [], "stall": [], "peak": [], "export": []}
            length = 0

            for run in range(runs):
                before = status_kilobytes(pid, "VmRSS")
                peak_reset = reset_peak(pid)
                harness.command("stalls", "start")
                result = server.run({"script": PAGE_RUN}, origin=origin, timeout=300)
                rows["stall"].append(float(harness.command("stalls", "stop")))
                if peak_reset:
                    rows["peak"].append((status_kilobytes(pid, "VmHWM") - before) / 1024.0)
                assert result["whole"], result
                rows["page"].append(result["waited"])
                rows["longest"].append(result["longest"])
                length = result["length"]
                rows["flac"].append(flac_ms(raw, Path(folder) / f"{kind}.flac"))
                rows["export"].append(float(harness.command("export")))

            ratios = [p / f for p, f in zip(rows["page"], rows["flac"])]
            print(f"  {kind} take ({took.split()[1]} frames), answer {length / 1e6:.1f} M characters,"
                  f" FLAC {Path(folder, kind + '.flac').stat().st_size / 2**20:.1f} MiB; {runs} runs, min median max:")
            print(f"    page: getRecordedAudio, call to answer (ms)        {spread(rows['page'])}")
            print(f"    flac -5 on the same mono 16-bit samples (ms)        {spread(rows['flac'])}")
            print(f"    ratio page / flac -5 (each run with its own flac)   "
                  f"{min(ratios):7.2f} {statistics.median(ratios):7.2f} {max(ratios):7.2f}")
            print(f"    of it, the export alone, run in the host (ms)       {spread(rows['export'])}")
            print(f"    of it, the answer's way to the page, the rest (ms)  "
                  f"{spread([p - e for p, e in zip(rows['page'], rows['export'])])}")
            print(f"    page: longest isRecording wait, every 10 ms (ms)    {spread(rows['longest'])}")
            print(f"    plug-in message thread: longest stall (ms)          {spread(rows['stall'])}")
            if rows["peak"]:
                print(f"    host process: peak memory beyond before (MiB)      {spread(rows['peak'])}")
            sys.stdout.flush()
            raw.unlink()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--two-only", action="store_true", help="only the run restricted to two processors")
    arguments = parser.parse_args()

    origin = os.environ["VORLUNE_WEB_CLIENT_ORIGIN"]
    everything = os.sched_getaffinity(0)
    two = set(sorted(everything)[:2])

    print(f"The page's export of a full 930-second take at {RATE} Hz stereo, beside flac -5 "
          f"(flac {subprocess.run(['flac', '--version'], capture_output=True, text=True).stdout.strip()})")

    with tempfile.TemporaryDirectory(prefix="vorlune-page-bench-") as folder:
        for cpus in ([two] if arguments.two_only else [everything, two]):
            measure(cpus, arguments.runs, origin, folder)


if __name__ == "__main__":
    main()
