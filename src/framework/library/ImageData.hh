#ifndef NEBU_FRAMEWORK_LIBRARY_IMAGEDATA_HH
#define NEBU_FRAMEWORK_LIBRARY_IMAGEDATA_HH

namespace NEBU {

class ImageData {
 public:
  ImageData() = default;
  ImageData(const ImageData&) = default;
  ImageData& operator=(const ImageData&) = default;

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }

 private:
  int _run_number = 0;
};

}  // namespace NEBU

#endif
