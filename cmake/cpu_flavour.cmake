# CPU flavour: the host compiler reads the .cu kernel files as C++ and the kernels run on the
# project's CPU layer: fibers from Boost.Context (linked statically, so users need no Boost
# at run time) and blocks handed out on torch's intra-op pool.
set(Boost_USE_STATIC_LIBS ON)
find_package(Boost 1.70 REQUIRED COMPONENTS context)

add_library(polyvane_platform STATIC
  ${KERNELS}/common/cpu_layer.cpp
  ${KERNELS}/common/kernel_stream_cpu.cpp
  ${KERNELS}/common/launch_failure.cpp)
target_link_libraries(polyvane_platform
  PUBLIC polyvane_torch polyvane_torch_parallel
  PRIVATE Boost::context)
# Kernels keep IEEE semantics on the CPU: no fast-math, so NaN tests and fminf/fmaxf keep
# their meaning; -ffp-contract=off comes with the torch target for all host-compiled code.

function(polyvane_kernel_sources)
  set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++")
endfunction()
