# Every third-party library is installed on the machine (scripts/setup.sh) and found here.

# ONNX Runtime: unpacked by scripts/setup.sh into a cache outside the repository.
set(ONNXRUNTIME_ROOT "$ENV{HOME}/.cache/trelvo/onnxruntime-1.29.0" CACHE PATH
    "Folder holding include/onnxruntime_cxx_api.h and lib/libonnxruntime.so")
find_path(ONNXRUNTIME_INCLUDE_DIR onnxruntime_cxx_api.h PATHS ${ONNXRUNTIME_ROOT}/include
          NO_DEFAULT_PATH REQUIRED)
find_library(ONNXRUNTIME_LIBRARY onnxruntime PATHS ${ONNXRUNTIME_ROOT}/lib NO_DEFAULT_PATH
             REQUIRED)
add_library(onnxruntime::onnxruntime SHARED IMPORTED)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${ONNXRUNTIME_LIBRARY}
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${ONNXRUNTIME_INCLUDE_DIR})
# The programs find the library where it was found at build time.
set(CMAKE_BUILD_RPATH ${ONNXRUNTIME_ROOT}/lib)
set(CMAKE_INSTALL_RPATH ${ONNXRUNTIME_ROOT}/lib)

# OpenFst: no CMake or pkg-config file on Debian. fstfar does not pull in fst.
find_path(OPENFST_INCLUDE_DIR fst/fstlib.h REQUIRED)
find_library(OPENFST_LIBRARY fst REQUIRED)
find_library(OPENFST_FAR_LIBRARY fstfar REQUIRED)
add_library(openfst::fst INTERFACE IMPORTED)
set_target_properties(openfst::fst PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${OPENFST_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "${OPENFST_FAR_LIBRARY};${OPENFST_LIBRARY};${CMAKE_DL_LIBS}")

find_package(kissfft CONFIG REQUIRED COMPONENTS SHARED float)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Threads REQUIRED)

if(TRELVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_program(TRELVO_PYTHON /usr/bin/python3 NO_DEFAULT_PATH REQUIRED)
endif()
if(TRELVO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
