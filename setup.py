"""Builds the module with CMake for the interpreter that runs pip, and the
hygrolet-diagnose command beside it.

HYGROLET_GPIO in the environment chooses the GPIO layer: auto (the default),
bcm2835 or builtin. The simulated board is never installed.
"""
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
try:
    from setuptools.command.build_scripts import build_scripts
except ImportError:  # setuptools before 62.4: its own copy of distutils has it
    from distutils.command.build_scripts import build_scripts

HERE = os.path.dirname(os.path.abspath(__file__))
INSTALLABLE_LAYERS = ("auto", "bcm2835", "builtin")
DIAGNOSE = os.path.join("build", "pip-tools", "hygrolet-diagnose")


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        layer = os.environ.get("HYGROLET_GPIO", "auto")
        if layer not in INSTALLABLE_LAYERS:
            sys.exit("HYGROLET_GPIO=%s cannot be installed; use one of %s"
                     % (layer, ", ".join(INSTALLABLE_LAYERS)))
        build_dir = os.path.abspath(self.build_temp)
        subprocess.check_call([
            "cmake", "-S", HERE, "-B", build_dir,
            "-DHYGROLET_GPIO=" + layer,
            "-DBUILD_TESTING=OFF",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPython_EXECUTABLE=" + sys.executable,
        ])
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "hygrolet",
                               "hygrolet-diagnose"])
        built = [f for f in os.listdir(build_dir) if f.startswith("hygrolet.") and f.endswith(".so")]
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
        shutil.copyfile(os.path.join(build_dir, built[0]), target)
        # The module's type information, as a stub-only package (PEP 561),
        # where type checkers look for a compiled module's stubs.
        stubs = os.path.join(os.path.dirname(os.path.abspath(target)), "hygrolet-stubs")
        os.makedirs(stubs, exist_ok=True)
        shutil.copyfile(os.path.join(HERE, "python", "hygrolet.pyi"), os.path.join(stubs, "__init__.pyi"))
        # Installed as a script: build_scripts runs after build_ext.
        os.makedirs(os.path.dirname(os.path.join(HERE, DIAGNOSE)), exist_ok=True)
        shutil.copy2(os.path.join(build_dir, "hygrolet-diagnose"), os.path.join(HERE, DIAGNOSE))


class CopyBinaries(build_scripts):
    """The one script is a native program: copied as it is, not read as a
    Python script."""

    def copy_scripts(self):
        self.mkpath(self.build_dir)
        copied = []
        for script in self.scripts:
            target = os.path.join(self.build_dir, os.path.basename(script))
            self.copy_file(script, target)
            copied.append(target)
        return copied, copied


setup(ext_modules=[Extension("hygrolet", sources=[])], scripts=[DIAGNOSE],
      cmdclass={"build_ext": CMakeBuild, "build_scripts": CopyBinaries})
