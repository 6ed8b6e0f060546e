#!/usr/bin/python3
"""evalkit-tango figures, beside Debian's TangoTest device server in the same
run and with the same client (PyTango, no database, loopback):

- attribute read latency (median and 99th percentile) with one client, in
  interleaved rounds beside TangoTest's, and reads per second with 1 and 8
  concurrent client processes;
- the latency of one read_attributes of ten attributes (one snapshot for all
  of them), beside a single read;
- kit change -> client event: the simulated kit's LowPower word is flipped
  and the time to the change event at a subscribed client is taken;
- idle server CPU with one kit at the default poll period;
- a soak (tests/tango_soak.py, with a private Tango database): two kits,
  eight clients reading and writing and two subscribed for ten minutes, one
  kit hanging up every minute: the slowest call, writes and Offs carried
  out, error events, the server's resident memory.

Usage: tango_bench.py BUILD_FOLDER. Run by `make bench`; never by CI."""

import ctypes
import multiprocessing
import os
import queue
import random
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import tango

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
EVALKIT_TANGO = os.path.join(BUILD, "tango", "evalkit-tango")
SIMKITCTL = os.path.join(BUILD, "tests", "simkitctl")
TANGOTEST = "/usr/lib/tango/TangoTest"
POLL_PERIOD_MS = 500  # the device's default
LATENCY_READS = 2000
LATENCY_ROUNDS = 7  # interleaved, so a busy moment of the machine falls on all of them alike
# Ten of the device's attributes, as a panel reads them in one call.
TEN_ATTRIBUTES = ["VBias", "VBiasSetpoint", "Temperature", "TemperatureSetpoint", "TecCurrent", "BiasOn",
                  "TempOK", "RampRate", "Compensation", "KitSerialNumber"]
# TangoTest's ten of the same kinds, for what Tango and the client add per attribute.
TANGOTEST_TEN = ["double_scalar", "double_scalar_rww", "double_scalar_w", "float_scalar", "long_scalar",
                 "boolean_scalar", "short_scalar", "ushort_scalar", "long64_scalar", "string_scalar"]
RATE_SECONDS = 5.0
EVENT_FLIPS = 30
IDLE_SECONDS = float(os.environ.get("EVALKIT_IDLE_SECONDS", 30))
SOAK_SECONDS = float(os.environ.get("EVALKIT_SOAK_SECONDS", 600))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_line(stream, bound=30.0):
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(stream.readline()), daemon=True).start()
    return lines.get(timeout=bound).rstrip("\n")


def end_with_us():
    """In a child before exec: SIGTERM when the bench ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def start_server(argv):
    server = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              preexec_fn=end_with_us)
    while "Ready to accept request" not in read_line(server.stdout):
        pass
    threading.Thread(target=lambda: [None for _ in server.stdout], daemon=True).start()
    return server


def stop(process):
    os.kill(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        process.wait()


def read_for(url, attribute, seconds, results):
    device = tango.DeviceProxy(url)
    device.read_attribute(attribute)
    count = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        device.read_attribute(attribute)
        count += 1
    results.put(count)


def reads_per_second(url, attribute, clients):
    # Fresh interpreters: a fork would inherit this one's ORB and its threads.
    spawn = multiprocessing.get_context("spawn")
    results = spawn.Queue()
    workers = [spawn.Process(target=read_for, args=(url, attribute, RATE_SECONDS, results))
               for _ in range(clients)]
    for w in workers:
        w.start()
    total = sum(results.get(timeout=120) for _ in workers)
    for w in workers:
        w.join()
    return total / RATE_SECONDS


def latency_samples_us(device, attribute):
    """LATENCY_READS reads of one attribute, or of a list of them in one read_attributes call."""
    read = (lambda: device.read_attributes(attribute)) if isinstance(attribute, list) else \
        (lambda: device.read_attribute(attribute))
    for _ in range(100):
        read()
    samples = []
    for _ in range(LATENCY_READS):
        t0 = time.perf_counter_ns()
        read()
        samples.append((time.perf_counter_ns() - t0) / 1000.0)
    return samples


def latencies_us(cases):
    """Per (name, url, attribute): median and 99th percentile over LATENCY_ROUNDS
    interleaved rounds, and the median of each round."""
    devices = [tango.DeviceProxy(url) for _, url, _ in cases]
    samples = [[] for _ in cases]
    rounds = [[] for _ in cases]
    for _ in range(LATENCY_ROUNDS):
        for i, (device, (_, _, attribute)) in enumerate(zip(devices, cases)):
            taken = latency_samples_us(device, attribute)
            samples[i] += taken
            rounds[i].append(statistics.median(taken))
    figures = []
    for taken, medians in zip(samples, rounds):
        taken.sort()
        figures.append((statistics.median(taken), taken[int(len(taken) * 0.99)], medians))
    return figures


class Arrivals(queue.Queue):
    """A change event's value with the moment it arrived."""

    def push_event(self, event):
        if not event.err:
            self.put((event.attr_value.value, time.monotonic()))


