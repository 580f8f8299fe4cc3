"""The types of the public API's arguments, named once for its annotations."""

import os
import typing

# A file: a path (str, bytes or os.PathLike), or a str URL read over HTTP.
Source = typing.Union[str, bytes, os.PathLike]

# A real number as the module takes it (index, offset).
Number = typing.Union[int, float]

# The rows or columns to read: a slice, the module's (start, incr, stop), or
# None for the whole extent.
Axis = typing.Optional[typing.Union[slice, typing.Tuple[Number, Number, Number]]]

Order = typing.Literal["C", "F"]
Damaged = typing.Literal["error", "zero"]
