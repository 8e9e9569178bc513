"""scripts/ctest-failures on a ctest project of tests that fail or show a
fault in each way: only a test that failed on its own checks, and proved
it, may be run again; a fault shown by a test that passed, or left in the
run's report folder, fails the run.

    ctest_failures_test.py <path of scripts/ctest-failures> <path of run_test_program>
                           <path of scripts/ctest-names-pattern> <path of harness_probe>
                           <1 when the build is sanitized, else 0>
"""

import importlib.machinery
import importlib.util
import os
import re
import subprocess
import sys
import tempfile
import unittest

CLASSIFIER = None
RUNNER = None
NAMES_PATTERN = None
HARNESS_PROBE = None
SANITIZED = False


def verdict(status=1, cases=1, children=0, pid="$$"):
    """The line a test program's main writes at its end, as a shell command."""
    return (f"echo \"TEST PROGRAM VERDICT: pid {pid}, status {status}, {cases} case(s) failed their checks, "
            f"{children} program(s) it started ended abnormally\"")


# A plain failure as a test program ends one: its checks' lines, its verdict
# and the status it names. The rows below that show a fault add it to such
# an ending, so that the fault alone, not a missing proof, must tell.
FAILED_CHECKS = f"echo '[  FAILED  ] Suite.aCase'; {verdict()}; exit 1"
# What GoogleTest does once every case has run: it removes the file the
# runner made as the proof. Every row under the runner does so first, but
# those of a program that ends before its cases ran.
CASES_RAN = 'rm -f "$TEST_PREMATURE_EXIT_FILE"; '

