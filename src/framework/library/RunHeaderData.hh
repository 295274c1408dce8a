#ifndef NEBU_FRAMEWORK_LIBRARY_RUNHEADERDATA_HH
#define NEBU_FRAMEWORK_LIBRARY_RUNHEADERDATA_HH

namespace NEBU {

class RunHeaderData {
 public:
  RunHeaderData() = default;
  RunHeaderData(const RunHeaderData&) = default;
  RunHeaderData& operator=(const RunHeaderData&) = default;

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }

 private:
  int _run_number = 0;
};

}  // namespace NEBU

#endif
