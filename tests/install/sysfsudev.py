#!/usr/bin/env python3
"""The LED and PWM class devices of a station's board below <root>/sys, as the kernel makes
them (root's, 0644) and as udev leaves them after it has run the given rules file for their
events: "add" for each device at the start, and, while it runs, the "change" events the kernel
sends when a LED's trigger is set to "timer" (after it has made delay_on and delay_off) and
when a PWM channel is exported (after it has made the channel's files).

  sysfsudev.py --root DIR --rules FILE --groups GROUPFILE --leds NAME,... [--ready FILE]

The rules' RUN programs are carried out here, not run: only chgrp (group names from
GROUPFILE, as systemd-sysusers made them) and chmod are known, and a rule with any other
program, or a key this reader does not know, is an error (exit 2), so the rules cannot grow
past what this check understands. Runs until SIGTERM.
"""

import argparse
import fnmatch
import os
import re
import signal
import sys
import time

LED_DEVICES = "devices/platform/leds/leds"
PWM_DEVICE = "devices/platform/pwm/pwm/pwmchip0"
TOKEN = re.compile(r'\s*([A-Z]+(?:\{[^}]*\})?)\s*(==|!=|\+=|:=|=)\s*"([^"]*)"\s*(?:,|$)')
MATCH_KEYS = {"SUBSYSTEM", "KERNEL", "ACTION", "TEST"}