# name: (shell command, time limit, the kind expected, None when it passes;
# whether it runs under the runner, as every test program does)
ROWS = {
    "passes": ("echo fine", 60, None),
    "checks_fail": (FAILED_CHECKS, 60, "assertion"),
    "a test with spaces in its name": (FAILED_CHECKS, 60, "assertion"),
    # A case of a parameterised suite: its result line names its parameter.
    "parameterised_checks_fail": (
        "echo '[ RUN      ] Rows/S.c/1'; echo 'S.cc:3: Failure'; "
        "echo '[  FAILED  ] Rows/S.c/1, where GetParam() = 4-byte object <01-00 00-00> (2 ms)'; "
        f"{verdict()}; exit 1", 60, "assertion"),
    # No proof of a plain failed check, each in its own way.
    "fails_without_a_verdict": ("echo '[  FAILED  ] Suite.aCase'; exit 1", 60, "unproven"),
    "fails_in_a_way_no_pattern_knows": ("echo 'something went wrong'; exit 3", 60, "unproven"),
    "quotes_another_programs_verdict": (
        f"{verdict(pid=1)}; exit 1", 60, "unproven"),
    "ends_with_another_status_than_its_verdict": (
        f"echo '[  FAILED  ] Suite.aCase'; {verdict()}; exit {86}", 60, "unproven"),
    "verdict_names_no_failed_case": (f"{verdict(cases=0)}; exit 1", 60, "unproven"),
    "verdict_names_a_child_that_ended_abnormally": (f"{verdict(children=1)}; exit 1", 60, "unproven"),
    "crashes": ("echo before; kill -SEGV $$", 60, "signal"),
    "aborts": ("kill -ABRT $$", 60, "signal"),
    "hangs": ("sleep 60", 1, "time-out"),
    "case_past_its_limit": (
        "echo 'CASE TIME LIMIT: Suite.aCase ran past its limit of 1 s; the process is ended'; exit 1",
        60, "time-out"),
    # What a process that ended in the middle of a case leaves: gtest's
    # header alone (here with a verdict, so that the check itself must tell).
    "ends_mid_case": (f"echo '[ RUN      ] S.c'; {verdict()}; exit 1", 60, "mid-case"),
    "reads_freed_memory": (
        f"echo '==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1'; {FAILED_CHECKS}",
        60, "sanitizer"),
    "leaks": (f"echo '==12==ERROR: LeakSanitizer: detected memory leaks'; {FAILED_CHECKS}", 60, "sanitizer"),
    "overflows": (f"echo 'Some.cc:3:5: runtime error: signed integer overflow'; {FAILED_CHECKS}", 60, "sanitizer"),
    "races": (f"echo 'WARNING: ThreadSanitizer: data race (pid=12)'; {FAILED_CHECKS}", 60, "sanitizer"),
    # A program the test started reported, and the test then failed its
    # own check on that program's exit: still the sanitizer's.
    "child_reported": (
        f"echo '==13==ERROR: AddressSanitizer: SEGV on unknown address'; {FAILED_CHECKS}", 60, "sanitizer"),
    "child_reported_and_its_output_was_not_shown": (
        "echo 'CHILD REPORTED BY A SANITIZER: /bin/client -n (pid 80) ended with status 86: "
        "==80==ERROR: AddressSanitizer: heap-use-after-free on address 0x1'; "
        f"{FAILED_CHECKS}", 60, "sanitizer"),
    "leaves_a_thread": (
        "echo 'thread still running at the end of the test program: 123 prog'; exit 1",
        60, "stray thread"),
    # The program under test's own check, quoted by a check of its exit.
    "child_left_a_thread": (
        "echo 'Some.cc:9: Failure'; "
        "echo 'ended with 70: thread still running when the toolkit cleans up: 4242 worker'; "
        f"{FAILED_CHECKS}", 60, "stray thread"),
    "front_end_left_a_thread": (
        "echo 'ended with 70: thread still running when the service front end ends: 4243 reader'; "
        f"{FAILED_CHECKS}", 60, "stray thread"),
    # Several megabytes on either side of the report: more than a cut
    # copy of the output keeps.
    "reports_in_the_middle": (
        "yes 'a line of output before the report' | head -c 3000000; "
        "echo '==14==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x2'; "
        f"yes 'a line of output after the report' | head -c 3000000; {FAILED_CHECKS}",
        120, "sanitizer"),
    # Lines shaped like ctest's own before the report: they end nothing.
    "prints_ctests_lines_before_a_report": (
        "echo 'Total Test time (real) = 1.00 sec'; echo '    Start 12: x'; "
        "echo '3/9 Test #3: x ...   Passed    0.01 sec'; echo 'The following tests FAILED:'; "
        "echo '\t  3 - x (Failed)'; "
        f"echo '==19==ERROR: AddressSanitizer: stack-buffer-overflow on address 0x3'; {FAILED_CHECKS}",
        60, "sanitizer"),
    "a report in a test with spaces in its name": (
        f"echo '==20==ERROR: AddressSanitizer: heap-use-after-free on address 0x4'; {FAILED_CHECKS}",
        60, "sanitizer"),
    # A child of the test crashed, aborted or hung without any report.
    "child_crashed": (
        "echo 'CHILD ENDED BY SIGNAL: /bin/client --x (pid 77) ended by signal 11 (SIGSEGV)'; "
        f"echo 'Some.cc:9: Failure: -1 vs 0'; {FAILED_CHECKS}", 60, "signal"),
    "child_aborted": (
        f"echo 'CHILD ENDED BY SIGNAL: /bin/client (pid 78) ended by signal 6 (SIGABRT)'; {FAILED_CHECKS}",
        60, "signal"),
    "child_hung": (
        f"echo 'CHILD KILLED AT ITS LIMIT: /bin/client (pid 79) had not ended after 30000 ms'; {FAILED_CHECKS}",
        60, "time-out"),
    # The tool's own failures, in the words clang 14's runtime prints.
    "sanitizer_check_failed": (
        "echo 'AddressSanitizer: CHECK failed: asan_poisoning.cpp:362 \"((end - beg)) <= (((1ULL << 40)))\" "
        f"(0x20000000000, 0x10000000000) (tid=29182)'; {FAILED_CHECKS}", 60, "sanitizer"),
    "sanitizer_fatal_error": (
        f"echo '==16==LeakSanitizer has encountered a fatal error.'; {FAILED_CHECKS}", 60, "sanitizer"),
    "sanitizer_deadly_signal": (
        f"echo 'UndefinedBehaviorSanitizer:DEADLYSIGNAL'; {FAILED_CHECKS}", 60, "sanitizer"),
    "sanitizer_nested_bug_in_a_death_test": (
        f"echo '[  DEATH   ] ==17==AddressSanitizer: nested bug in the same thread, aborting.'; {FAILED_CHECKS}",
        60, "sanitizer"),
    "sanitizer_shadow_gap": (
        "echo '==9==ERROR: Failed to protect the shadow gap. AddressSanitizer cannot proceed correctly. "
        f"ABORTING.'; {FAILED_CHECKS}", 60, "sanitizer"),
    "sanitizer_shadow_mapping": (
        "echo '==9==Shadow memory range interleaves with an existing memory mapping. ASan cannot proceed "
        f"correctly. ABORTING.'; {FAILED_CHECKS}", 60, "sanitizer"),
    "sanitizer_fatal": (
        "echo 'FATAL: ThreadSanitizer: unexpected memory mapping 0x7f0000000000-0x7f0000001000'; "
        f"{FAILED_CHECKS}", 60, "sanitizer"),
    "sanitizer_failed_to_allocate": (
        f"echo '==18==ERROR: AddressSanitizer failed to allocate 0x1000 (4096) bytes'; {FAILED_CHECKS}",
        60, "sanitizer"),
    # An exception out of the code under test, which GoogleTest turns into
    # a failed check: never forgiven, though the program proved the rest.
    "exception_in_a_case": (
        "echo 'unknown file: Failure'; "
        "echo 'C++ exception with description \"boom\" thrown in the test body.'; "
        f"{FAILED_CHECKS}", 60, "exception"),
    "unknown_exception_in_a_case": (
        f"echo 'Unknown C++ exception thrown in the test body.'; {FAILED_CHECKS}",
        60, "exception"),
    # Tests that passed, and whose output shows a fault all the same.
    "passes_with_a_report": ("echo '==21==ERROR: LeakSanitizer: detected memory leaks'; exit 0", 60, "sanitizer"),
    "passes_with_a_child_that_crashed": (
        "echo 'CHILD ENDED BY SIGNAL: /bin/client (pid 81) ended by signal 11 (SIGSEGV)'; exit 0", 60, "signal"),
    "passes_with_a_child_that_reported": (
        "echo 'CHILD REPORTED BY A SANITIZER: /bin/client (pid 82) ended with status 86: "
        "==82==ERROR: LeakSanitizer: detected memory leaks'; exit 0", 60, "sanitizer"),
    "passes_with_a_child_left_running": (
        "echo 'CHILD KILLED AT ITS LIMIT: /bin/client (pid 83) had not ended 30000 ms after it was asked to end "
        "(SIGTERM)'; exit 0", 60, "time-out"),
    "passes_with_a_child_that_left_a_thread": (
        "echo 'CHILD LEFT A THREAD RUNNING: /bin/client (pid 84) ended with status 70: x'; exit 0",
        60, "stray thread"),
    "passes_with_a_peer_that_raised": (
        "echo 'CHILD RAISED AN UNCAUGHT EXCEPTION: python3 peer.py (pid 85) ended with status 1: "
        "RuntimeError: x'; exit 0", 60, "exception"),
    "passes_with_terminate_called": (
        "echo \"terminate called after throwing an instance of 'std::runtime_error'\"; exit 0", 60, "exception"),
    "passes_with_a_peers_traceback": (
        "printf 'Traceback (most recent call last):\\n  File \"peer.py\", line 1\\nValueError: x\\n'; exit 0",
        60, "exception"),
    "passes_with_a_shell_that_saw_a_crash": ("sh -c 'sh -c \"kill -SEGV \\$\\$\"; true'; exit 0", 60, "signal"),
    # A report file in the program's folder of the run, written by a
    # program nobody waited for: the runner shows it and fails the test.
    "passes_and_leaves_a_report_file": (
        "printf '=====\\n==86==ERROR: LeakSanitizer: detected memory leaks\\n' "
        ">\"$QV_SANITIZER_REPORTS/report.quorvane-client.86\"; exit 0", 60, "sanitizer"),
    # A report the test provoked on purpose and claimed: its own to judge.
    "passes_and_claims_its_report": (
        "mkdir \"$QV_SANITIZER_REPORTS/probe\" && echo on purpose >\"$QV_SANITIZER_REPORTS/probe/CLAIMED\" && "
        "echo '==87==ERROR: LeakSanitizer: detected memory leaks' "
        ">\"$QV_SANITIZER_REPORTS/probe/report.sanitizer_probe.87\"; exit 0", 60, None),
}
# Under the runner, without the proof that every case ran: whatever the
# status, a program that ended in the middle of its cases.
PREMATURE = {
    "ends_before_its_cases_ran": ("echo '[ RUN      ] S.c'; exit 0", 60, "premature exit"),
    "ends_before_its_cases_ran_with_a_failure": (f"echo '[ RUN      ] S.c'; {verdict()}; exit 1", 60,
                                                 "premature exit"),
}
# Tests that do not run under the runner (a script, a smoke run of a
# benchmark): nothing proves how they ended, whatever they print.
UNWRAPPED = {
    "unwrapped_checks_fail": (FAILED_CHECKS, 60, "unproven"),
    "unwrapped_passes_with_a_report": (
        "echo '==22==ERROR: AddressSanitizer: heap-use-after-free on address 0x5'; exit 0", 60, "sanitizer"),
}


