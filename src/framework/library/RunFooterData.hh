#ifndef NEBU_FRAMEWORK_LIBRARY_RUNFOOTERDATA_HH
#define NEBU_FRAMEWORK_LIBRARY_RUNFOOTERDATA_HH

namespace NEBU {

class RunFooterData {
 public:
  RunFooterData() = default;
  RunFooterData(const RunFooterData&) = default;
  RunFooterData& operator=(const RunFooterData&) = default;

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }

 private:
  int _run_number = 0;
};

}  // namespace NEBU

#endif
