/*
 * Carries the start time of a job as a copyable value that reads 0 until it is set.
 */
#ifndef NEBU_FRAMEWORK_LIBRARY_JOBHEADERDATA_HH
#define NEBU_FRAMEWORK_LIBRARY_JOBHEADERDATA_HH

namespace NEBU {

class JobHeaderData {
 public:
  JobHeaderData() = default;
  JobHeaderData(const JobHeaderData&) = default;
  JobHeaderData& operator=(const JobHeaderData&) = default;

  double GetStartTime() const { return _start_time; }
  void SetStartTime(double start_time) { _start_time = start_time; }

 private:
  double _start_time = 0;
};

}  // namespace NEBU

#endif
