"""This installation's identity: an id derived as systemd derives an
application's from the machine id, kept in the state directory, and the node
name from the whole host name."""
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

from hygrolet_fleet import identity
from hygrolet_fleet.errors import FileError

MACHINE = "3d1219c7c4c5404aaa1f6d2a48adfda4"


class Installation(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="hygrolet-identity-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.state = os.path.join(self.folder, "state")
        self.machine = os.path.join(self.folder, "machine-id")
        patcher = mock.patch.object(identity, "MACHINE_ID", self.machine)
        patcher.start()
        self.addCleanup(patcher.stop)

    def write_machine_id(self, text):
        with open(self.machine, "w") as f:
            f.write(text + "\n")

    def test_derived_from_the_machine_id_never_it_and_kept(self):
        self.write_machine_id(MACHINE)
        first = identity.installation_id(self.state)
        self.assertRegex(first, r"\A[0-9a-f]{32}\Z")
        self.assertNotEqual(MACHINE, first)
        self.assertNotIn(identity.short(first), MACHINE)
        with open(os.path.join(self.state, identity.ID_FILE)) as f:
            self.assertEqual(first + "\n", f.read())
        # A machine id made anew later, a restart, a rename: the same id.
        self.write_machine_id("0" * 32)
        with mock.patch("socket.gethostname", return_value="renamed"):
            self.assertEqual(first, identity.installation_id(self.state))
        # Another machine's is another.
        other = os.path.join(self.folder, "other")
        self.assertNotEqual(first, identity.installation_id(other))

    def test_without_a_machine_id_a_random_one_kept(self):
        made = identity.installation_id(self.state)
        self.assertEqual(made, identity.installation_id(self.state))
        self.assertNotEqual(made, identity.installation_id(os.path.join(self.folder, "elsewhere")))

    def test_a_directory_it_cannot_write(self):
        # Beneath a file: no directory there, whoever asks.
        open(os.path.join(self.folder, "a-file"), "w").close()
        self.state = os.path.join(self.folder, "a-file", "state")
        self.assertRaises(FileError, identity.installation_id, self.state)
        # With a machine id, a hand run has the service's id all the same.
        self.write_machine_id(MACHINE)
        self.assertEqual(identity.app_specific(bytes.fromhex(MACHINE)), identity.installation_id(self.state))

    def test_as_systemd_derives_it(self):
        try:
            machine = open("/etc/machine-id").read().strip()
            said = subprocess.run(["systemd-id128", "machine-id", "--app-specific=%s" % identity.APPLICATION_ID.hex],
                                  stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            self.skipTest("no machine id, or no systemd-id128")
        self.assertEqual(said, identity.app_specific(bytes.fromhex(machine)))

    def test_where_the_state_is(self):
        cases = [({}, identity.STATE_DIR), ({"STATE_DIRECTORY": "/var/lib/hygrolet:/var/lib/other"}, "/var/lib/hygrolet"),
                 ({"STATE_DIRECTORY": "/srv/a", identity.STATE_DIR_VARIABLE: "/tmp/b"}, "/tmp/b")]
        for environment, expected in cases:
            with mock.patch.dict(os.environ, environment, clear=True):
                self.assertEqual(expected, identity.state_dir(), environment)


class Node(unittest.TestCase):
    def test_the_whole_host_name(self):
        for host, node in (("raspberrypi", "raspberrypi"), ("pi.kitchen", "pi_kitchen"),
                           ("pi.cellar.home.arpa", "pi_cellar_home_arpa"), ("", "hygrolet")):
            with mock.patch("socket.gethostname", return_value=host):
                self.assertEqual(node, identity.node_name(), host)


if __name__ == "__main__":
    unittest.main()
