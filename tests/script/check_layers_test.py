#!/usr/bin/env python3
"""script/check-layers on small trees of its own: what it lets through and
what it names."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "script",
                      "check-layers")

TABLE = """# Architecture

| Folder | Other | Columns |
|---|---|---|
| `wire/` | not this table | |

| Folder | May include |
|---|---|
| `wire/` | — |
| `logic/` | `wire/` |
| `sockets/` | `logic/Seam.h` |
| `front/` | `logic/`, `sockets/` |
| `tests/support/` | `sockets/` |
| `tests/*/` | `tests/support/`, `*` |
"""

# Files every tree starts with; each case adds one file or changes the table.
BASE = {
    "wire/Wire.h": "#pragma once\n",
    "logic/Seam.h": '#include "wire/Wire.h"\n',
    "logic/Logic.h": '#include "logic/Seam.h"\n',
    "sockets/Socket.cpp": '#include "sockets/Socket.h"\n#include "logic/Seam.h"\n',
    "sockets/Socket.h": "#pragma once\n",
    "front/main.cpp": '#include "logic/Logic.h"\n#include "sockets/Socket.h"\n',
    "tests/support/Helper.h": '#include "sockets/Socket.h"\n',
    "tests/logic/LogicTest.cpp": '#include "tests/support/Helper.h"\n#include "logic/Logic.h"\n',
    "tests/front/FrontTest.cpp": '#include "tests/front/Fixture.h"\n#include "front/main.cpp"\n',
    "tests/front/Fixture.h": "#pragma once\n",
}


class CheckLayersTest(unittest.TestCase):
    def run_on(self, files, table=TABLE):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {**BASE, **files, "docs/architecture.md": table}.items():
                if text is None:
                    continue
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                    out.write(text)
            done = subprocess.run([sys.executable, SCRIPT, "--root", root],
                                  capture_output=True, text=True, timeout=60)
            return done.returncode, done.stderr

    def test_a_tree_that_keeps_the_table_passes(self):
        code, errors = self.run_on({})
        self.assertEqual((code, errors), (0, ""))

    def test_includes_out_of_place_are_named_with_file_and_line(self):
        cases = [
            # (file, text, what the report must say)
            ("wire/Up.h", '#include "logic/Logic.h"\n', "wire/Up.h:1: includes logic/Logic.h"),
            ("logic/Up.cpp", '// x\n#  include "front/main.cpp"\n',
             "logic/Up.cpp:2: includes front/main.cpp"),
            # One header of a folder allowed does not open the folder.
            ("sockets/Other.h", '#include "logic/Logic.h"\n',
             "sockets/Other.h:1: includes logic/Logic.h"),
            # A project header in angle brackets counts too.
            ("logic/Angle.h", "#include <sockets/Socket.h>\n",
             "logic/Angle.h:1: includes sockets/Socket.h"),
            # Each folder under tests/ is its own: no reaching into another's.
            ("tests/logic/Cross.cpp", '#include "tests/front/Fixture.h"\n',
             "tests/logic/Cross.cpp:1: includes tests/front/Fixture.h"),
            # The shared helpers serve every test folder, never the reverse.
            ("tests/support/Back.h", '#include "tests/logic/LogicTest.cpp"\n',
             "tests/support/Back.h:1: includes tests/logic/LogicTest.cpp"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                code, errors = self.run_on({path: text})
                self.assertEqual(code, 1)
                self.assertIn(expected, errors)
                self.assertEqual(len(errors.splitlines()), 1, errors)

    def test_system_headers_that_share_a_folder_name_pass(self):
        code, errors = self.run_on({"wire/Net.h": "#include <logic/if.h>\n#include <vector>\n"})
        self.assertEqual((code, errors), (0, ""))

    def test_faults_of_the_table_itself(self):
        cases = [
            ("a source folder without a row",
             {"extra/Extra.cpp": '#include "wire/Wire.h"\n'}, TABLE,
             "extra/: sources without a row"),
            ("a row naming a header that is gone", {},
             TABLE.replace("`logic/Seam.h`", "`logic/Gone.h`"), "logic/Gone.h does not exist"),
            ("a circle", {}, TABLE.replace("| `wire/` | — |", "| `wire/` | `front/` |"),
             "folders include each other: "),
            ("a folder with two rows", {}, TABLE + "| `wire/` | `logic/` |\n", None),
        ]
        for name, files, table, expected in cases:
            with self.subTest(name):
                code, errors = self.run_on(files, table)
                self.assertNotEqual(code, 0)
                if expected:
                    self.assertIn(expected, errors)

    def test_a_document_without_the_table_is_an_error_not_a_pass(self):
        code, errors = self.run_on({}, "# Architecture\n\nNo table here.\n")
        self.assertEqual(code, 2)
        self.assertIn("May include", errors)


if __name__ == "__main__":
    unittest.main()
