# Warnings and sanitizers for the project's own targets.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra)
target_compile_definitions(project_options INTERFACE _FILE_OFFSET_BITS=64 _LARGEFILE64_SOURCE _GNU_SOURCE)
if(ENGINE_SANITIZE)
  target_compile_options(project_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()

# Adds a static library made of every source file in the given directories.
# Sources are picked up by glob so that adding a file needs no edit here. Every
# engine header is included by its path from Source/ ("Compress/Segment/FileSegment.h"),
# so the one include root of every engine library is Source/.
function(engine_library name)
  cmake_parse_arguments(EL "" "" "DIRS;LIBS" ${ARGN})
  set(srcs "")
  foreach(d IN LISTS EL_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Source)
    target_link_libraries(${name} PUBLIC project_options ${EL_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/Source)
    target_link_libraries(${name} INTERFACE project_options ${EL_LIBS})
  endif()
endfunction()
