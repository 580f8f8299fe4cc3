"""ovlen as a user installs it: its version, and the package built and
installed by pip and by cmake --install, used from outside the checkout.

The install tests (marked "install") build or install the whole package;
ctest runs them as the test python_install.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import numpy
import pytest

import ovlen

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = CHECKOUT / "samples" / "gradient-rgb.tif"

# Run in a fresh interpreter that sees only the installed package: where
# ovlen and its extension came from, the distribution's version if pip
# installed it, a read of the sample (saved for the comparison), and the
# backend xarray finds by the name "ovlen" (registered by pip's metadata).
USE_INSTALLED = """
import importlib.metadata, inspect, json, sys
import numpy
import ovlen, ovlen.dask
image, colormap, info = ovlen.read(sys.argv[1])
numpy.save(sys.argv[2], image)
try:
    distribution = importlib.metadata.version("ovlen")
except importlib.metadata.PackageNotFoundError:
    distribution = None
try:
    import xarray
except ImportError:
    xarray = None
engines = xarray.backends.list_engines() if xarray else {}
backend = inspect.getfile(type(engines["ovlen"])) if "ovlen" in engines else None
every_fourth = None
if backend:
    dataset = xarray.open_dataset(sys.argv[1], engine="ovlen")
    every_fourth = dataset.image.isel(y=slice(None, None, 4)).values.tolist()
print(json.dumps({"package": ovlen.__file__, "core": ovlen._core.__file__,
                  "dask": ovlen.dask.__file__, "version": ovlen.__version__,
                  "distribution": distribution, "photo": info["Photo"],
                  "lazy_shape": list(ovlen.dask.imread(sys.argv[1]).shape),
                  "xarray": xarray is not None, "xarray_backend": backend,
                  "every_fourth": every_fourth}))
"""


def test_version_is_the_cmake_projects():
    # The build passes the project version it read from ovlen/_version.py;
    # a pytest run by hand has none to compare with.
    project_version = os.environ.get("OVLEN_PROJECT_VERSION")
    if not project_version:
        pytest.skip("OVLEN_PROJECT_VERSION is not set (the ctest run sets it)")
    assert ovlen.__version__ == project_version


def needs(*programs):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        pytest.skip(f"no {', '.join(missing)} on PATH")


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    assert result.returncode == 0, (
        f"{' '.join(map(str, command))} exited with {result.returncode}\n"
        f"--- stdout\n{result.stdout[-6000:]}\n--- stderr\n{result.stderr[-6000:]}")
    return result.stdout


def use_installed(site, elsewhere):
    """The facts USE_INSTALLED reports with only `site` on the path, run
    from `elsewhere`; the image it read is compared here."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "OVLEN_"))}
    env["PYTHONPATH"] = str(site)
    npy = elsewhere / "image.npy"
    facts = json.loads(run([sys.executable, "-c", USE_INSTALLED, str(SAMPLE), str(npy)],
                           cwd=elsewhere, env=env))
    for name in ("package", "core", "dask"):
        assert pathlib.Path(facts[name]).is_relative_to(site), (name, facts[name])
    # The type hints' marker and the entry of "python -m ovlen" are installed.
    for name in ("py.typed", "__main__.py"):
        assert (site / "ovlen" / name).is_file(), name
    assert facts["version"] == ovlen.__version__
    # What the build tree reads, which the other tests check.
    expected = ovlen.read(SAMPLE)[0]
    image = numpy.load(npy)
    assert image.shape == (80, 120, 3) and image.dtype == expected.dtype == numpy.uint8
    numpy.testing.assert_array_equal(image, expected)
    assert facts["photo"] == 2 and facts["lazy_shape"] == [80, 120, 3]
    if facts["xarray_backend"] is not None:
        assert pathlib.Path(facts["xarray_backend"]).is_relative_to(site), facts["xarray_backend"]
        numpy.testing.assert_array_equal(facts["every_fourth"], expected[::4])
    return facts


def checkout_copy(destination):
    """The checkout without its build trees, git data and caches: what a
    fresh clone builds from, and no build output left in the checkout."""

    def skipped(directory, names):
        top = pathlib.Path(directory) == CHECKOUT
        return {n for n in names
                if n in ("__pycache__", ".pytest_cache") or n.endswith((".egg-info", ".pyc"))
                or top and (n.startswith("build") or n == ".git")}

    shutil.copytree(CHECKOUT, destination, ignore=skipped)
    return destination


@pytest.mark.install
def test_pip_install_of_the_checkout_imports_and_reads_from_elsewhere(tmp_path):
    needs("cmake", "c++", "pkg-config")
    source = checkout_copy(tmp_path / "source")
    site = tmp_path / "site"
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "PIP_"))}
    # Offline and whatever the machine's pip configuration says: nothing may
    # be fetched. --target ignores installed packages, so NumPy is not asked
    # for (--no-deps).
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_ROOT_USER_ACTION="ignore")
    run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
         "--no-deps", "--target", str(site), str(source)], env=env, timeout=1800)
    # Nothing of the installed package may come from the tree it was built in.
    shutil.rmtree(source)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()

    facts = use_installed(site, elsewhere)

    assert facts["distribution"] == ovlen.__version__
    # The package's metadata registers its xarray backend.
    assert facts["xarray_backend"] is not None or not facts["xarray"]


def build_tree():
    """The CMake build this test run imports ovlen from (<build>/python)."""
    build = pathlib.Path(ovlen.__file__).resolve().parents[2]
    if not (build / "CMakeCache.txt").exists():
        pytest.skip(f"ovlen is not imported from a CMake build tree ({ovlen.__file__})")
    return build


def cached(build, name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.partition("=")[2]
    return None


@pytest.mark.install
def test_cmake_install_into_a_prefix_runs_and_imports_from_there(tmp_path):
    needs("cmake", "readelf")
    build = build_tree()
    package_dir = cached(build, "OVLEN_PYTHON_INSTALL_DIR")
    if package_dir and os.path.isabs(package_dir):
        # It would install outside the prefix, into a live directory.
        pytest.skip(f"the build installs the package into {package_dir}, not below a prefix")
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", str(build), "--prefix", str(prefix)])

    # The README's layout.
    site = (prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}"
            / os.path.basename(sysconfig.get_path("platlib")))
    program, module = prefix / "bin" / "ovlen", prefix / "lib" / "ovlen_module.so"
    binaries = [program, module, prefix / "lib" / "libovlenhost.so", *site.glob("ovlen/*.so")]
    assert len(binaries) == 5, sorted(map(str, prefix.rglob("*")))
    # The build tree stays, so only their run paths tell whether the
    # installed files would still work without it.
    for binary in binaries:
        dynamic = run(["readelf", "-d", str(binary)])
        assert str(build) not in dynamic, binary
        assert "$ORIGIN" in dynamic, binary

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OVLEN_", "LD_"))}
    summary = json.loads(run([str(program), str(SAMPLE), "--json"], cwd=elsewhere, env=env))
    assert summary["image"]["class"] == "uint8", summary
    assert summary["image"]["dims"] == [80, 120, 3], summary
    # Without the module the program would have failed; make sure it is the
    # installed module that it found, not one beside it.
    module.rename(module.with_suffix(".moved"))
    failed = subprocess.run([str(program), str(SAMPLE), "--json"], cwd=elsewhere, env=env,
                            capture_output=True, text=True)
    assert failed.returncode == 1
    assert json.loads(failed.stdout)["error"]["id"] == "cli:moduleLoadFailed"

    use_installed(site, elsewhere)
