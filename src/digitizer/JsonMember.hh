#ifndef NEBU_DIGITIZER_JSONMEMBER_HH
#define NEBU_DIGITIZER_JSONMEMBER_HH

// find_member belongs to the core library; the datacards reader still takes
// it by this name.
#include "framework/library/JsonMember.hh"

#endif
