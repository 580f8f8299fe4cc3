"""ovlen as a user installs it: its version, and the package built and
installed by pip and by cmake --install, used from outside the checkout."""

import os

import pytest

import ovlen


def test_version_is_the_cmake_projects():
    # The build passes the project version it read from ovlen/_version.py;
    # a pytest run by hand has none to compare with.
    project_version = os.environ.get("OVLEN_PROJECT_VERSION")
    if not project_version:
        pytest.skip("OVLEN_PROJECT_VERSION is not set (the ctest run sets it)")
    assert ovlen.__version__ == project_version
