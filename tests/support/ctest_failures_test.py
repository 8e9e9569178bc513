"""scripts/ctest-failures on a ctest project of tests that fail in each way:
only a test that failed on its own checks may be run again.

    ctest_failures_test.py <path of scripts/ctest-failures>
"""

import os
import subprocess
import sys
import tempfile
import unittest

CLASSIFIER = None

# name: (shell command, time limit, the kind expected; None when it passes)
ROWS = {
    "passes": ("echo fine", 60, None),
    "checks_fail": ("echo '[  FAILED  ] Suite.aCase'; exit 1", 60, "assertion"),
    "crashes": ("echo before; kill -SEGV $$", 60, "signal"),
    "aborts": ("kill -ABRT $$", 60, "signal"),
    "hangs": ("sleep 60", 1, "time-out"),
    "case_past_its_limit": (
        "echo 'CASE TIME LIMIT: Suite.aCase ran past its limit of 1 s; the process is ended'; exit 1",
        60, "time-out"),
    "reads_freed_memory": (
        "echo '==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1'; exit 1",
        60, "sanitizer"),
    "leaks": ("echo '==12==ERROR: LeakSanitizer: detected memory leaks'; exit 23", 60, "sanitizer"),
    "overflows": ("echo 'Some.cc:3:5: runtime error: signed integer overflow'; exit 1", 60, "sanitizer"),
    "races": ("echo 'WARNING: ThreadSanitizer: data race (pid=12)'; exit 66", 60, "sanitizer"),
    # A program the test started reported, and the test then failed its
    # own check on that program's exit: still the sanitizer's.
    "child_reported": (
        "echo '==13==ERROR: AddressSanitizer: SEGV on unknown address'; "
        "echo '[  FAILED  ] Suite.childExits'; exit 1", 60, "sanitizer"),
    "leaves_a_thread": (
        "echo 'thread still running at the end of the test program: 123 prog'; exit 1",
        60, "stray thread"),
}


class CtestFailuresTest(unittest.TestCase):
    def test_eachFailureGetsItsKindAndOnlyOwnChecksMayBeRunAgain(self):
        with tempfile.TemporaryDirectory() as top:
            source = os.path.join(top, "source")
            build = os.path.join(top, "build")
            os.mkdir(source)
            with open(os.path.join(source, "CMakeLists.txt"), "w") as lists:
                lists.write("cmake_minimum_required(VERSION 3.25)\nproject(rows NONE)\nenable_testing()\n")
                for name, (command, limit, _) in ROWS.items():
                    lists.write(f"add_test(NAME {name} COMMAND sh -c [==[{command}]==])\n")
                    lists.write(f"set_tests_properties({name} PROPERTIES TIMEOUT {limit})\n")
                lists.write("add_test(NAME not_built COMMAND not_built_at_all)\n")
            subprocess.run(["cmake", "-S", source, "-B", build], check=True, stdout=subprocess.DEVNULL)
            output = os.path.join(build, "ctest.log")
            junit = os.path.join(build, "ctest.xml")
            with open(output, "w") as log:
                ran = subprocess.run(
                    ["ctest", "--test-dir", build, "--output-on-failure", "--parallel", "4",
                     "--test-output-size-failed", "4194304", "--test-output-truncation", "middle",
                     "--output-junit", junit],
                    stdout=log, stderr=subprocess.STDOUT, timeout=100)
            self.assertNotEqual(ran.returncode, 0)
            said = subprocess.run([CLASSIFIER, output, junit], check=True, capture_output=True, text=True,
                                  timeout=30).stdout
            kinds = {line.split("\t")[0]: line.split("\t")[1] for line in said.splitlines()}
            expected = {name: kind for name, (_, _, kind) in ROWS.items() if kind}
            expected["not_built"] = "not run"
            self.assertEqual(kinds, expected, said)


if __name__ == "__main__":
    CLASSIFIER = sys.argv.pop(1)
    unittest.main()
