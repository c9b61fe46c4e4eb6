# Third-party libraries from Debian's packages, as imported targets.

pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
find_package(glm REQUIRED)

if(FQ_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(FQ_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# llama.cpp, for the language model that reads search phrases: not packaged by Debian, so
# scripts/setup puts its prebuilt CPU libraries and the headers the program compiles against in
# .deps/llama. The CPU backends beside the libraries are loaded at run time.
set(FQ_LLAMA_DIR "${CMAKE_SOURCE_DIR}/.deps/llama" CACHE PATH "llama.cpp's headers and libraries (scripts/setup)")
find_path(LLAMA_INCLUDE_DIR llama.h PATHS ${FQ_LLAMA_DIR}/include NO_DEFAULT_PATH)
find_library(LLAMA_LIBRARY llama PATHS ${FQ_LLAMA_DIR}/lib NO_DEFAULT_PATH)
find_library(LLAMA_COMMON_LIBRARY llama-common PATHS ${FQ_LLAMA_DIR}/lib NO_DEFAULT_PATH)
find_library(GGML_LIBRARY ggml PATHS ${FQ_LLAMA_DIR}/lib NO_DEFAULT_PATH)
find_library(GGML_BASE_LIBRARY ggml-base PATHS ${FQ_LLAMA_DIR}/lib NO_DEFAULT_PATH)
if(NOT LLAMA_INCLUDE_DIR OR NOT LLAMA_LIBRARY OR NOT LLAMA_COMMON_LIBRARY OR NOT GGML_LIBRARY OR NOT GGML_BASE_LIBRARY)
  message(FATAL_ERROR "llama.cpp is missing from ${FQ_LLAMA_DIR}: run scripts/setup")
endif()
add_library(fq_llama INTERFACE)
target_include_directories(fq_llama SYSTEM INTERFACE ${LLAMA_INCLUDE_DIR})
target_link_libraries(fq_llama INTERFACE ${LLAMA_COMMON_LIBRARY} ${LLAMA_LIBRARY} ${GGML_LIBRARY} ${GGML_BASE_LIBRARY})
