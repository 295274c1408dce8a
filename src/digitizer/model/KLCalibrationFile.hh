#ifndef NEBU_DIGITIZER_MODEL_KLCALIBRATIONFILE_HH
#define NEBU_DIGITIZER_MODEL_KLCALIBRATIONFILE_HH

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace NEBU {

// A per-channel calibration of the KL readout, read from a JSON file:
//
//   {"description": "...",
//    "channels": [{"cell": 3, "pmt": 0, "gain": 1.04},
//                 {"cell": 7, "pmt": 1, "dead": true},
//                 {"cell": 12, "pmt": 0, "pedestal": 104, "noise": 3.5,
//                  "threshold": 14}]}
//
// Each entry names one channel and gives any of its relative gain, pedestal
// (ADC counts), noise (ADC counts), zero-suppression threshold (ADC counts)
// and dead flag; what it leaves out is the board's. A fitted calibration
// also gives each entry's "gain_error" and "fit", and the file's "cells":
// their form is checked, their values are not used here. Everything that cannot be
// read so, a channel given twice and a member of another name included,
// fails with an Exception at "Ardonel::_birth" that names the file, the entry
// and the member.
class KLCalibrationFile {
 public:
  struct Entry {
    // Index of the entry in "channels", for messages.
    int index;
    int cell;
    int pmt;
    std::optional<double> gain;
    std::optional<int> pedestal;
    std::optional<double> noise;
    std::optional<int> threshold;
    bool dead;
  };

  // Reads and checks the file `name`.
  static KLCalibrationFile read(const std::string& name);

  const std::string& name() const { return _name; }
  const std::vector<Entry>& entries() const { return _entries; }

  // A failure about entry `index` of this file: "Calibration file 'F',
  // channel I" and then `problem` (": cell 40 is ...", " is ...").
  [[noreturn]] void fail_entry(int index, const std::string& problem) const;

 private:
  // Reads and checks one entry of "channels".
  class EntryReader;

  explicit KLCalibrationFile(std::string name) : _name(std::move(name)) {}

  std::string _name;
  std::vector<Entry> _entries;
};

}  // namespace NEBU

#endif
