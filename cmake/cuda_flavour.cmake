# CUDA flavour: nvcc compiles every kernel for the GPU architectures that TORCH_CUDA_ARCH_LIST
# names, read as torch's extension builder reads it (cuda_architectures.py beside this file):
# by default sm_86 machine code plus compute_86 PTX, which newer GPUs compile at load time.
# The CUDA runtime is linked statically so the modules also load on a machine without a
# driver. Host files stay plain C++ and only call the runtime's API.
execute_process(
  COMMAND "${Python_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/cuda_architectures.py"
  OUTPUT_VARIABLE CMAKE_CUDA_ARCHITECTURES
  ERROR_VARIABLE architectures_error
  RESULT_VARIABLE architectures_status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT architectures_status EQUAL 0)
  message(FATAL_ERROR "${architectures_error}")
endif()
message(STATUS "polyvane: CUDA architectures ${CMAKE_CUDA_ARCHITECTURES} (TORCH_CUDA_ARCH_LIST=$ENV{TORCH_CUDA_ARCH_LIST})")
set(CMAKE_CUDA_RUNTIME_LIBRARY Static)
set(CMAKE_CUDA_STANDARD 20)
set(CMAKE_CUDA_STANDARD_REQUIRED OFF)
enable_language(CUDA)
find_package(CUDAToolkit REQUIRED)

add_library(polyvane_platform STATIC
  ${KERNELS}/platform/cuda/kernel_stream_cuda.cpp
  ${KERNELS}/platform/cuda/launch_device_cuda.cpp
  ${KERNELS}/platform/launch_failure.cpp)
# Host code (the hierarchy build) hands work to torch's intra-op pool in this flavour too.
target_link_libraries(polyvane_platform PUBLIC polyvane_torch polyvane_torch_parallel CUDA::cudart_static)
target_compile_definitions(polyvane_platform PUBLIC POLYVANE_CUDA)
# CMake's CUDA_STANDARD adds no flag to nvcc for C++20, so it is passed here. -Xptxas=-v
# prints each kernel's registers and spills into the build log.
target_compile_options(polyvane_platform PUBLIC
  $<$<COMPILE_LANGUAGE:CUDA>:-std=c++20 --use_fast_math -Xptxas=-v>)

function(polyvane_kernel_sources)
endfunction()
