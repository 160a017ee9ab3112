# CPU flavour: the host compiler reads the .cu kernel files as C++ and the kernels run on the
# project's CPU layer, on torch's intra-op pool: kernels without barriers as plain loops,
# those of files with barriers on the block runner. No kernel of the product has barriers,
# so the block runner and its fibers (Boost.Context, linked statically) are built for the
# test-support module alone, whose probe kernels check them.
# Builds for the test suite only; each is slower than the normal build and never installed
# for users. CHECKS makes the CPU layer as strict as a GPU (see cpu_layer.h); GPU_ARITHMETIC
# computes in kernels as the GPU does with fast math (contracted multiply-adds, denormals
# flushed to zero); SANITIZE adds AddressSanitizer and UndefinedBehaviorSanitizer to all
# code of ours.
option(POLYVANE_CPU_LAYER_CHECKS "CPU layer: shuffled blocks, poisoned shared memory, barrier checks" OFF)
option(POLYVANE_CPU_GPU_ARITHMETIC "CPU flavour: kernels contract and flush denormals like the GPU" OFF)
option(POLYVANE_SANITIZE "CPU flavour: build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(polyvane_platform STATIC
  ${KERNELS}/platform/cpu_layer/cpu_layer.cpp
  ${KERNELS}/platform/cpu_layer/cpu_layer_checks.cpp
  ${KERNELS}/platform/cpu_layer/kernel_stream_cpu.cpp
  ${KERNELS}/platform/launch_failure.cpp)
target_link_libraries(polyvane_platform PUBLIC polyvane_torch polyvane_torch_parallel)
if(POLYVANE_TEST_SUPPORT)
  set(Boost_USE_STATIC_LIBS ON)
  find_package(Boost 1.70 REQUIRED COMPONENTS context)
  add_library(polyvane_block_runner STATIC ${KERNELS}/platform/cpu_layer/cpu_block_runner.cpp)
  target_link_libraries(polyvane_block_runner PUBLIC polyvane_platform PRIVATE Boost::context)
endif()
# Kernels keep IEEE semantics on the CPU: no fast-math, so NaN tests and fminf/fmaxf keep
# their meaning; -ffp-contract=off comes with the torch target for all host-compiled code.
set(polyvane_kernel_options "-xc++")
if(POLYVANE_CPU_LAYER_CHECKS)
  target_compile_definitions(polyvane_platform PUBLIC POLYVANE_CPU_LAYER_CHECKS)
endif()
if(POLYVANE_CPU_GPU_ARITHMETIC)
  # Kernel files only: host code keeps its uncontracted sums. -mfma lets the contraction
  # become fused multiply-adds, as nvcc's do.
  target_compile_definitions(polyvane_platform PUBLIC POLYVANE_CPU_GPU_ARITHMETIC)
  list(APPEND polyvane_kernel_options "-ffp-contract=fast" "-mfma")
endif()
if(POLYVANE_SANITIZE)
  set(polyvane_sanitizers -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all)
  target_compile_options(polyvane_platform PUBLIC ${polyvane_sanitizers} -fno-omit-frame-pointer)
  target_link_options(polyvane_platform PUBLIC ${polyvane_sanitizers})
endif()

# The product build's kernel loops are also compiled for x86-64-v3 (AVX2) and chosen when a
# module loads, from the CPU (GCC's target_clones: an ifunc per runner). Contraction stays
# off in both, so both compute the same results; the walks gain 12-20 % (bench/README, "The
# CPU layer"). The test builds keep the baseline loop alone, so that the suite runs both.
option(POLYVANE_CPU_X86_64_V3 "CPU flavour: kernel loops also built for x86-64-v3, chosen at load time" ON)
set(POLYVANE_CPU_KERNEL_TARGETS "x86-64")
if(POLYVANE_CPU_X86_64_V3 AND NOT (POLYVANE_CPU_LAYER_CHECKS OR POLYVANE_CPU_GPU_ARITHMETIC OR
                                   POLYVANE_SANITIZE))
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles([[
    __attribute__((target_clones("default", "arch=x86-64-v3"))) int twice(int x) { return 2 * x; }
    int main() { return twice(0); }]] POLYVANE_HAVE_TARGET_CLONES)
  if(POLYVANE_HAVE_TARGET_CLONES)
    target_compile_definitions(polyvane_platform PUBLIC POLYVANE_CPU_TARGET_CLONES)
    set(POLYVANE_CPU_KERNEL_TARGETS "x86-64 x86-64-v3")
  endif()
endif()

function(polyvane_kernel_sources)
  set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "${polyvane_kernel_options}")
endfunction()
