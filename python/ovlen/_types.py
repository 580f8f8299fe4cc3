"""The types of the public API's arguments, named once for its annotations."""

import mmap
import os
import typing

import numpy

# A file: a path (str, bytes or os.PathLike), a str URL read over HTTP, the
# file's bytes (bytes that begin as a TIFF file does, or any buffer of
# one-byte items), or a binary file object.
Source = typing.Union[str, bytes, os.PathLike, bytearray, memoryview, mmap.mmap, numpy.ndarray,
                      typing.IO[bytes]]

# A real number as the module takes it (index, offset).
Number = typing.Union[int, float]

# The rows or columns to read: a slice, the module's (start, incr, stop), or
# None for the whole extent.
Axis = typing.Optional[typing.Union[slice, typing.Tuple[Number, Number, Number]]]

Order = typing.Literal["C", "F"]
Damaged = typing.Literal["error", "zero"]
