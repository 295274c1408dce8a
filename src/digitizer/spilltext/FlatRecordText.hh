#ifndef NEBU_DIGITIZER_SPILLTEXT_FLATRECORDTEXT_HH
#define NEBU_DIGITIZER_SPILLTEXT_FLATRECORDTEXT_HH

namespace NEBU {

// An object whose members are all integers of at most 18 digits or strings
// of printable ASCII but the quote and the backslash, their names such
// strings too, without white space: a digit of our own output. Every
// reading of such text reads it alike and without a failure, so that a
// value that is only read through, not written, can be passed over whole.
class FlatRecordText {
 public:
  // Whether the text from `begin` on (it ends by `end`) starts with such an
  // object.
  static bool starts(const char* begin, const char* end);
};

}  // namespace NEBU

#endif
