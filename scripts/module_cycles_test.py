#!/usr/bin/env python3
"""The module check on small trees: what fails it and what it names."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "module-cycles"


def check(files):
    """Runs the check on a tree of {path: text}; (exit code, output)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            f = Path(root) / path
            f.parent.mkdir(parents=True, exist_ok=True)
            f.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), root], capture_output=True, text=True, check=False)
        return done.returncode, done.stdout


def include(path):
    return f'#include "{path}"\n'


class ModuleCheck(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("layers that include downwards pass", {
                "tracker-core/clock.h": "",
                "tracker-macos/system/linux/x11.cpp": include("tracker-core/clock.h"),
                "apps/desktop/app/store/store.cpp": include("tracker-macos/system/linux/x11.h"),
            }, 0, []),
            ("tests, benchmarks and test tools may use test code", {
                "tracker-macos/system/testing/fake_system.h": "",
                "tracker-macos/system/linux/x11_test.cpp": include("tracker-macos/system/testing/fake_system.h"),
                "apps/desktop/app/testing/app_fixture.h": include("tracker-macos/system/testing/fake_system.h"),
                "bench/tick_bench.cpp": include("tracker-macos/system/testing/fake_system.h"),
                "apps/desktop/program/e2e/run_test.cpp": include("apps/desktop/app/testing/app_fixture.h"),
                "apps/desktop/program/e2e/driver.cpp": include("apps/desktop/app/testing/app_fixture.h"),
                "tools/fake-service/child.cpp": include("tracker-core/testing/child.h"),
                "tracker-core/testing/child.h": "",
            }, 0, []),
            ("a module cycle fails with the lines that make it", {
                "apps/desktop/app/store/store.h": include("apps/desktop/app/sync/sync.h"),
                "apps/desktop/app/sync/sync.h": include("apps/desktop/app/store/store.h"),
            }, 1, ["Module cycle among 2 modules: app/store, app/sync",
                   "apps/desktop/app/store/store.h:1:"]),
            ("the program's code that includes a testing folder fails", {
                "tracker-macos/system/testing/fake_system.h": "",
                "tracker-macos/mac_impl/platform.cpp": "\n" + include("tracker-macos/system/testing/fake_system.h"),
            }, 1, ["Production module tracker-macos/mac_impl includes test code from tracker-macos/system/testing",
                   "tracker-macos/mac_impl/platform.cpp:2:"]),
            ("and so does one that includes a test tool", {
                "tools/fake-service/fake_service.h": "",
                "apps/desktop/program/run.cpp": include("tools/fake-service/fake_service.h"),
            }, 1, ["Production module program includes test code from tools/fake-service"]),
        ]
        for name, files, code, said in cases:
            with self.subTest(name):
                got_code, out = check(files)
                self.assertEqual(got_code, code, out)
                for line in said:
                    self.assertIn(line, out)


if __name__ == "__main__":
    unittest.main()
