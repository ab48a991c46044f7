"""Builds the korvelin extension with the project's CMake and puts it in the package.

pyproject.toml holds the package's description; this file only says how the extension is made,
so that pip builds the very module that the project's tests test.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(korvelin VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DKORVELIN_LIBRARY=ON", "-DKORVELIN_PYTHON=ON", "-DKORVELIN_PYTHON_REQUIRED=ON", "-DKORVELIN_GUI=OFF",
            "-DKORVELIN_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "korvelin_python", "-j", jobs],
                       check=True)
        built = next((build / "python" / "korvelin").glob("_korvelin*"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["korvelin"],
    package_dir={"": "python"},
    package_data={"korvelin": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("korvelin._korvelin", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
