"""The package's surface: what a star import binds, the type hints, and the
repr of an ImageInfo."""

import builtins
import dataclasses
import pathlib
import typing

import pytest

import ovlen
import ovlen.dask

PUBLIC = [ovlen.read, ovlen.info, ovlen.pages, ovlen.levels, ovlen.read_pages,
          ovlen.dask.imread, ovlen.dask.imread_pages, ovlen.dask.imread_levels]


def test_a_star_import_binds_no_builtin_name_and_ovlen_warning_stays():
    for module in ("ovlen", "ovlen.dask"):
        names = {}
        exec(f"from {module} import *", names)  # pylint: disable=exec-used
        names.pop("__builtins__")
        assert set(names) == set(__import__(module, fromlist=["*"]).__all__)
        assert not set(names) & set(dir(builtins)), module
    assert issubclass(ovlen.Warning, UserWarning) and ovlen.Warning is not builtins.Warning


@pytest.mark.parametrize("function", PUBLIC, ids=lambda f: f"{f.__module__}.{f.__name__}")
def test_every_argument_and_result_of_the_public_functions_has_a_type(function):
    hints = typing.get_type_hints(function)
    assert set(hints) == set(function.__code__.co_varnames[:function.__code__.co_argcount]) | {
        "return"}


def test_the_package_ships_its_type_hints():
    assert (pathlib.Path(ovlen.__file__).parent / "py.typed").is_file()


@pytest.mark.parametrize("description, shown", [
    ("", ""),
    ("short", "short"),
    ("x" * 60, "x" * 60),
    ("x" * 61, "x" * 59 + "\u2026"),
    ('<?xml version="1.0"?>\n<OME>' + "<Image/>" * 1300 + "</OME>",
     '<?xml version="1.0"?>\n<OME>' + "<Image/>" * 4 + "\u2026"),
], ids=["empty", "short", "at-the-limit", "one-past", "ome-xml"])
def test_the_repr_of_an_info_cuts_a_long_description(description, shown):
    info = dataclasses.replace(ovlen.info("samples/gradient-rgb.tif"), description=description)
    text = repr(info)
    assert f"description={shown!r}," in text
    assert info.description == description
    # Every other field as the dataclass shows it.
    other = dataclasses.replace(info, description="")
    assert text.replace(f"description={shown!r}", "description=''") == _dataclass_repr(other)


def _dataclass_repr(info):
    return "ImageInfo(" + ", ".join(f"{f.name}={getattr(info, f.name)!r}"
                                    for f in dataclasses.fields(info) if f.repr) + ")"
