# What the Python layer needs beside the compiled modules: their type stubs, installed next
# to them, and the facts of this build that `python -m polyvane info` prints (a bug report
# needs them), written into polyvane/_build_info.py.
install(FILES ${KERNELS}/bvh_kernels/arbor_gpu.pyi ${KERNELS}/quarn_kernels/quarn_gpu.pyi
        DESTINATION .)

string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type_upper)
set(POLYVANE_CXX_FLAGS "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type_upper}}")
set(POLYVANE_CUDA_FLAGS "${CMAKE_CUDA_FLAGS} ${CMAKE_CUDA_FLAGS_${build_type_upper}}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.py.in ${CMAKE_CURRENT_BINARY_DIR}/_build_info.py @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/_build_info.py DESTINATION polyvane)
