# eBPF programs written in restricted C, compiled for the kernel by clang and carried inside the
# library that loads them: nothing is read from disk at run time.
#
#   orx_bpf_object(TARGET SOURCE SYMBOL [DEPENDS header...])
#
# compiles SOURCE (-target bpf, with BTF) and adds to TARGET a generated source that defines, in
# namespace orx::bpf, `extern const unsigned char SYMBOL[]` and `extern const size_t SYMBOLSize`
# (the object file's bytes). Run as a script (cmake -DIN=... -DOUT=... -DSYMBOL=... -P
# BpfObject.cmake) it writes that source.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${IN} _hex HEX)
  string(LENGTH "${_hex}" _digits)
  math(EXPR _size "${_digits} / 2")
  # Sixteen bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " _bytes "${_bytes}")
  get_filename_component(_name ${IN} NAME)
  file(WRITE ${OUT}.tmp
       "// Generated at build time from ${_name}; edit its source instead.\n"
       "#include <cstddef>\n\nnamespace orx::bpf {\n\n"
       "extern const unsigned char ${SYMBOL}[];\nextern const size_t ${SYMBOL}Size;\n"
       "alignas(8) const unsigned char ${SYMBOL}[] = {\n    ${_bytes}\n};\n"
       "const size_t ${SYMBOL}Size = ${_size};\n\n}  // namespace orx::bpf\n")
  file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}.tmp)
  return()
endif()

find_program(ORX_BPF_CLANG NAMES clang-14 clang)
if(NOT ORX_BPF_CLANG)
  message(FATAL_ERROR "clang is needed to compile the eBPF programs (scripts/setup-deps.sh installs it)")
endif()
set(_orx_bpf_script ${CMAKE_CURRENT_LIST_FILE})

function(orx_bpf_object target source symbol)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  get_filename_component(stem ${source} NAME_WE)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/bpf/${stem}.bpf.o)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/bpf/${symbol}.cpp)
  # <asm/types.h> lives under the host's multiarch directory on Debian.
  set(arch_include)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(arch_include -I/usr/include/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  get_filename_component(source_dir ${source} DIRECTORY)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/bpf
    COMMAND ${ORX_BPF_CLANG} -target bpf -mcpu=v3 -O2 -g -Wall -Wextra -Werror ${arch_include}
            -I${source_dir} -c ${source} -o ${object}
    DEPENDS ${source} ${ARG_DEPENDS}
    COMMENT "Compiling the eBPF program ${stem}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DIN=${object} -DOUT=${generated} -DSYMBOL=${symbol} -P ${_orx_bpf_script}
    DEPENDS ${object} ${_orx_bpf_script}
    COMMENT "Embedding the eBPF program ${stem}"
    VERBATIM)
  # A batch of the library's sources would recompile whenever the program changes.
  set_source_files_properties(${generated} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${generated})
endfunction()
