"""Builds the compiled part of directory_index with the project's CMake (the
target dirindex_python, a release build of the library linked in), for
whichever interpreter runs this; the version is CMake's project version."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(directory_index VERSION ([0-9.]+)", cmake).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DDIRINDEX_PYTHON=ON",
            "-DDIRINDEX_PROGRAMS=OFF",
            "-DDIRINDEX_TESTS=OFF",
            "-DDIRINDEX_INSTALL=OFF",
            f"-DDIRINDEX_PYTHON_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "dirindex_python",
                        "--parallel", jobs], check=True)
        built = next((build / "python" / "directory_index").glob("_core*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("directory_index._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
