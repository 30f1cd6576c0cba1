# The code on the host's side of the calls (the host layer, test support and
# suites, orvhost, the benchmarks) does its floating point in SSE2, so that
# the reference models' double steps round once, as on the SSE2 builds.
add_library(orv_host_flags INTERFACE)
target_compile_options(orv_host_flags INTERFACE -msse2 -mfpmath=sse)
