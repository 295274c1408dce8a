"""The few things that differ between Python 2.7 and Python 3."""
import sys

if sys.version_info[0] >= 3:
    text_types = (str,)

    def binary_stdin():
        return sys.stdin.buffer

    def binary_stdout():
        return sys.stdout.buffer

    def to_bytes(text):
        return text.encode("utf-8")
else:
    # The text type of 2.7, named without a name that Python 3 lacks.
    text_types = (str, type(u""))

    def binary_stdin():
        return sys.stdin

    def binary_stdout():
        return sys.stdout

    def to_bytes(text):
        # Text read from JSON is unicode under 2.7, the rest str.
        return text.encode("utf-8") if isinstance(text, type(u"")) else text
