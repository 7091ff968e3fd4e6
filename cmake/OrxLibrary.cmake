# orx_library(NAME TYPE SOURCES...): one of the project's libraries, the one place that knows its
# sources. Its include directories, definitions and dependencies are set on it as on any target.
# With ORX_FUZZ, NAME_fuzz follows at the end of the directory: an object library of the same
# sources, compiled like NAME (its directories, definitions, options, generated headers) but
# instrumented for libFuzzer, linking the fuzz variants of NAME's project dependencies and NAME's
# other dependencies as they are. orx_fuzz_target links the variants a program needs.
function(orx_library name type)
  add_library(${name} ${type} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ORX_LIBRARIES ${name})
  if(ORX_FUZZ)
    # Deferred: the directory has yet to give the library its dependencies.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _orx_fuzz_variant [[${name}]])")
  endif()
endfunction()

# libFuzzer and the sanitizers: library objects get coverage but no main; programs get both.
set(ORX_FUZZ_OBJECT_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                          -fno-omit-frame-pointer)
set(ORX_FUZZ_PROGRAM_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
                           -fno-omit-frame-pointer)

# A dependency's fuzz variant when it is one of the project's libraries, else the dependency.
function(_orx_fuzz_dependency out dep)
  get_property(libraries GLOBAL PROPERTY ORX_LIBRARIES)
  if(dep IN_LIST libraries)
    set(${out} ${dep}_fuzz PARENT_SCOPE)
  else()
    set(${out} ${dep} PARENT_SCOPE)
  endif()
endfunction()

function(_orx_fuzz_variant name)
  set(variant ${name}_fuzz)
  get_target_property(sources ${name} SOURCES)
  add_library(${variant} OBJECT EXCLUDE_FROM_ALL ${sources})
  get_target_property(unity ${name} UNITY_BUILD)
  set_target_properties(${variant} PROPERTIES UNITY_BUILD ${unity})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    get_target_property(own ${name} ${property})
    if(own)
      set_property(TARGET ${variant} PROPERTY ${property} ${own})
    endif()
    get_target_property(usage ${name} INTERFACE_${property})
    if(usage)
      set_property(TARGET ${variant} PROPERTY INTERFACE_${property} ${usage})
    endif()
  endforeach()
  target_compile_options(${variant} PRIVATE ${ORX_FUZZ_OBJECT_FLAGS})
  # Linked once every library is known: a dependency may be defined in a later directory.
  cmake_language(EVAL CODE
                 "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _orx_fuzz_link [[${name}]])")
  # Generated headers (orx_datamodel_ids) the sources include.
  get_target_property(waits ${name} MANUALLY_ADDED_DEPENDENCIES)
  if(waits)
    add_dependencies(${variant} ${waits})
  endif()
endfunction()

function(_orx_fuzz_link name)
  get_target_property(deps ${name} LINK_LIBRARIES)
  if(deps)
    foreach(dep IN LISTS deps)
      _orx_fuzz_dependency(dep ${dep})
      target_link_libraries(${name}_fuzz PUBLIC ${dep})
    endforeach()
  endif()
endfunction()

# The project libraries `libs` reach through their dependencies, each once, `libs` included.
function(_orx_reached out)
  get_property(libraries GLOBAL PROPERTY ORX_LIBRARIES)
  set(reached)
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue lib)
    if(NOT lib IN_LIST libraries OR lib IN_LIST reached)
      continue()
    endif()
    list(APPEND reached ${lib})
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(deps)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${out} ${reached} PARENT_SCOPE)
endfunction()

# orx_fuzz_target(NAME SOURCES ... LIBS ...): a libFuzzer program over the entry point's sources
# and the fuzz variants of the project libraries it links and everything they reach (objects of
# an object library reach only the programs that link it directly); other LIBS as they are.
function(orx_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  get_property(libraries GLOBAL PROPERTY ORX_LIBRARIES)
  _orx_reached(reached ${ARG_LIBS})
  foreach(lib IN LISTS reached)
    target_link_libraries(${name} PRIVATE ${lib}_fuzz)
  endforeach()
  foreach(lib IN LISTS ARG_LIBS)
    if(NOT lib IN_LIST libraries)
      target_link_libraries(${name} PRIVATE ${lib})
    endif()
  endforeach()
  target_compile_options(${name} PRIVATE ${ORX_FUZZ_PROGRAM_FLAGS})
  target_link_options(${name} PRIVATE ${ORX_FUZZ_PROGRAM_FLAGS})
  target_link_libraries(${name} PRIVATE orx_options)
endfunction()
