#!/usr/bin/env python3
"""Processor time of the real application while its start screen sits idle.

Starts the built executable under a private Xvfb display, waits for the start screen to
settle, then reads utime+stime from /proc/PID/stat over a window (10 s by default). Runs each
renderer configuration in turn, in one run, and prints each as a percentage of one core (with two
executables, a reference build and a new one, each configuration of both, and the ratios):

  auto      the executable's own choice (no renderer variables)
  opengl    Qt Quick on OpenGL, which without a GPU is Mesa's software rasterizer
  software  Qt Quick's software renderer

Usage: bench/idle_cpu.py BUILD_DIR/src/app/tandemleaf-velmoray [NEW_BUILD_DIR/...] [--seconds 10] [--settle 6]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CONFIGS = {
    "auto": {},
    "opengl": {"QSG_RHI_BACKEND": "opengl"},
    "software": {"QT_QUICK_BACKEND": "software"},
}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 (utime, stime) counted from 1; here after the command name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display")


def measure(exe, extra_env, seconds, settle, appearance):
    display = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    home = tempfile.mkdtemp(prefix="tl-idle-")
    try:
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                break
            time.sleep(0.05)
        conf = os.path.join(home, ".config", "Tandemleaf")
        os.makedirs(conf)
        with open(os.path.join(conf, "Velmoray.conf"), "w") as f:
            f.write(f"[General]\nappAppearance={appearance}\n")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_QUICK_", "QSG_", "QT_QPA_", "LIBGL_"))}
        env.update({"DISPLAY": f":{display}", "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "QT_QPA_PLATFORM": "xcb"})
        env.update(extra_env)
        app = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            time.sleep(settle)
            if app.poll() is not None:
                raise RuntimeError(f"application ended early: {app.stderr.read()[-2000:]}")
            start_cpu, start = cpu_seconds(app.pid), time.monotonic()
            time.sleep(seconds)
            end_cpu, end = cpu_seconds(app.pid), time.monotonic()
            return 100.0 * (end_cpu - start_cpu) / (end - start)
        finally:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("executable", nargs="+")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--settle", type=float, default=6.0, help="wait for splash and fade first")
    parser.add_argument("--appearance", default="light", choices=["light", "dark"])
    parser.add_argument("--configs", default=",".join(CONFIGS), help="comma-separated subset of " + ", ".join(CONFIGS))
    args = parser.parse_args()
    exes = [os.path.abspath(e) for e in args.executable]
    results = {}
    for name in args.configs.split(","):
        values = results[name] = []
        for exe in exes:
            values.append(measure(exe, CONFIGS[name], args.seconds, args.settle, args.appearance))
            print(f"{name:9s} {values[-1]:7.2f} % of one core over {args.seconds:g} s idle  {exe}", flush=True)
        if len(values) == 2 and values[0] > 0:
            print(f"{name:9s} second / first: {values[1] / values[0]:.2f}", flush=True)
    if "software" in results and results["software"][-1] > 0:
        for name, values in results.items():
            if name != "software":
                print(f"{name} / software: {values[-1] / results['software'][-1]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
