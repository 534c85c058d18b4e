"""The module's type information, checked with mypy: the package type-checks
against it, and a misuse of read() does not."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def mypy(*paths):
    env = dict(os.environ, MYPYPATH=os.path.join(ROOT, "python"))
    process = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--ignore-missing-imports",
                              "--no-incremental", "--cache-dir", os.devnull] + list(paths),
                             env=env, stdout=subprocess.PIPE, universal_newlines=True)
    return process.returncode, process.stdout


class Types(unittest.TestCase):
    def test_package_type_checks(self):
        status, out = mypy(os.path.join(ROOT, "python", "hygrolet_fleet"))
        self.assertEqual(0, status, out)
        print(out.strip().splitlines()[-1])

    def test_misuse_of_read_is_caught(self):
        with tempfile.NamedTemporaryFile("w", suffix=".py") as f:
            f.write("import hygrolet\n"
                    "reading = hygrolet.read('22', 4)\n"
                    "temperature: float = reading[0]\n")
            f.flush()
            status, out = mypy(f.name)
        self.assertEqual(1, status, out)
        self.assertIn('Argument 1 to "read" has incompatible type "str"; expected "int"', out)
        self.assertIn('"Optional[Tuple[float, float]]" is not indexable', out)


if __name__ == "__main__":
    unittest.main()
