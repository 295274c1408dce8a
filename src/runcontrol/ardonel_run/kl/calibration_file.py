"""The calibration file that the datacards name, read by the run control
before birth: a regular file of bounded size (the digitizer would read
/dev/zero without end, and wait on a FIFO), and every key once (a second
"channels" would silently drop every channel of the first). What its
entries say is the digitizer's to judge at birth; check and the figures read
it as the digitizer reads it, comments and all."""
from __future__ import absolute_import

from ardonel_run.compat import text_types
from ardonel_run.input.strict_json import read_bounded, read_json_object, refuse_duplicate_keys
from ardonel_run.kl.datacards import without_comments
from ardonel_run.kl.datacards_keys import CALIBRATION_KEY

WHAT = "calibration file"


def refuse_unfit_calibration_file(datacards):
    """UsageError for a calibration file of datacards that is no regular
    file, is too large, or gives a key twice in one object; otherwise its
    bytes, None when the datacards name no file."""
    name = datacards.get(CALIBRATION_KEY)
    if not isinstance(name, text_types):
        return None  # Birth names a value that is no file name.
    data = read_bounded(name, WHAT)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return data  # Birth says it is not JSON.
    refuse_duplicate_keys(without_comments(text), WHAT, name)
    return data


def read_calibration_file(path):
    """The JSON object of the calibration file at path, keys in file order."""
    return read_json_object(path, WHAT, uncomment=without_comments)
