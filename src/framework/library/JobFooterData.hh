/*
 * Carries the end time of a job as a copyable value that reads 0 until it is set.
 */
#ifndef NEBU_FRAMEWORK_LIBRARY_JOBFOOTERDATA_HH
#define NEBU_FRAMEWORK_LIBRARY_JOBFOOTERDATA_HH

namespace NEBU {

class JobFooterData {
 public:
  JobFooterData() = default;
  JobFooterData(const JobFooterData&) = default;
  JobFooterData& operator=(const JobFooterData&) = default;

  double GetEndTime() const { return _end_time; }
  void SetEndTime(double end_time) { _end_time = end_time; }

 private:
  double _end_time = 0;
};

}  // namespace NEBU

#endif
