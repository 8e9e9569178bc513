#!/usr/bin/python3
"""Finds the toolkit's own log calls in the program's sources.

    log_calls_check.py <source root>

Any toolkit log call on a thread the toolkit did not start, its level test
included, makes the toolkit keep a record of that thread until the process
ends; the program starts threads per outside event, so it writes its lines
through LogFront's QV_LOG_* macros (or LimitedLog's) everywhere, which act
as the toolkit's on the main thread. Lists each call found outside the two
classes that reach the toolkit on purpose, and fails when there is one.
"""

import pathlib
import re
import sys

FOLDERS = ["app", "connection", "core", "driver", "gui", "ipc", "kvmip", "lookup", "platform", "program",
           "serveradmin"]
SUFFIXES = {".cc", ".h", ".cpp", ".mm"}

CALLS = re.compile(
    r"\bwxLog(Error|Warning|Message|Info|Verbose|Debug|SysError|Status|Trace|Generic|FatalError|LastError)\s*\("
    r"|\bwxVLog\w*\s*\("
    r"|\bwxLogger\b"
    r"|\bwxLOG_IS_ENABLED\b"
    r"|\bwxLog::(IsLevelEnabled|IsEnabled|EnableLogging|SetThreadActiveTarget|OnLog)\b"
    r"|\bwxLogNull\b")

# Where the toolkit is reached on purpose: the fronts themselves, and
# silencing of the toolkit's own complaints in code that runs on the main
# thread alone (a window's resources, the user's documents folder, the
# reply file of a command).
ALLOWED = {
    "core/LogFront.cc": None,
    "core/LimitedLog.cc": None,
    "gui/UserDocumentsDirectory.cc": {"wxLogNull"},
    "app/LocalApplication.cc": {"wxLogNull"},
    "serveradmin/ScriptAPI.cc": {"wxLogNull"},
}

COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')


def code_of(text):
    """The text without comments and string literals, lines kept in place."""
    text = STRING.sub('""', text)
    return COMMENT.sub(lambda match: "\n" * match.group(0).count("\n"), text)


def main():
    root = pathlib.Path(sys.argv[1])
    found = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            name = path.relative_to(root).as_posix()
            allowed = ALLOWED.get(name, set())
            if allowed is None:
                continue
            code = code_of(path.read_text(encoding="utf-8", errors="replace"))
            for number, line in enumerate(code.split("\n"), start=1):
                for match in CALLS.finditer(line):
                    if match.group(0) not in allowed:
                        found.append(f"{name}:{number}: {match.group(0)}")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} toolkit log calls; write them with QV_LOG_* (LogFront.h) instead")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