def probe_rows():
    """Rows of a real test program's cases (tests/support/HarnessProbe.cc),
    each run under the runner: {name: (command words, kind)}."""
    rows = {
        # The exception reaches GoogleTest, which counts a failed check; the
        # program's verdict proves the rest.
        "a_case_throws": ("throwsOutOfTheCodeUnderTest", "exception"),
        # _exit(0) in the code under test: ctest saw a pass before.
        "a_case_ends_the_program": ("endsInTheMiddleOfACase", "premature exit"),
        "a_case_passes": ("waitsForAChildThatExits", None),
    }
    if SANITIZED:
        # The program it started leaked; nobody looked at its status.
        rows["a_program_nobody_waited_for_leaks"] = ("startsAProgramAndDropsItsStatus", "sanitizer")
    return {name: ([RUNNER, HARNESS_PROBE, f"--gtest_filter=HarnessProbe.{case}"], kind)
            for name, (case, kind) in rows.items()}


def run_environment(reports):
    """scripts/test's environment: the run's report folder and the
    sanitizers' options that point at it."""
    environment = dict(os.environ)
    os.makedirs(os.path.join(reports, "unwrapped"), exist_ok=True)
    environment["QV_SANITIZER_REPORTS"] = reports
    for variable in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        environment[variable] = (f"log_path={reports}/unwrapped/report:log_exe_name=1:exitcode=86")
    return environment


