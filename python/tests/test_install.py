# The package installed as users install it (pip from the source folder, CMake's install rule) imports and renders.
import glob
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import tqmodules
from conftest import signal

HERE = os.path.dirname(os.path.abspath(__file__))


def build_tree():
    tree = os.environ.get("TQ_BUILD_TREE")
    if not tree:
        pytest.skip("TQ_BUILD_TREE names no build tree")
    return tree


def pip_install(tmp_path):
    # A copy of the package's sources, so that the in-tree build leaves the checkout alone.
    source = tmp_path / "source"
    source.mkdir()
    for name in ("setup.py", "pyproject.toml"):
        shutil.copy(os.path.join(HERE, "..", name), source)
    shutil.copytree(os.path.join(HERE, "..", "tqmodules"), source / "tqmodules")
    prefix = tmp_path / "prefix"
    subprocess.run(["/usr/bin/python3", "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index",
                    "--prefix", str(prefix), str(source)],
                   check=True, capture_output=True, env={**os.environ, "TQ_BUILD_TREE": build_tree()})
    return prefix


def cmake_install(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build_tree(), "--prefix", str(prefix)], check=True, capture_output=True)
    return prefix


@pytest.mark.parametrize("install", [pip_install, cmake_install], ids=["pip", "cmake"])
def test_the_installed_package_renders_with_its_own_modules(tmp_path, install):
    prefix = install(tmp_path)
    package = glob.glob(str(prefix / "**" / "tqmodules" / "__init__.py"), recursive=True)
    assert len(package) == 1, package
    x = signal(130, 2000)
    np.save(tmp_path / "x.npy", x)
    script = ("import sys, numpy as np, tqmodules\n"
              "print(tqmodules.modules())\n"
              "print(tqmodules._folders()[0])\n"
              "y = tqmodules.Module('tonebiquad').process(Signal=np.load(sys.argv[1]))['Output']\n"
              "np.save(sys.argv[2], y)\n")
    env = {k: v for k, v in os.environ.items() if k not in ("TQ_MODULES_DIR", "TQ_MODULE_PATH")}
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(package[0]))
    done = subprocess.run(["/usr/bin/python3", "-c", script, str(tmp_path / "x.npy"), str(tmp_path / "y.npy")],
                          check=True, capture_output=True, text=True, env=env, cwd=tmp_path)
    names, folder = done.stdout.splitlines()
    assert eval(names) == tqmodules.modules()
    assert folder.startswith(str(prefix))  # its own modules, not the build tree's
    want = tqmodules.Module("tonebiquad").process(Signal=x)["Output"]
    np.testing.assert_array_equal(np.load(tmp_path / "y.npy").view(np.uint32), want.view(np.uint32))
