"""A module built for real boards, imported on a machine that has no GPIO block
and no GPIO character device: init() must fail, printing nothing of its own,
init_error() must say in one line what it tried and why each failed, and read()
must refuse to touch registers that were never mapped."""
import os
import subprocess
import sys
import unittest

SCRIPT = """
import hygrolet
print(hygrolet.init())
print(hygrolet.init_error())
try:
    hygrolet.read(22, 4)
except RuntimeError as error:
    print("RuntimeError: %s" % error)
"""

ON_A_BOARD = (os.path.exists("/sys/firmware/devicetree/base/compatible")
              or os.path.exists("/proc/device-tree/compatible") or os.path.exists("/dev/gpiomem")
              or os.path.exists("/dev/gpiochip0"))


@unittest.skipIf(ON_A_BOARD, "this machine may have a GPIO block")
class OffBoard(unittest.TestCase):
    def test_init_fails_with_one_line_and_read_raises(self):
        process = subprocess.Popen([sys.executable, "-c", SCRIPT], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, universal_newlines=True)
        out, err = process.communicate()
        self.assertEqual(0, process.returncode, err)
        lines = out.splitlines()
        self.assertEqual("0", lines[0])
        self.assertTrue(lines[1].startswith("no GPIO access: registers: "), out)
        self.assertIn("; chardev: /dev/gpiochip0: No such file or directory", lines[1])
        self.assertTrue(lines[2].startswith("RuntimeError: ") and "init()" in lines[2], out)
        # libbcm2835, where it is the layer, prints its own reasons; the module nothing.
        said = [line for line in err.splitlines() if not line.startswith("bcm2835_init: ")]
        self.assertEqual([], said, err)


if __name__ == "__main__":
    unittest.main()