def classify(log, full_log, failed_list, reports=None):
    """The classifier's (status, {name: (kind, shown)}) for a console log,
    ctest's full log, its list of failed tests and the run's report folder."""
    arguments = [CLASSIFIER, log, full_log, failed_list] + ([reports] if reports else [])
    ran = subprocess.run(arguments, capture_output=True, text=True, timeout=30)
    said = {}
    for line in ran.stdout.splitlines():
        name, kind, shown = line.split("\t")
        said[name] = (kind, shown)
    return ran.returncode, said


def full_log_block(number, name, output, result):
    """One test's block of ctest's full log, as ctest writes it."""
    dashes = "-" * 58
    return (f"{dashes}\n{number}/4 Testing: {name}\n{number}/4 Test: {name}\nCommand: \"/bin/true\"\n"
            f"Directory: /tmp\n\"{name}\" start time: Dec 18 06:02 UTC\nOutput:\n{dashes}\n{output}"
            f"<end of output>\nTest time =   0.01 sec\n{dashes}\nTest {result}.\n"
            f"\"{name}\" end time: Dec 18 06:02 UTC\n\"{name}\" time elapsed: 00:00:00\n{dashes}\n\n")


def load_classifier():
    loader = importlib.machinery.SourceFileLoader("ctest_failures", CLASSIFIER)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


