#ifndef NEBU_RECONSTRUCTION_MODEL_KLRECOCALIBRATION_HH
#define NEBU_RECONSTRUCTION_MODEL_KLRECOCALIBRATION_HH

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <json/json.h>

#include "reconstruction/model/KLAttenuation.hh"

namespace NEBU {

// What the reconstruction knows of each readout channel and cell, read from
// a calibration file of the digitizer's format:
//
//   {"description": "...",
//    "channels": [{"cell": 3, "pmt": 0, "gain": 1.04, "gain_error": 0.003},
//                 {"cell": 7, "pmt": 1, "dead": true}],
//    "cells": [{"cell": 3, "attenuation": {"long": 2350, "short": 210,
//                                          "long_weight": 0.66,
//                                          "short_weight": 0.34}}]}
//
// A channel's `gain` (relative to the model), `dead` and `noise` (ADC
// counts, in place of V1724_Noise_Sigma) are read; its `pedestal`,
// `threshold`, `gain_error` and `fit` are the board's or the fit's and are
// accepted unread. A cell's attenuation replaces the
// datacards' for that cell. Anything else, a channel or cell given twice and
// a value of another type or out of range, fails with an Exception at
// "KLCellReconstruction::_birth" naming the file, the entry and the member.
class KLRecoCalibration {
 public:
  struct Channel {
    double gain = 1.0;
    bool dead = false;
    std::optional<double> noise;
  };

  // No file: every channel at the model's gain and alive.
  KLRecoCalibration() = default;
  static KLRecoCalibration read(const std::string& name);

  Channel channel(int cell, int pmt) const;
  // The cell's fitted attenuation; none where the datacards' holds.
  const KLAttenuation* attenuation(int cell) const;
  // Whether some channel has a noise above 0, which brings the board's ADC
  // in.
  bool noisy() const;

 private:
  void read_channel(const std::string& name, int index, const Json::Value& entry);
  void read_cell(const std::string& name, int index, const Json::Value& entry);

  std::map<std::pair<int, int>, Channel> _channels;
  std::map<int, KLAttenuation> _cells;
};

}  // namespace NEBU

#endif
