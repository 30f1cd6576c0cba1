// The deliverable a test program runs against, given on its command line:
//   --library=FILE --isa=x87|sse|sse2 --denormal=none|ftz|ftz_daz
#pragma once

#include <string>

#include "OrvLibrary.h"

namespace orvtest {

struct Deliverable {
  std::string path;
  std::string isa;       // x87, sse or sse2
  std::string denormal;  // none, ftz or ftz_daz

  // Doubles (and on x87 builds floats) run on the x87 unit, so double
  // results may differ from the SSE2 model by double rounding.
  bool doublesOnX87() const { return isa != "sse2"; }
  bool hasGuard() const { return denormal != "none"; }
};

const Deliverable& deliverable();

// The deliverable, loaded once for the whole test program.
const orvhost::Library& library();

OrvProcFunction* entry(orvhost::EntryPoint which);

}  // namespace orvtest
