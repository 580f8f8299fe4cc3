"""Builds ovlen._core with the project's CMake build, for pip.

The extension and the host library it links are built by CMake (Release,
without tests, benchmarks or fuzz targets) in setuptools' temporary build
directory, installed there with their run paths pointing beside themselves,
and copied into the package. Everything else is in pyproject.toml.
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
NEEDS = ("cmake, a C++ compiler, pkg-config and the development files of libtiff, libpng, "
         "Python and pybind11 (Debian: bash scripts/bootstrap installs them)")


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        if shutil.which("cmake") is None:
            raise RuntimeError(f"building ovlen needs {NEEDS}; cmake is not on PATH")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        stage = build / "stage"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release", "-DOVLEN_TESTS=OFF", "-DOVLEN_BENCH=OFF",
            "-DOVLEN_FUZZ=OFF", "-DOVLEN_PYTHON=ON",
            # The interpreter pip runs is the one the extension is for.
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DOVLEN_PYTHON_INSTALL_DIR={stage}",
        ]
        # A build directory keeps the generator it was configured with.
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        jobs = self.parallel or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or os.cpu_count()
        try:
            subprocess.run(configure, check=True)
            subprocess.run(["cmake", "--build", str(build), "--target", "ovlen_python_core",
                            "--parallel", str(jobs)], check=True)
            # The install step sets the run paths to $ORIGIN; a stale stage
            # (another interpreter's extension) must not be copied.
            shutil.rmtree(stage, ignore_errors=True)
            subprocess.run(["cmake", "--install", str(build), "--component", "python"],
                           check=True)
        except subprocess.CalledProcessError as e:
            raise RuntimeError(f"the CMake build of ovlen failed ({e}); it needs {NEEDS}") from e

        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        built = stage / "ovlen" / target.name
        if not built.exists():
            found = sorted(p.name for p in (stage / "ovlen").glob("_core*"))
            raise RuntimeError(f"CMake built {found or 'no extension'}, not {target.name}: "
                               f"is {sys.executable} the interpreter it found?")
        shutil.copy2(built, target)
        shutil.copy2(stage / "ovlen" / "libovlenhost.so", target.parent / "libovlenhost.so")


setup(
    ext_modules=[CMakeExtension("ovlen._core")],
    cmdclass={"build_ext": BuildWithCMake},
    # Kept apart from the CMake build tree in build/.
    options={"build": {"build_base": "build-pip"}},
)
