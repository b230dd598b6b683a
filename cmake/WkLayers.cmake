# The layers of the program are libraries, and a layer may link only what lies below it. The
# order work and the database and network layers must run without a window system (the
# unattended sync, the tests that are console programs), so linking a GUI library into them is
# refused here, at configure time, rather than found later in a build that happens to work.
#
#   wk_layer_forbid(<target> <forbidden target>...)
#
# fails the configure when <target> links one of the forbidden targets, directly or through
# any target it links.

function(_wk_links_of target out_var)
  set(found)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      # $<LINK_ONLY:x> still links x; other generator expressions are conditions of the
      # imported packages and name no target of ours.
      if(link MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(link ${CMAKE_MATCH_1})
      elseif(link MATCHES "\\$<")
        continue()
      endif()
      if(TARGET ${link})
        get_target_property(aliased ${link} ALIASED_TARGET)
        list(APPEND found ${link})
        if(aliased)
          list(APPEND found ${aliased})
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

function(wk_layer_forbid target)
  set(seen)
  set(queue ${target})
  set(path_${target} ${target})
  while(queue)
    list(POP_FRONT queue current)
    _wk_links_of(${current} links)
    foreach(link ${links})
      if(link IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${link})
      set(path_${link} "${path_${current}} -> ${link}")
      if(link IN_LIST ARGN)
        message(FATAL_ERROR "Layering: ${target} links ${link} (${path_${link}}); "
                            "this layer must not depend on ${ARGN}.")
      endif()
      list(APPEND queue ${link})
    endforeach()
  endwhile()
endfunction()
