#ifndef NEBU_RECONSTRUCTION_MODEL_KLATTENUATION_HH
#define NEBU_RECONSTRUCTION_MODEL_KLATTENUATION_HH

namespace NEBU {

// The light's attenuation along a cell's fibres, a long and a short
// exponential component: A(d) = w_L exp(-d / L_L) + w_S exp(-d / L_S), d the
// distance from the light's place to the PMT, in mm.
struct KLAttenuation {
  double long_length;
  double short_length;
  double long_weight;
  double short_weight;

  // A(d) and k(d) together, from the same two exponentials.
  struct Light {
    double factor;
    double fading;
  };

  // A(d), the fraction of the light left at distance d.
  double factor(double distance) const;
  Light at(double distance) const;
  // -d ln A / dd at d, per mm: how fast the light fades there.
  double fading(double distance) const;

  // The place s (mm from the cell's middle toward PMT 0) whose ratio of the
  // light at PMT 0 and PMT 1, A(h - s) / A(h + s), has the logarithm
  // `log_ratio`, h being half the cell's length. The ratio grows with s, so
  // it is solved by Newton's steps within a bracket of [-h, h] that each
  // step narrows (a bisection where a step would leave it), until a step
  // is below 1e-12 h; a ratio beyond what either end gives is held at that
  // end.
  double place_of_log_ratio(double log_ratio, double half_length) const;
  // ln A(h - s) - ln A(h + s).
  double log_ratio_at(double place, double half_length) const;
};

}  // namespace NEBU

#endif
