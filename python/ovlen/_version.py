"""The version of ovlen: the one place it is written. The CMake project and
the Python distribution's metadata read it from here."""

__version__ = "0.1.0"
