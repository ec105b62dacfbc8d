# The WebAssembly build (web/): Debian's emscripten, through its own CMake
# platform file, with exceptions caught in every object, since the core ends
# a run by throwing.  tools/web.sh configures build-wasm/ with it:
#
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake
if(NOT DEFINED EMSCRIPTEN_ROOT_PATH)
  find_program(KELVO_EMCC emcc REQUIRED)
  get_filename_component(KELVO_EMCC "${KELVO_EMCC}" REALPATH)
  get_filename_component(EMSCRIPTEN_ROOT_PATH "${KELVO_EMCC}" DIRECTORY)
endif()
include("${EMSCRIPTEN_ROOT_PATH}/cmake/Modules/Platform/Emscripten.cmake")

set(CMAKE_CXX_FLAGS_INIT "-fexceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fexceptions")
# emscripten's linker runs its optimizer under node, which needs Debian's
# node-acorn: a node that is not Debian's own (NodeSource's) does not look
# in /usr/share/nodejs unless told.
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
