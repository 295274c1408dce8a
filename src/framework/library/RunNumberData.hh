#ifndef NEBU_FRAMEWORK_LIBRARY_RUNNUMBERDATA_HH
#define NEBU_FRAMEWORK_LIBRARY_RUNNUMBERDATA_HH

namespace NEBU {

// What the native run header, run footer and image data carry here: the
// number of their run.
class RunNumberData {
 public:
  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }

 private:
  int _run_number = 0;
};

}  // namespace NEBU

#endif
