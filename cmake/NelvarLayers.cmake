# Layers that the compiler keeps apart. Every layer library sees only the headers of the
# folders it owns and of the layers it links: each of its folders is mirrored, header by
# header, into a view of its own in the build tree, and that view is its include
# directory. A file that includes a header of a layer it does not link fails to compile
# ("No such file or directory"), whatever the prose says.
#
#   nelvar_layer(<target> PUBLIC <folder>... PRIVATE <folder>...)
#
# PUBLIC folders are the layer's interface (seen by the layers that link it); PRIVATE
# folders only by the layer itself (an operating system's implementation, say).
function(nelvar_layer target)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  get_target_property(type ${target} TYPE)
  foreach(scope PUBLIC PRIVATE)
    if(NOT ARG_${scope})
      continue()
    endif()
    set(view ${CMAKE_BINARY_DIR}/layers/${target}/${scope})
    # Made anew at each configure, so a header that moved does not linger in the view.
    file(REMOVE_RECURSE ${view})
    foreach(folder ${ARG_${scope}})
      file(GLOB headers RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
      foreach(header ${headers})
        get_filename_component(dir ${view}/${header} DIRECTORY)
        file(MAKE_DIRECTORY ${dir})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${view}/${header} SYMBOLIC)
      endforeach()
    endforeach()
    set(how ${scope})
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(how INTERFACE)
    endif()
    target_include_directories(${target} ${how} ${view})
  endforeach()
endfunction()