class CtestFailuresTest(unittest.TestCase):
    def make_project(self, top):
        """The rows as a ctest project, configured: its build folder."""
        source = os.path.join(top, "source")
        build = os.path.join(top, "build")
        os.mkdir(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as lists:
            lists.write("cmake_minimum_required(VERSION 3.25)\nproject(rows NONE)\nenable_testing()\n")
            for rows, runner, prefix in ((ROWS, f"[==[{RUNNER}]==] ", CASES_RAN), (PREMATURE, f"[==[{RUNNER}]==] ", ""),
                                         (UNWRAPPED, "", "")):
                for name, (command, limit, _) in rows.items():
                    lists.write(f"add_test(NAME [==[{name}]==] COMMAND {runner}/bin/sh -c [==[{prefix}{command}]==])\n")
                    lists.write(f"set_tests_properties([==[{name}]==] PROPERTIES TIMEOUT {limit})\n")
            for name, (words, _) in probe_rows().items():
                command = " ".join(f"[==[{word}]==]" for word in words)
                lists.write(f"add_test(NAME [==[{name}]==] COMMAND {command})\n")
                lists.write(f"set_tests_properties([==[{name}]==] PROPERTIES TIMEOUT 60)\n")
            lists.write("add_test(NAME not_built COMMAND not_built_at_all)\n")
        subprocess.run(["cmake", "-S", source, "-B", build], check=True, stdout=subprocess.DEVNULL)
        return build

    def test_eachFailureGetsItsKindAndOnlyProvenOwnChecksMayBeRunAgain(self):
        with tempfile.TemporaryDirectory() as top:
            build = self.make_project(top)
            reports = os.path.join(top, "reports")
            output = os.path.join(build, "ctest.log")
            with open(output, "w") as log:
                ran = subprocess.run(
                    ["ctest", "--test-dir", build, "--output-on-failure", "--parallel", "4"],
                    stdout=log, stderr=subprocess.STDOUT, timeout=100, env=run_environment(reports))
            self.assertNotEqual(ran.returncode, 0)
            # A report a program wrote after its test had ended, outside any
            # test program's folder.
            with open(os.path.join(reports, "unwrapped", "report.quorvane-client.4242"), "w") as report:
                report.write("=====\n==4242==ERROR: LeakSanitizer: detected memory leaks\n")
            temporary = os.path.join(build, "Testing", "Temporary")
            status, said = classify(output, os.path.join(temporary, "LastTest.log"),
                                    os.path.join(temporary, "LastTestsFailed.log"), reports)
            self.assertEqual(status, 0)
            kinds = {name: kind for name, (kind, _) in said.items()}
            expected = {name: kind for name, (_, _, kind) in {**ROWS, **PREMATURE, **UNWRAPPED}.items() if kind}
            expected.update({name: kind for name, (_, kind) in probe_rows().items() if kind})
            expected["not_built"] = "not run"
            expected["quorvane-client (pid 4242), outside the tests' runner"] = "sanitizer"
            self.assertEqual(kinds, expected, said)
            # The report files are named with their program and first line.
            self.assertIn("quorvane-client (pid 86): ==86==ERROR: LeakSanitizer: detected memory leaks",
                          said["passes_and_leaves_a_report_file"][1])
            self.assertIn("quorvane-client (pid 4242): ==4242==ERROR: LeakSanitizer: detected memory leaks",
                          said["quorvane-client (pid 4242), outside the tests' runner"][1])

            # One list of the faults an output can show, and a row above
            # shows each of them.
            shown = [shown for _, shown in said.values()]
            for kind, pattern in load_classifier().FAULTS:
                with self.subTest(pattern=pattern.pattern):
                    self.assertTrue(any(pattern.search(line) for line in shown), said)

    def test_theRerunSelectsTheFailedTestsByNameAndRunsNoneOtherwise(self):
        # ctest's --rerun-failed picks tests by number; these names hold the
        # characters of a regular expression, and each must select itself
        # alone.
        with tempfile.TemporaryDirectory() as top:
            build = self.make_project(top)
            chosen = ["a test with spaces in its name", "checks_fail", "passes"]
            pattern = subprocess.run([NAMES_PATTERN], input="\n".join(chosen) + "\n", capture_output=True,
                                     text=True, check=True).stdout.strip()
            listed = subprocess.run(["ctest", "--test-dir", build, "-N", "-R", pattern, "--no-tests=error"],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(listed.returncode, 0, listed.stdout + listed.stderr)
            self.assertEqual(sorted(re.findall(r"Test\s+#\d+: (.*)$", listed.stdout, re.MULTILINE)), sorted(chosen))
            # Names that select nothing fail, rather than pass with no test.
            none = subprocess.run([NAMES_PATTERN], input="no such test (at all)\n", capture_output=True,
                                  text=True, check=True).stdout.strip()
            ran = subprocess.run(["ctest", "--test-dir", build, "-R", none, "--no-tests=error"],
                                 capture_output=True, text=True, timeout=60)
            self.assertNotEqual(ran.returncode, 0, ran.stdout)

    def test_everyFailedTestOfCtestsListIsClassified(self):
        # The closing list of the console names some failed tests (here it
        # breaks off at a line it cannot be read from, and leaves one out);
        # ctest's own list names them all. Each is classified, and those
        # the console tells nothing of are faults; one whose output the
        # log does not hold is no assertion either.
        with tempfile.TemporaryDirectory() as top:
            log = os.path.join(top, "ctest.log")
            failed_list = os.path.join(top, "LastTestsFailed.log")
            with open(log, "w") as lines:
                lines.write("    Start 1: said_something\n"
                            "    Start 2: said_nothing\n"
                            "1/4 Test #1: said_something ....***Failed    0.01 sec\n"
                            "[  FAILED  ] Suite.aCase\n"
                            "2/4 Test #2: said_nothing ......***Failed    0.01 sec\n"
                            "\n"
                            "0% tests passed, 4 tests failed out of 4\n"
                            "\n"
                            "The following tests FAILED:\n"
                            "\t  1 - said_something (Failed)\n"
                            "\t  2 - said_nothing (Failed)\n"
                            "a line the list cannot be read from\n"
                            "\t  3 - not_in_the_log (Failed)\n"
                            "Errors while running CTest\n")
            with open(failed_list, "w") as lines:
                lines.write("1:said_something\n2:said_nothing\n3:not_in_the_log\n4:not listed at all\n")
            full_log = os.path.join(top, "LastTest.log")
            with open(full_log, "w") as lines:
                lines.write(full_log_block(1, "said_something", "[  FAILED  ] Suite.aCase\n", "Failed")
                            + full_log_block(2, "said_nothing", "", "Failed") + "End testing: Dec 18 06:02 UTC\n")
            status, said = classify(log, full_log, failed_list)
            self.assertEqual(status, 0)
            self.assertEqual({name: kind for name, (kind, _) in said.items()},
                             {"said_something": "unproven", "said_nothing": "no output",
                              "not_in_the_log": "no output", "not listed at all": "no output"})

    def test_filesThatCannotBeReadClassNothing(self):
        with tempfile.TemporaryDirectory() as top:
            readable = os.path.join(top, "empty")
            open(readable, "w").close()
            missing = os.path.join(top, "no such file")
            for files in ((missing, readable, readable), (readable, missing, readable),
                          (readable, readable, missing)):
                with self.subTest(files=files):
                    self.assertEqual(classify(*files), (2, {}))


if __name__ == "__main__":
    CLASSIFIER = sys.argv.pop(1)
    RUNNER = sys.argv.pop(1)
    NAMES_PATTERN = sys.argv.pop(1)
    HARNESS_PROBE = sys.argv.pop(1)
    SANITIZED = sys.argv.pop(1) == "1"
    unittest.main()