def flip_and_time(url, flips, first, asks, answers, results):
    """One short-lived subscriber: without a database, Tango 9.3.4's client
    misses the server's heartbeat and reconnects its subscriptions after
    about 10 s, so each client stays well below that."""
    device = tango.DeviceProxy(url)
    arrivals = Arrivals()
    subscription = device.subscribe_event("LowPower", tango.EventType.CHANGE_EVENT, arrivals)
    arrivals.get(timeout=30)  # the value at subscription
    delays = []
    for i in range(first, first + flips):
        want = i % 2 == 0
        asks.put(want)
        changed = answers.get(timeout=30)
        while True:
            value, at = arrivals.get(timeout=30)
            if value == want:
                break
        delays.append((changed, at))
        time.sleep(random.uniform(0, POLL_PERIOD_MS / 1000.0))  # flips fall anywhere between polls
    device.unsubscribe_event(subscription)
    results.put(delays)


def event_delays_ms(url, kits):
    """Per flip: kit change -> event, and the kit's status query that saw
    the change -> event (the server's own part), in ms."""
    spawn = multiprocessing.get_context("spawn")
    timings = []
    kits.stdin.write("clear 1\n")
    kits.stdin.flush()
    read_line(kits.stdout)
    per_client = 6
    for first in range(0, EVENT_FLIPS, per_client):
        asks, answers, results = spawn.Queue(), spawn.Queue(), spawn.Queue()
        client = spawn.Process(target=flip_and_time, args=(url, per_client, first, asks, answers, results))
        client.start()
        for _ in range(per_client):
            want = asks.get(timeout=60)
            kits.stdin.write("lowpower 1 %d\n" % want)
            kits.stdin.flush()
            read_line(kits.stdout)
            answers.put(time.monotonic())
        timings += results.get(timeout=60)
        client.join()
    kits.stdin.write("polls 1\n")
    kits.stdin.flush()
    polls = [float(t) for t in read_line(kits.stdout).split("\t")]
    delays, server_parts = [], []
    for changed, at in timings:
        seen_by = min(t for t in polls if t >= changed)
        delays.append((at - changed) * 1000.0)
        server_parts.append((at - seen_by) * 1000.0)
    return delays, server_parts


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    folder = tempfile.mkdtemp(prefix="evalkit-tango-bench.")
    kits = subprocess.Popen([SIMKITCTL, "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            preexec_fn=end_with_us)
    pty = read_line(kits.stdout)
    db = os.path.join(folder, "bench.db")
    with open(db, "w") as f:
        f.write('evalkit-tango/bench/DEVICE/EvalKit: "bench/evalkit/1"\n')
        f.write('bench/evalkit/1->Port: "%s"\n' % pty)
    kit_port, test_port = free_port(), free_port()
    kit_server = start_server([EVALKIT_TANGO, "bench", "-file=" + db,
                               "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % kit_port])
    test_server = start_server([TANGOTEST, "test", "-nodb", "-dlist", "sys/tg_test/1",
                                "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % test_port])
    kit_url = "tango://127.0.0.1:%d/bench/evalkit/1#dbase=no" % kit_port
    test_url = "tango://127.0.0.1:%d/sys/tg_test/1#dbase=no" % test_port
    try:
        kit = tango.DeviceProxy(kit_url)
        end = time.monotonic() + 30
        while kit.read_attribute("VBias").quality != tango.AttrQuality.ATTR_VALID:
            if time.monotonic() > end:
                raise SystemExit("the device did not reach the kit within 30 s")
            time.sleep(0.1)

        # Idle first, before any client has subscribed to anything.
        before = cpu_seconds(kit_server.pid)
        t0 = time.monotonic()
        time.sleep(IDLE_SECONDS)
        idle = (cpu_seconds(kit_server.pid) - before) / (time.monotonic() - t0) * 100.0

        cases = [("evalkit-tango VBias", kit_url, "VBias"),
                 ("TangoTest double_scalar", test_url, "double_scalar"),
                 ("evalkit-tango 10 attributes", kit_url, TEN_ATTRIBUTES),
                 ("TangoTest 10 attributes", test_url, TANGOTEST_TEN)]
        latencies = latencies_us(cases)
        rows = []
        for (name, url, attribute), (median, p99, _) in zip(cases[:2], latencies):
            one = reads_per_second(url, attribute, 1)
            eight = reads_per_second(url, attribute, 8)
            rows.append((name, median, p99, one, eight))
        ten_median, ten_p99, _ = latencies[2]
        test_ten_median, test_ten_p99, _ = latencies[3]
        per_round = [k / t for k, t in zip(latencies[0][2], latencies[1][2])]
        delays, server_parts = event_delays_ms(kit_url, kits)
    finally:
        stop(kit_server)
        stop(test_server)
        kits.stdin.close()
        kits.wait(timeout=30)

    print("evalkit-tango beside TangoTest (PyTango client, no database, loopback, %d cores)" % os.cpu_count())
    print("%-26s %12s %12s %14s %14s" % ("", "median (us)", "p99 (us)", "reads/s, 1", "reads/s, 8"))
    for name, median, p99, one, eight in rows:
        print("%-26s %12.0f %12.0f %14.0f %14.0f" % (name, median, p99, one, eight))
    print("%-26s %12.0f %12.0f" % ("evalkit-tango 10 attributes", ten_median, ten_p99))
    print("%-26s %12.0f %12.0f" % ("TangoTest 10 attributes", test_ten_median, test_ten_p99))
    ratio = rows[0][1] / rows[1][1]
    print("read latency: %.2f x TangoTest's over %d interleaved rounds (each round %.2f to %.2f x) "
          "(goal: within 1.5 x)  %s" % (ratio, LATENCY_ROUNDS, min(per_round), max(per_round),
                                        "met" if ratio <= 1.5 else "not met"))
    ten = ten_median / rows[0][1]
    print("10 attributes in one read: %.2f x a single read (goal: under 2 x)  %s; TangoTest's: %.2f x"
          % (ten, "met" if ten < 2 else "not met", test_ten_median / rows[1][1]))
    delays.sort()
    server_parts.sort()
    worst = delays[-1]
    print("kit change -> event: median %.0f ms, worst %.0f ms of %d (goal: within %d + 5 ms)  %s"
          % (statistics.median(delays), worst, len(delays), POLL_PERIOD_MS,
             "met" if worst <= POLL_PERIOD_MS + 5 else "not met"))
    print("  of which the status query that saw the change -> event: median %.1f ms, worst %.1f ms"
          % (statistics.median(server_parts), server_parts[-1]))
    print("idle server CPU, one kit, %d ms poll: %.2f %% of a core over %.0f s (goal: < 0.5 %%)  %s"
          % (POLL_PERIOD_MS, idle, IDLE_SECONDS, "met" if idle < 0.5 else "not met"))


def soak():
    import tango_soak
    import tangodb
    if tangodb.missing():
        print("soak: no private Tango database here (%s is missing); left out" % tangodb.missing())
        return
    os.environ.setdefault("EVALKIT_TANGO", EVALKIT_TANGO)
    os.environ.setdefault("SIMKITCTL", SIMKITCTL)
    f = tango_soak.soak(SOAK_SECONDS, hangup_every=60)
    slowest, call = f["slowest"]
    rss_first, rss_last, rss_max = f["rss_kib"]
    print("soak, %.0f s: 2 kits, 8 clients, 2 subscribers, kit 2 hung up %d times" % (f["seconds"], f["hangups"]))
    print("  %d calls, slowest %.3f s (%s) (goal: none over 1 s)  %s"
          % (f["calls"], slowest, call, "met" if slowest <= 1.0 else "not met"))
    print("  writes: %d confirmed, %d dropped while the kit was lost, %d neither (goal: 0)  %s"
          % (f["confirmed"], f["dropped"], len(f["unconfirmed"]), "met" if not f["unconfirmed"] else "not met"))
    print("  Off: %d sent, %d cut short by a hang-up, %d not carried out (goal: 0)  %s"
          % (f["offs"], f["offs_lost"], len(f["offs_failed"]), "met" if not f["offs_failed"] else "not met"))
    print("  events: %d, error events %d, failed calls %d (goal: 0, 0)  %s"
          % (f["events"], len(f["event_errors"]), len(f["errors"]),
             "met" if not f["event_errors"] and not f["errors"] else "not met"))
    print("  server alive to the end: %s; resident memory after warm-up %d -> %d KiB (max %d)"
          % (f["alive"], rss_first, rss_last, rss_max))


if __name__ == "__main__":
    main()
    soak()
