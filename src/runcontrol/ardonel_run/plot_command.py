"""./ardonel plot: the figure of a digits file, drawn against the datacards
and the geometry of its run."""
from __future__ import absolute_import

import os
import sys

from ardonel_run.atomic_output import AtomicOutput
from ardonel_run.datacards import (GEOMETRY_KEY, SHIPPED_DATACARDS, checked_datacards,
                                   parse_setting)
from ardonel_run.datacards_keys import value_text
from ardonel_run.datacards_report import report_datacards
from ardonel_run.kl_geometry import kl_cells
from ardonel_run.output_clashes import refuse_clashes
from ardonel_run.run_errors import UsageError


def plot_digits(options):
    from ardonel_run.digit_plot import (FigureContext, PlotUnavailable, default_figure_path,
                                        figure_format, write_digit_plot)
    output_path = options.output or default_figure_path(options.digits)
    figure_format(output_path)
    if options.digits != "-" and not os.access(options.digits, os.R_OK):
        raise UsageError("cannot read digits %s" % options.digits)
    settings = [parse_setting(setting) for setting in options.settings]
    datacards = checked_datacards(options.datacards, options.geometry, settings,
                                  options.strict)
    report_datacards(datacards, options, lambda line: sys.stderr.write("ardonel plot: %s\n"
                                                                         % line))
    refuse_clashes([("digits", options.digits), ("datacards", options.datacards),
                    ("geometry", datacards[GEOMETRY_KEY])], [("figure", output_path)])
    context = FigureContext(datacards, kl_cells(datacards[GEOMETRY_KEY]), options.seed,
                            _datacards_name(options, settings))
    with AtomicOutput(output_path, "figure") as figure:
        try:
            summary, image = write_digit_plot(options.digits, output_path, context)
        except PlotUnavailable as error:
            raise UsageError(str(error))
        figure.write(image)
    sys.stderr.write("ardonel plot: wrote %s, %d digits of %d spills\n"
                     % (output_path, summary["digits"], summary["spills"]))
    return 0


def _datacards_name(options, settings):
    if os.path.abspath(options.datacards) == SHIPPED_DATACARDS:
        name = "the shipped ones"
    else:
        name = options.datacards
    if options.geometry:
        name += ", geometry " + options.geometry
    return name + "".join(", %s=%s" % (key, value_text(value)) for key, value in settings)
