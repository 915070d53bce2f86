"""Fixtures: a temporary working directory and the scale simulator on a pseudo-terminal in it.

The simulator is $DALVEX_SCALE_SIM, else dalvex-scale-sim on the PATH; the library is found as
the package finds it ($DALVEX_LIBRARY, else the system's loader)."""

import os
import shutil
import subprocess
import time

import pytest


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def simulator(workdir):
    """Starts the simulator with the given options on link COM1 (or --tcp); stops them all at
    the end."""
    program = os.environ.get("DALVEX_SCALE_SIM") or shutil.which("dalvex-scale-sim")
    if program is None:
        pytest.fail("no simulator: set DALVEX_SCALE_SIM or install dalvex-tools")
    started = []

    def start(*args, link="COM1"):
        command = [program, *args] + (["--link", link] if link else [])
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, cwd=workdir)
        started.append(process)
        deadline = time.monotonic() + 20
        for line in process.stdout:
            if line.startswith("ready: "):
                process.ready = line.strip()
                return process
            if time.monotonic() > deadline:
                break
        raise RuntimeError(f"the simulator did not start: {command}")

    yield start
    for process in started:
        process.terminate()
        process.wait(timeout=20)
        process.stdout.close()
        process.stdin.close()
