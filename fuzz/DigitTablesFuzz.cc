// Arbitrary bytes as digit lines, one per line break, read into the columns
// of the analysis tables. The reader may decline the lines; when it reads
// them, every column of a table has one value per row, every row names its
// own spill, and every link names a digit and a hit (or none, -1) of the rows
// read. A crash, a sanitizer report or a column that breaks this is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "digitizer/spilltext/DigitTableColumns.hh"

namespace {

using NEBU::DigitTableColumns;

// Rows before the lines, as a file's earlier batches leave them.
constexpr std::int64_t kFirstSpill = 7;
constexpr std::int64_t kFirstHitRow = 100;
constexpr std::int64_t kFirstDigitRow = 50;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "digit tables: %s\n", what);
  std::abort();
}

template <class... Columns>
bool all_of_size(std::size_t rows, const Columns&... columns) {
  return ((columns.size() == rows) && ...);
}

void check_spills(const DigitTableColumns::Spills& spills, std::size_t lines) {
  require(
      all_of_size(lines, spills.spill, spills.run_number, spills.spill_number, spills.has_errors),
      "a spills column without a row per line");
  for (std::size_t row = 0; row < lines; ++row)
    require(spills.spill[row] == kFirstSpill + static_cast<std::int64_t>(row),
            "a spill numbered out of order");
}

bool is_spill(std::int64_t spill, std::size_t lines) {
  return spill >= kFirstSpill && spill < kFirstSpill + static_cast<std::int64_t>(lines);
}

void check(const DigitTableColumns& columns, std::size_t lines) {
  check_spills(columns.spills(), lines);
  const auto& hits = columns.hits();
  const std::size_t hit_rows = hits.spill.size();
  require(all_of_size(hit_rows, hits.event, hits.hit, hits.cell, hits.energy, hits.x, hits.y,
                      hits.z, hits.time, hits.px, hits.py, hits.pz),
          "a hits column of another length");
  for (const std::int64_t spill : hits.spill) require(is_spill(spill, lines), "a hit's spill");
  const auto& digits = columns.digits();
  const std::size_t digit_rows = digits.spill.size();
  require(all_of_size(digit_rows, digits.event, digits.cell, digits.pmt, digits.charge_pm,
                      digits.charge_mm, digits.saturated, digits.time, digits.noise_only),
          "a digits column of another length");
  for (const std::int64_t spill : digits.spill) require(is_spill(spill, lines), "a digit's spill");
  require(columns.members().digits == (digit_rows > 0), "digits found without rows");
  const auto& cells = columns.cells();
  require(all_of_size(cells.spill.size(), cells.event, cells.cell, cells.energy, cells.energy_error,
                      cells.pmts, cells.single_pmt, cells.along_ratio, cells.along_ratio_error,
                      cells.along_time, cells.along_time_error, cells.x, cells.y, cells.z,
                      cells.time, cells.saturated, cells.noise_only),
          "a cells column of another length");
  for (const std::int64_t spill : cells.spill) require(is_spill(spill, lines), "a cell's spill");
  require(columns.members().cells || cells.spill.empty(), "cells without their member found");
  const auto& links = columns.links();
  require(all_of_size(links.digit.size(), links.hit, links.npe, links.share),
          "a links column of another length");
  for (std::size_t row = 0; row < links.digit.size(); ++row) {
    require(links.digit[row] >= kFirstDigitRow &&
                links.digit[row] < kFirstDigitRow + static_cast<std::int64_t>(digit_rows),
            "a link to no digit read");
    require(links.hit[row] == -1 ||
                (links.hit[row] >= kFirstHitRow &&
                 links.hit[row] < kFirstHitRow + static_cast<std::int64_t>(hit_rows)),
            "a link to no hit read");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DigitTableColumns columns;
  std::vector<std::string_view> lines;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  if (columns.read(lines, kFirstSpill, kFirstHitRow, kFirstDigitRow)) check(columns, lines.size());
  return 0;
}
