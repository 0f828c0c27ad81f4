"""Builds the msgframe extension: CMake builds the library's static targets from the repository
root (the codec and the shared layer the tool shares), and the extension links them."""

import os
import re
import subprocess
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
TARGETS = ["msgframe_shared", "msgframe_static"]  # the shared layer first: it uses the library


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(msgframe\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuildExt(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DMSGFRAME_BUILD_TOOLS=OFF", "-DMSGFRAME_BUILD_TESTS=OFF",
             "-DMSGFRAME_BUILD_BENCHMARKS=OFF", "-DMSGFRAME_INSTALL=OFF"],
            check=True, stdout=subprocess.DEVNULL)
        subprocess.run(
            ["cmake", "--build", str(build), "-j", str(os.cpu_count() or 1), "--target", *TARGETS],
            check=True)
        libraries = {path.name: path for path in build.rglob("lib*.a")}
        ext.extra_objects = [str(libraries[f"lib{name}.a"])
                             for name in ("msgframe_shared", "msgframe")]
        # Headers the configure step generates (if any) come from the build tree.
        ext.include_dirs += [str(path) for path in build.rglob("include") if path.is_dir()]
        super().build_extension(ext)


setup(
    version=project_version(),
    ext_modules=[
        Extension(
            "msgframe._core",
            sources=["src/_core.cpp", "src/frame_columns.cpp", "src/frame_module.cpp"],
            include_dirs=[pybind11.get_include(), str(ROOT / "include"), str(ROOT / "src")],
            define_macros=[("MSGFRAME_PY_VERSION", f'"{project_version()}"')],
            extra_compile_args=["-std=c++20", "-O2", "-fvisibility=hidden", "-Wall", "-Wextra",
                                "-Wpedantic"],
            language="c++",
        )
    ],
    cmdclass={"build_ext": CMakeBuildExt},
)
