#!/usr/bin/env python3
"""Runs a command and prints its wall time and the peak resident memory of it and all its child
processes together (sampled every 20 ms), as "SECONDS PEAK_MIB STATUS".

  measure.py [--limit-gb N] COMMAND...

With --limit-gb the command runs under that address-space limit (prlimit --as), so that a run that
would take the machine's memory is stopped instead.
"""
import os
import subprocess
import sys
import time


def tree_rss(root):
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            kids.setdefault(ppid, []).append(int(d))
        except (OSError, ValueError, IndexError):
            pass
    total, todo = 0, [root]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1]) * 1024
        except OSError:
            pass
        todo += kids.get(p, [])
    return total


def main():
    args = sys.argv[1:]
    if args[:1] == ["--limit-gb"]:
        args = ["prlimit", "--as=%d" % (float(args[1]) * 2**30)] + args[2:]
    start = time.monotonic()
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    while p.poll() is None:
        peak = max(peak, tree_rss(p.pid))
        time.sleep(0.02)
    err = p.stderr.read().decode(errors="replace").strip().splitlines()
    print("%.2f %d %d %s" % (time.monotonic() - start, peak // 2**20, p.returncode, err[-1][:100] if err else ""))


main()
