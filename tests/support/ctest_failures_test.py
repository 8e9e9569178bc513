"""scripts/ctest-failures on a ctest project of tests that fail in each way:
only a test that failed on its own checks may be run again.

    ctest_failures_test.py <path of scripts/ctest-failures>
"""

import importlib.machinery
import importlib.util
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
    # The program under test's own check, quoted by a check of its exit.
    "child_left_a_thread": (
        "echo 'Some.cc:9: Failure'; "
        "echo 'ended with 70: thread still running when the toolkit cleans up: 4242 worker'; exit 1",
        60, "stray thread"),
    "front_end_left_a_thread": (
        "echo 'ended with 70: thread still running when the service front end ends: 4243 reader'; exit 1",
        60, "stray thread"),
    # Several megabytes on either side of the report: more than a cut
    # copy of the output keeps.
    "reports_in_the_middle": (
        "yes 'a line of output before the report' | head -c 3000000; "
        "echo '==14==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x2'; "
        "yes 'a line of output after the report' | head -c 3000000; exit 1",
        120, "sanitizer"),
    # A child of the test crashed, aborted or hung without any report.
    "child_crashed": (
        "echo 'CHILD ENDED BY SIGNAL: /bin/client --x (pid 77) ended by signal 11 (SIGSEGV)'; "
        "echo 'Some.cc:9: Failure: -1 vs 0'; exit 1", 60, "signal"),
    "child_aborted": (
        "echo 'CHILD ENDED BY SIGNAL: /bin/client (pid 78) ended by signal 6 (SIGABRT)'; exit 1", 60, "signal"),
    "child_hung": (
        "echo 'CHILD KILLED AT ITS LIMIT: /bin/client (pid 79) had not ended after 30000 ms'; exit 1",
        60, "time-out"),
    # The tool's own failures.
    "sanitizer_check_failed": (
        "echo '==15==AddressSanitizer CHECK failed: asan_allocator.cpp:190 \"((x)) != (0)\" (0x0, 0x0)'; "
        "exit 1", 60, "sanitizer"),
    "sanitizer_fatal_error": (
        "echo '==16==LeakSanitizer has encountered a fatal error.'; exit 1", 60, "sanitizer"),
    "sanitizer_deadly_signal": ("echo 'UndefinedBehaviorSanitizer:DEADLYSIGNAL'; exit 1", 60, "sanitizer"),
    "sanitizer_nested_bug": (
        "echo '==17==AddressSanitizer: nested bug in the same thread, aborting.'; exit 1", 60, "sanitizer"),
    "sanitizer_fatal": (
        "echo 'FATAL: ThreadSanitizer: unexpected memory mapping 0x7f0000000000-0x7f0000001000'; exit 66",
        60, "sanitizer"),
    "sanitizer_failed_to_allocate": (
        "echo '==18==ERROR: AddressSanitizer failed to allocate 0x1000 (4096) bytes'; exit 1", 60, "sanitizer"),
}


def classify(log):
    """The classifier's (status, {name: (kind, shown)}) for a console log."""
    ran = subprocess.run([CLASSIFIER, log], capture_output=True, text=True, timeout=30)
    said = {}
    for line in ran.stdout.splitlines():
        name, kind, shown = line.split("\t")
        said[name] = (kind, shown)
    return ran.returncode, said


def load_classifier():
    loader = importlib.machinery.SourceFileLoader("ctest_failures", CLASSIFIER)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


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
            with open(output, "w") as log:
                ran = subprocess.run(
                    ["ctest", "--test-dir", build, "--output-on-failure", "--parallel", "4"],
                    stdout=log, stderr=subprocess.STDOUT, timeout=100)
            self.assertNotEqual(ran.returncode, 0)
            status, said = classify(output)
            self.assertEqual(status, 0)
            kinds = {name: kind for name, (kind, _) in said.items()}
            expected = {name: kind for name, (_, _, kind) in ROWS.items() if kind}
            expected["not_built"] = "not run"
            self.assertEqual(kinds, expected, said)

            # One list of the faults an output can show, and a row above
            # shows each of them.
            shown = [shown for _, shown in said.values()]
            for kind, pattern in load_classifier().FAULTS:
                with self.subTest(pattern=pattern.pattern):
                    self.assertTrue(any(pattern.search(line) for line in shown), said)

    def test_aFailedTestTheLogHoldsNothingOfIsNoAssertion(self):
        # The closing list names a test whose output is not in the log (a
        # log cut short, or a test that failed without a word): nothing
        # shows that it failed on its own checks.
        with tempfile.TemporaryDirectory() as top:
            log = os.path.join(top, "ctest.log")
            with open(log, "w") as lines:
                lines.write("    Start 1: said_something\n"
                            "    Start 2: said_nothing\n"
                            "1/3 Test #1: said_something ....***Failed    0.01 sec\n"
                            "[  FAILED  ] Suite.aCase\n"
                            "2/3 Test #2: said_nothing ......***Failed    0.01 sec\n"
                            "\n"
                            "0% tests passed, 3 tests failed out of 3\n"
                            "\n"
                            "The following tests FAILED:\n"
                            "\t  1 - said_something (Failed)\n"
                            "\t  2 - said_nothing (Failed)\n"
                            "\t  3 - not_in_the_log (Failed)\n"
                            "Errors while running CTest\n")
            status, said = classify(log)
            self.assertEqual(status, 0)
            self.assertEqual({name: kind for name, (kind, _) in said.items()},
                             {"said_something": "assertion", "said_nothing": "no output",
                              "not_in_the_log": "no output"})

    def test_aLogThatCannotBeReadClassesNothing(self):
        with tempfile.TemporaryDirectory() as top:
            status, said = classify(os.path.join(top, "no such log"))
            self.assertEqual((status, said), (2, {}))


if __name__ == "__main__":
    CLASSIFIER = sys.argv.pop(1)
    unittest.main()
