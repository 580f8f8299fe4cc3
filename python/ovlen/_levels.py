"""The resolution levels of an image: the image itself, then the
reduced-resolution copies of it a file keeps, as SubIFDs of its directory
(a SubIFD pyramid) or as the pages that follow it on the main chain
(overview pages), told apart by their NewSubfileType.

Private: Level and levels are re-exported by ovlen.
"""

import dataclasses
import typing

import numpy

from . import _core
from ._request import PACKAGE, ImageInfo, describe, description, issued, outcome

# NewSubfileType's bits: a reduced-resolution copy of another image, a
# transparency mask.
REDUCED = 1
MASK = 4

# The module's refusals of a directory as it is (no directory there, tags it
# cannot read, samples it has no class for): a directory other than the
# image's that is refused so is not one of its levels. Any other error (the
# file's, the server's, memory) is raised.
DIRECTORY_REFUSALS = frozenset("ZELVAN:ovlen:" + mnemonic for mnemonic in (
    "invalidOffset", "invalidDirIndex", "badTiffTag", "unsupportedBitDepth",
    "unsupportedTilePlanarConfig", "rgbaBitDepth", "unsupportedSampleFormat",
    "invalidTileSize", "invalidStripSize"))

DIRECTORY_CHAIN_CUT = "ZELVAN:ovlen:directoryChainCut"


@dataclasses.dataclass(frozen=True)
class Level:
    """One resolution level of an image, as :func:`levels` lists them.

    Attributes
    ----------
    shape : tuple of int
        The shape a read of the level returns, as ``info.shape``.
    dtype : numpy.dtype
        The dtype of a read of the whole level, as ``info.dtype``: the same
        for every level of an image.
    index : int or None
        The level's page number on the main chain, counted from 1, when the
        levels were asked for by ``index`` (the default); None for a SubIFD,
        and for every level when they were asked for by ``offset``.
    offset : int
        The byte offset of the level's directory, by which any level is
        read: ``ovlen.read(path, offset=level.offset)``.
    info : ImageInfo
        The level's description, equal to ``ovlen.info(path,
        offset=level.offset)``.
    """

    shape: typing.Tuple[int, ...]
    dtype: numpy.dtype
    index: typing.Optional[int]
    offset: int
    info: ImageInfo = dataclasses.field(repr=False)

    __module__ = PACKAGE

    @property
    def selection(self) -> typing.Dict[str, int]:
        """The arguments that select the level in :func:`ovlen.read`,
        :func:`ovlen.info` or :func:`ovlen.dask.imread`:
        ``ovlen.read(path, **level.selection)``. Always its offset, which
        reads a SubIFD as well as a page, without walking the chain to it."""
        return {"offset": self.offset}


def is_mask(info):
    return bool(info.subfile_type & MASK)


def is_reduced(info):
    """Whether the directory says it is a reduced-resolution copy of another
    image, and not a mask."""
    return bool(info.subfile_type & REDUCED) and not is_mask(info)


def smaller(info, than):
    """No larger than `than` along either axis and smaller along one."""
    return (info.rows <= than.rows and info.columns <= than.columns
            and (info.rows, info.columns) != (than.rows, than.columns))


def is_level(info, image, last):
    """Whether a reduced-resolution directory is the next level of the image
    after `last`: the image's samples (planes and dtype), and smaller than
    the level before it."""
    return (is_reduced(info) and info.planes == image.planes and info.dtype == image.dtype
            and smaller(info, last))


def levels_of_subifds(image, subifds):
    """The SubIFDs (descriptions) that are levels of the image, largest
    first: a file may list them in any order."""
    candidates = sorted((d for d in subifds if is_level(d.info, image, image)),
                        key=lambda d: d.info.rows * d.info.columns, reverse=True)
    kept, last = [], image
    for candidate in candidates:
        if smaller(candidate.info, last):
            kept.append(candidate)
            last = candidate.info
    return kept


def levels_of_pages(image, pages):
    """The levels of the image among the pages after it, each a (page
    number or None, description), read one at a time until the run of
    reduced-resolution pages after the image ends: masks and reduced pages
    that are not levels of it are passed over; a full-resolution page, or
    one the module refuses (None), ends the run."""
    kept, last = [], image
    for number, page in pages:
        if page is None:
            break
        if is_mask(page.info):
            continue
        if not is_reduced(page.info):
            break
        if is_level(page.info, image, last):
            kept.append((number, page))
            last = page.info
    return kept


def _describe_alone(filename, index, offset, limit):
    """The description of one directory other than the image's, or None
    when the module refuses it as a directory; its warnings are dropped
    (they come when the level is read)."""
    error, _, described = describe(filename, index, offset, count_directories=False,
                                   memory_limit=limit)
    if error is not None:
        if getattr(error, "identifier", None) in DIRECTORY_REFUSALS:
            return None
        raise error
    return described


def _pages_by_index(filename, first, directories, limit):
    """The pages after page `first` of the main chain, each described alone,
    as they are asked for."""
    for number in range(first + 1, directories + 1):
        yield number, _describe_alone(filename, float(number), None, limit)


def _pages_by_offset(filename, offset, limit):
    """The directories after the one at `offset` on its chain, described in
    one pass of it, as (the chain's cut warnings, the pages as they are
    asked for). The other warnings are dropped: they are of directories
    that may not be levels. A directory the module refuses leaves none."""
    error, messages, elements, colormaps = _core.describe(filename, None, offset, None, None,
                                                          chain=True, memory_limit=limit)
    error, messages, _ = outcome(error, messages, None, filename)
    cut = [m for m in messages if m.identifier == DIRECTORY_CHAIN_CUT]
    if error is not None:
        if getattr(error, "identifier", None) not in DIRECTORY_REFUSALS:
            raise error
        return cut, iter(())
    count = len(elements)
    return cut, ((None, description(elements[k], colormaps[k], count, whole=True))
                 for k in range(1, count))


def find_levels(filename, index, offset, limit, stacklevel):
    """The levels of the image a checked request selects, largest first, as
    (Level, Description) pairs. The image's warnings are issued at the line
    stacklevel frames above this one (1: its caller), before its error.
    limit is the checked memory limit of every call."""
    image = issued(describe(filename, index, offset, memory_limit=limit), stacklevel + 1)
    main = image.info
    by_index = offset is None
    found = [(int(index) if by_index else None, image)]
    subifds = [_describe_alone(filename, None, float(sub), limit) for sub in main.subifd_offsets]
    levels = levels_of_subifds(main, [d for d in subifds if d is not None])
    if levels:
        found += [(None, level) for level in levels]
    else:
        if by_index:
            pages = _pages_by_index(filename, int(index), main.directories, limit)
        else:
            cut, pages = _pages_by_offset(filename, offset, limit)
            issued((None, cut, None), stacklevel + 1)
        found += levels_of_pages(main, pages)
    result = []
    for number, described in found:
        # Every level's count is the file's, as ovlen.info gives it.
        info = dataclasses.replace(described.info, directories=main.directories)
        result.append((Level(shape=info.shape, dtype=info.dtype, index=number,
                             offset=info.offset, info=info),
                       described._replace(info=info)))
    return result
