"""./ardonel plot: the figure of a digits file, drawn against the datacards,
the geometry and the seed of its run, as its manifest gives them."""
from __future__ import absolute_import

import os
import sys

from ardonel_run.commands.digits_provenance import digits_provenance
from ardonel_run.kl.datacards import GEOMETRY_KEY, parse_setting
from ardonel_run.kl.datacards_keys import CHAIN_KEYS
from ardonel_run.kl.datacards_report import report_datacards
from ardonel_run.kl.geometry import kl_cells
from ardonel_run.output.atomic_output import AtomicOutput
from ardonel_run.output.output_clashes import refuse_clashes
from ardonel_run.run_errors import UsageError


def plot_digits(options, note, warn):
    """Writes the figure; note takes the closing line, warn each warning."""
    if options.performance:
        return plot_performance(options, note, warn)
    from ardonel_run.kl.digit_plot import (FigureContext, PlotUnavailable, default_figure_path,
                                           figure_format, write_digit_plot)
    output_path = options.output or _default_figure(default_figure_path(options.digits),
                                                    options.force)
    figure_format(output_path)
    if options.digits != "-" and not os.access(options.digits, os.R_OK):
        raise UsageError("cannot read digits %s" % options.digits)
    settings = [parse_setting(setting) for setting in options.settings]
    provenance = digits_provenance(options.digits, options.datacards, options.geometry,
                                   settings, options.seed, options.strict)
    datacards = provenance.datacards
    report_datacards(datacards, options, lambda line: sys.stderr.write("ardonel plot: %s\n"
                                                                         % line))
    refuse_clashes([("digits", options.digits), ("datacards", options.datacards),
                    ("geometry", datacards[GEOMETRY_KEY])], [("figure", output_path)])
    for warning in provenance.warnings:
        warn(warning)
    context = FigureContext(datacards, kl_cells(datacards[GEOMETRY_KEY]), provenance.seed,
                            provenance.source)
    with AtomicOutput(output_path, "figure") as figure:
        try:
            summary, image = write_digit_plot(options.digits, output_path, context)
        except PlotUnavailable as error:
            raise UsageError(str(error))
        figure.write(image)
    note("wrote %s, %d digits of %d spills" % (output_path, summary["digits"], summary["spills"]))
    return 0


def plot_performance(options, note, warn):
    """plot --performance: the calorimeter's performance from reconstructed
    cells; the fitted resolution terms and the place resolutions go into
    the closing line."""
    from ardonel_run.kl.digit_plot import PlotUnavailable, default_figure_path, figure_format
    from ardonel_run.kl.performance_plot import terms_text, write_performance_plot
    from ardonel_run.kl.performance_sample import read_performance_sample
    if sys.version_info[0] < 3:
        raise UsageError("plot --performance needs Python 3 with matplotlib and scipy, which "
                         "Python 2.7 lacks here")
    output_path = options.output or _default_figure(
        default_figure_path(options.digits)[:-len(".png")] + "-performance.png", options.force)
    figure_format(output_path)
    if options.digits != "-" and not os.access(options.digits, os.R_OK):
        raise UsageError("cannot read cells %s" % options.digits)
    settings = [parse_setting(setting) for setting in options.settings]
    provenance = digits_provenance(options.digits, options.datacards, options.geometry,
                                   settings, options.seed, options.strict, CHAIN_KEYS)
    datacards = provenance.datacards
    refuse_clashes([("cells", options.digits), ("datacards", options.datacards),
                    ("geometry", datacards[GEOMETRY_KEY])], [("figure", output_path)])
    for warning in provenance.warnings:
        warn(warning)
    sample = read_performance_sample(options.digits, kl_cells(datacards[GEOMETRY_KEY]))
    name = "standard input" if options.digits == "-" else os.path.basename(options.digits)
    title = ("KL performance of %s: %d spills, %d events, %d cells with a deposit\n"
             "datacards %s" % (name, sample.spills, len(sample.events), len(sample.cells),
                               provenance.source))
    with AtomicOutput(output_path, "figure") as figure:
        try:
            image, fit, places = write_performance_plot(output_path, sample, title)
        except PlotUnavailable as error:
            raise UsageError(str(error))
        figure.write(image)
    note("wrote %s: %s; place rms %s" % (output_path, terms_text(fit), ", ".join(
        "%s %s" % (what, "none" if rms is None else "%.1f mm" % rms)
        for what, rms in sorted(places.items()))))
    return 0


def _default_figure(path, force):
    """The figure the run names itself, never over a file that is there
    unless force."""
    if os.path.lexists(path) and not force:
        raise UsageError("figure %s exists and is not replaced: give -o %s or --force to "
                         "replace it, or -o FILE for another file" % (path, path))
    return path