def parse_rules(path):
    rules = []
    with open(path) as rules_file:
        for number, line in enumerate(rules_file, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            tokens = []
            at = 0
            while at < len(line):
                token = TOKEN.match(line, at)
                if not token:
                    sys.exit(f"{path}:{number}: cannot read {line[at:]!r}")
                tokens.append(token.groups())
                at = token.end()
            for key, op, _ in tokens:
                if op in ("==", "!="):
                    known = key in MATCH_KEYS or key.startswith("ENV{")
                else:
                    known = key in ("RUN", "GROUP", "MODE")
                if not known:
                    print(f"{path}:{number}: key {key}{op} unknown to this check", file=sys.stderr)
                    sys.exit(2)
            rules.append((number, tokens))
    return rules


def matches(pattern, value):
    return any(fnmatch.fnmatchcase(value, p) for p in pattern.split("|"))


class Udev:
    def __init__(self, root, rules, groups):
        self.root = root
        self.rules = rules
        self.groups = groups

    def event(self, action, devpath, subsystem, env=None):
        env = dict(env or {})
        syspath = os.path.join(self.root, "sys", devpath.lstrip("/"))
        for number, tokens in self.rules:
            ok = True
            runs = []
            for key, op, value in tokens:
                if op in ("==", "!="):
                    if key == "SUBSYSTEM":
                        hit = matches(value, subsystem)
                    elif key == "KERNEL":
                        hit = matches(value, os.path.basename(devpath))
                    elif key == "ACTION":
                        hit = matches(value, action)
                    elif key == "TEST":
                        hit = os.path.exists(os.path.join(syspath, value))
                    else:
                        hit = matches(value, env.get(key[4:-1], ""))
                    if hit != (op == "=="):
                        ok = False
                        break
                elif key == "RUN":
                    runs.append(value)
            if not ok:
                continue
            for run in runs:
                self._run(number, self._expand(run, devpath, env))

    @staticmethod
    def _expand(text, devpath, env):
        text = re.sub(r"\$env\{([^}]*)\}", lambda m: env.get(m.group(1), ""), text)
        return text.replace("%p", devpath).replace("$devpath", devpath)

    def _path(self, path):
        if not path.startswith("/sys/"):
            sys.exit(f"a rule reaches outside /sys: {path}")
        return os.path.join(self.root, path.lstrip("/"))

    def _run(self, number, command):
        words = command.split()
        program, arguments = os.path.basename(words[0]), words[1:]
        if program == "chgrp" and arguments and not arguments[0].startswith("-"):
            gid = self.groups.get(arguments[0])
            if gid is None:
                sys.exit(f"rule line {number}: group {arguments[0]} made by nothing")
            for path in arguments[1:]:
                self._apply(number, program, path, lambda p: os.chown(p, -1, gid))
        elif program == "chmod" and arguments and arguments[0] == "g+w":
            for path in arguments[1:]:
                self._apply(number, program, path,
                            lambda p: os.chmod(p, os.stat(p).st_mode & 0o7777 | 0o020))
        else:
            print(f"rule line {number}: {command!r} is not understood by this check",
                  file=sys.stderr)
            sys.exit(2)

    def _apply(self, number, program, path, change):
        try:
            change(self._path(path))
        except FileNotFoundError:
            # As the real program would: a message, and the other files still done.
            print(f"rule line {number}: {program}: {path}: no such file", file=sys.stderr)


def kernel_file(path, content, mode=0o644):
    with open(path, "w") as f:
        f.write(content)
    os.chown(path, 0, 0)
    os.chmod(path, mode)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--groups", required=True)
    parser.add_argument("--leds", required=True)
    parser.add_argument("--ready")
    args = parser.parse_args()
    groups = {}
    with open(args.groups) as group_file:
        for line in group_file:
            fields = line.strip().split(":")
            if len(fields) >= 3:
                groups[fields[0]] = int(fields[2])
    udev = Udev(args.root, parse_rules(args.rules), groups)
    sys_dir = os.path.join(args.root, "sys")

    leds = args.leds.split(",")
    for name in leds:
        device = os.path.join(sys_dir, LED_DEVICES, name)
        os.makedirs(device, exist_ok=True)
        kernel_file(os.path.join(device, "brightness"), "0\n")
        kernel_file(os.path.join(device, "max_brightness"), "255\n", 0o444)
        kernel_file(os.path.join(device, "trigger"), "[none] timer heartbeat\n")
        os.makedirs(os.path.join(sys_dir, "class/leds"), exist_ok=True)
        os.symlink(os.path.join("../..", LED_DEVICES, name),
                   os.path.join(sys_dir, "class/leds", name))
    chip = os.path.join(sys_dir, PWM_DEVICE)
    os.makedirs(chip)
    kernel_file(os.path.join(chip, "export"), "", 0o200)
    kernel_file(os.path.join(chip, "unexport"), "", 0o200)
    kernel_file(os.path.join(chip, "npwm"), "1\n", 0o444)
    os.makedirs(os.path.join(sys_dir, "class/pwm"))
    os.symlink(os.path.join("../..", PWM_DEVICE), os.path.join(sys_dir, "class/pwm/pwmchip0"))
    for dirpath, dirnames, _ in os.walk(sys_dir):
        for d in dirnames:
            os.chmod(os.path.join(dirpath, d), 0o755)

    for name in leds:
        udev.event("add", "/" + os.path.join(LED_DEVICES, name), "leds")
    udev.event("add", "/" + PWM_DEVICE, "pwm")
    if args.ready:
        open(args.ready, "w").close()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        for name in leds:
            device = os.path.join(sys_dir, LED_DEVICES, name)
            with open(os.path.join(device, "trigger")) as f:
                chosen = f.read().strip()
            if chosen == "timer" and not os.path.exists(os.path.join(device, "delay_on")):
                kernel_file(os.path.join(device, "delay_on"), "500\n")
                kernel_file(os.path.join(device, "delay_off"), "500\n")
                udev.event("change", "/" + os.path.join(LED_DEVICES, name), "leds",
                           {"TRIGGER": "timer"})
        with open(os.path.join(chip, "export")) as f:
            exported = f.read().strip()
        channel = os.path.join(chip, "pwm" + exported)
        if exported.isdigit() and not os.path.exists(channel):
            os.makedirs(channel)
            os.chmod(channel, 0o755)
            for attr, content in (("period", "0\n"), ("duty_cycle", "0\n"), ("enable", "0\n"),
                                  ("polarity", "normal\n")):
                kernel_file(os.path.join(channel, attr), content)
            udev.event("change", "/" + PWM_DEVICE, "pwm", {"EXPORT": "pwm" + exported})
        time.sleep(0.002)


if __name__ == "__main__":
    main()
