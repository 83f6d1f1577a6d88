#!/usr/bin/env python3
"""The static checks on small trees of their own: each finds the fault it is there for,
and passes the same tree without it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

LAYERS = """# Guide
<!-- layers -->
| Layer | Files | May include, besides its own files |
|---|---|---|
| `base` | `report/` | nothing |
| `compare` | `compare/` | `base` |
<!-- /layers -->
"""


class Tree:
    def __init__(self, files):
        self.root = tempfile.mkdtemp(prefix="qv-static-")
        for name, text in files.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def run(self, script, *options):
        result = subprocess.run([sys.executable, os.path.join(HERE, script), "--root", self.root]
                                + list(options), capture_output=True, text=True)
        return result.returncode, result.stdout

    def close(self):
        shutil.rmtree(self.root)


class StaticChecks(unittest.TestCase):
    def check(self, script, files, fault, expected):
        """The tree passes; with the fault's files over it, it fails with the expected text."""
        for faulty in (False, True):
            tree = Tree(dict(files, **(fault if faulty else {})))
            try:
                code, output = tree.run(script)
            finally:
                tree.close()
            with self.subTest(script=script, faulty=faulty):
                if faulty:
                    self.assertEqual(code, 1, output)
                    self.assertIn(expected, output)
                else:
                    self.assertEqual(code, 0, output)

    def test_doc_paths_reads_every_top_folder(self):
        self.check("doc_paths.py",
                   {"README.md": "See `compare/report_compare.cpp`.\n",
                    "compare/report_compare.cpp": "",
                    "release/README.txt": "", "release/REPLAY.txt": ""},
                   {"README.md": "See `compare/compare_report.cpp`.\n"},
                   "names compare/compare_report.cpp, which does not exist")

    def test_include_layers_reads_angle_includes_of_the_tree(self):
        self.check("include_layers.py",
                   {"docs/developing.md": LAYERS,
                    "report/text.h": "#pragma once\n",
                    "compare/compare.cpp": '#include "report/text.h"\n#include <vector>\n'},
                   {"report/text.h": "#include <compare/compare.h>\n",
                    "compare/compare.h": "#pragma once\n"},
                   '#include <compare/compare.h> names a file of the tree with <...>')

    def test_include_layers_applies_the_table_to_angle_includes(self):
        self.check("include_layers.py",
                   {"docs/developing.md": LAYERS,
                    "report/text.h": "#pragma once\n",
                    "compare/compare.h": "#pragma once\n"},
                   {"report/text.cpp": "#include <compare/compare.h>\n"},
                   "layer `base` may not include layer `compare`")

    @unittest.skipIf(shutil.which("clang-format") is None, "clang-format is not installed")
    def test_format_check_finds_unformatted_code_and_long_lines(self):
        with open(os.path.join(ROOT, ".clang-format"), encoding="utf-8") as f:
            style = f.read()
        formatted = "int Add(int a, int b) {\n    return a + b;\n}\n"
        # A raw string, which clang-format leaves as it is.
        long_line = 'const char* kText =\n    R"(%s)";\n' % ("x" * 100)
        for fault, expected in (({"a/add.cpp": "int Add(int a,int b){return a+b;}\n"},
                                 "a/add.cpp:1:"),
                                ({"a/text.cpp": long_line}, "a/text.cpp:2: 110 columns, more than 100")):
            self.check("format_check.py", {".clang-format": style, "a/add.cpp": formatted},
                       fault, expected)


if __name__ == "__main__":
    unittest.main()
