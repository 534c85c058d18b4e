"""The exit statuses that the man page and docs/command.md list are the command's
own (hygrolet_fleet/exits.py), word for word and in its order."""
import os
import re
import unittest

from hygrolet_fleet.exits import Exit

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TABLE = [(status.value, status.meaning) for status in Exit]


def read(*path):
    with open(os.path.join(ROOT, *path)) as f:
        return f.read()


class Statuses(unittest.TestCase):
    def test_the_man_page_quotes_the_table(self):
        section = read("debian", "hygrolet.1").split(".SH EXIT STATUS\n", 1)[1].split("\n.SH ", 1)[0]
        # Each entry is .TP, .B NUMBER, then its text to the next .TP; roff
        # writes a hyphen as \-.
        entries = re.findall(r"^\.TP\n\.B (\d+)\n(.*?)(?=^\.TP$|\Z)", section, re.S | re.M)
        self.assertEqual(TABLE, [(int(number), " ".join(text.replace("\\-", "-").split()))
                                 for number, text in entries])

    def test_the_command_docs_quote_the_table(self):
        table = read("docs", "command.md").split("| exit status | meaning |\n|---|---|\n", 1)[1].split("\n\n", 1)[0]
        self.assertEqual(TABLE, [(int(number), meaning)
                                 for number, meaning in re.findall(r"^\| (\d+) \| (.*) \|$", table, re.M)])


if __name__ == "__main__":
    unittest.main()
