# Packages tqmodules with the extension and module libraries of a linux-x64 build tree (built first when missing).
import glob
import os
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TREE = os.environ.get("TQ_BUILD_TREE", os.path.join(ROOT, "build", "linux-x64"))


class BuildWithExtension(build_py):
    """Copies the CMake-built extension and the module libraries into the package."""

    def run(self):
        built = os.path.join(TREE, "python", "tqmodules")
        if not glob.glob(os.path.join(built, "_tqmodules*.so")):
            subprocess.check_call(["cmake", "--preset", "linux-x64"], cwd=ROOT)
            subprocess.check_call(["cmake", "--build", "--preset", "linux-x64", "--target", "tqmodules_python"],
                                  cwd=ROOT)
        super().run()
        target = os.path.join(self.build_lib, "tqmodules")
        for extension in glob.glob(os.path.join(built, "_tqmodules*.so")):
            shutil.copy2(extension, target)
        os.makedirs(os.path.join(target, "modules"), exist_ok=True)
        for library in glob.glob(os.path.join(TREE, "modules", "*.so")):
            shutil.copy2(library, os.path.join(target, "modules"))


class BinaryDistribution(Distribution):
    """The package holds compiled code: its wheel is for this platform only."""

    def has_ext_modules(self):
        return True


setup(
    name="tqmodules",
    version="0.1.0",
    description="The module libraries and patches on numpy arrays",
    packages=["tqmodules"],
    python_requires=">=3.9",
    install_requires=["numpy"],
    cmdclass={"build_py": BuildWithExtension},
    distclass=BinaryDistribution,
    zip_safe=False,
)
