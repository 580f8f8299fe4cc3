"""``python -m ovlen FILE``: the summary of a read, as the ``ovlen`` command
prints it.

The image's shape (its size in the module's order: rows, columns[, sample
planes]) and class, the colormap's and the photometric interpretation;
warnings and an error go to stderr as "Warning [identifier]: text" and
"Error [identifier]: text". Exit status 0, 1 after an error, 2 for a wrong
command line.
"""

import argparse
import math
import sys
import typing
import warnings

import numpy

import ovlen

# The module's class names of the dtypes a read returns; half floats are
# float16 (the command's summary names them so too).
CLASS_NAMES = {"bool": "logical", "float32": "single", "float64": "double"}

PHOTOMETRIC_NAMES = {
    0: "MinIsWhite", 1: "MinIsBlack", 2: "RGB", 3: "Palette", 4: "Mask", 5: "Separated",
    6: "YCbCr", 8: "CIELab", 9: "ICCLab", 10: "ITULab", 32803: "CFA", 32844: "LogL",
    32845: "LogLuv", 34892: "LinearRaw",
}


def describe_array(array: numpy.ndarray) -> str:
    """"80 x 120 x 3 uint8": the dimensions and the class."""
    dims = " x ".join(str(n) for n in array.shape)
    return f"{dims} {CLASS_NAMES.get(array.dtype.name, array.dtype.name)}"


def describe_photometric(photo: float) -> str:
    if math.isnan(photo):
        return "unknown (NaN)"
    if math.isinf(photo):
        return "inf" if photo > 0 else "-inf"
    text = f"{photo:.0f}" if photo == math.trunc(photo) else repr(photo)
    name = PHOTOMETRIC_NAMES.get(photo)
    return f"{text} ({name})" if name else text


def summary(image: numpy.ndarray, colormap: numpy.ndarray, photo: float) -> str:
    """The summary of a read of the whole image in the module's order."""
    cmap = describe_array(colormap)
    return (f"image:       {describe_array(image)}\n"
            f"colormap:    {f'none ({cmap})' if colormap.size == 0 else cmap}\n"
            f"photometric: {describe_photometric(photo)}\n")


def message_line(kind: str, identifier: str, text: str) -> str:
    line = f"{kind} [{identifier}]: {text}"
    return line if line.endswith("\n") else line + "\n"


def main(argv: typing.Optional[typing.Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m ovlen",
        description="Read the first image of a TIFF file (a path or an http(s) URL) and print "
                    "its summary, as the ovlen command does.")
    parser.add_argument("file", metavar="FILE")
    arguments = parser.parse_args(argv)

    def show(message, category, *_args, **_kwargs):
        if issubclass(category, ovlen.Warning):
            sys.stderr.write(message_line("Warning", message.identifier, message.message))
        else:
            sys.stderr.write(warnings.formatwarning(message, category, *_args[:2]))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        try:
            # The module's own order, as the command reads by default.
            image, colormap, info = ovlen.read(arguments.file, order="F")
        except ovlen.Error as error:
            sys.stderr.write(message_line("Error", error.identifier, error.message))
            return 1
    sys.stdout.write(summary(image, colormap, info["Photo"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
