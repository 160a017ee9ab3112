# The installed torch, as the Python interpreter that builds us sees it. We link only c10,
# torch_cpu and torch_python (never torch's CUDA libraries) and use the pybind11 that
# ships with torch, so no CMake package of torch's is needed.
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
    "import torch, torch.utils.cpp_extension as e; print('|'.join(e.include_paths())); print(e.library_paths()[0]); print(int(torch._C._GLIBCXX_USE_CXX11_ABI)); print(torch.__version__); print(torch.version.cuda or '')"
  OUTPUT_VARIABLE torch_info
  RESULT_VARIABLE torch_status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT torch_status EQUAL 0)
  message(FATAL_ERROR "polyvane builds against an installed torch; ${Python_EXECUTABLE} cannot import it")
endif()
string(REPLACE "\n" ";" torch_info "${torch_info}")
list(GET torch_info 0 TORCH_INCLUDE_DIRS)
list(GET torch_info 1 TORCH_LIBRARY_DIR)
list(GET torch_info 2 TORCH_CXX11_ABI)
list(GET torch_info 3 TORCH_VERSION)
list(LENGTH torch_info torch_info_length)
set(TORCH_CUDA_VERSION "")
if(torch_info_length GREATER 4)
  list(GET torch_info 4 TORCH_CUDA_VERSION)
endif()
string(REPLACE "|" ";" TORCH_INCLUDE_DIRS "${TORCH_INCLUDE_DIRS}")

add_library(polyvane_torch INTERFACE)
target_include_directories(polyvane_torch SYSTEM INTERFACE ${TORCH_INCLUDE_DIRS})
target_compile_definitions(polyvane_torch INTERFACE _GLIBCXX_USE_CXX11_ABI=${TORCH_CXX11_ABI})
# Host code keeps IEEE evaluation in both flavours: the hierarchy build's float sums must
# not be contracted into fused multiply-adds.
target_compile_options(polyvane_torch INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off>)
target_link_libraries(polyvane_torch INTERFACE
  ${TORCH_LIBRARY_DIR}/libc10.so
  ${TORCH_LIBRARY_DIR}/libtorch_cpu.so
  ${TORCH_LIBRARY_DIR}/libtorch_python.so)

# torch runs its intra-op pool on the OpenMP runtime it ships. Host code that hands work to
# that pool compiles with OpenMP and links torch's own runtime, never a second one.
add_library(polyvane_torch_parallel INTERFACE)
target_compile_options(polyvane_torch_parallel INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fopenmp>)
if(EXISTS ${TORCH_LIBRARY_DIR}/libgomp.so.1)
  target_link_libraries(polyvane_torch_parallel INTERFACE ${TORCH_LIBRARY_DIR}/libgomp.so.1)
else()
  target_link_libraries(polyvane_torch_parallel INTERFACE gomp)
endif()
