#!/usr/bin/env python3
"""Looks for secrets in what a test run wrote: log lines, trace files, the output of the children
the tests started. Each argument is a file or a folder (searched through); a missing one is
skipped.

A secret is anything the local cloud hands out or is known to take: access tokens and the
project's API keys (JSON Web Tokens), refresh tokens and provider credentials it issues (they
start with "lc_"), the fixed keys and passwords of the tests, and any password field given a
value. Prints "FILE:LINE: what" for each one found, never the secret itself, and exits with 1
when there is any.
Usage: python3 scripts/check_secrets.py PATH...
"""

import os
import re
import sys

# What each finding is called, and how it is recognised.
PATTERNS = [
    ("a JSON Web Token (access token or API key)",
     re.compile(rb"eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{16,}")),
    ("a refresh token of the local cloud", re.compile(rb"lc_rt_[A-Za-z0-9_-]{24}")),
    ("a provider credential issued by the local cloud", re.compile(rb"lc_[0-9a-f]{36}")),
    ("a password field with a value",
     re.compile(rb"\"password\"\s*:\s*\"[^\"]+\"|[?&]password=[^&\s\"]+")),
    ("the offline user's password", re.compile(rb"LOCALCLOUD_OFFLINE_PASSWORD=\S+")),
]

# Fixed secrets of the tests and of the local cloud.
FIXED = [
    ("the tests' provider key", re.compile(rb"(?<![\w-])test-key(?![\w-])")),
    ("the local cloud's signing secret", re.compile(rb"talvane-localcloud-jwt-secret-for-tests-only")),
    ("a test password", re.compile(rb"correct[- ]horse")),
]


def files_under(path):
    if os.path.isfile(path):
        yield path
        return
    for folder, _, names in os.walk(path):
        for name in sorted(names):
            yield os.path.join(folder, name)


def findings(path):
    try:
        with open(path, "rb") as handle:
            for number, line in enumerate(handle, 1):
                for what, pattern in PATTERNS + FIXED:
                    if pattern.search(line):
                        yield number, what
    except OSError as error:
        print(f"{path}: cannot be read: {error.strerror}", file=sys.stderr)


def main(paths):
    found = 0
    scanned = 0
    for path in paths:
        if not os.path.exists(path):
            continue
        for name in files_under(path):
            scanned += 1
            for number, what in findings(name):
                found += 1
                print(f"{name}:{number}: {what}")
    print(f"secrets check: {scanned} files, {found} secrets found")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
