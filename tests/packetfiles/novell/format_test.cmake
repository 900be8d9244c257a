# format_test(MODULE): the test of format module MODULE from test_MODULE.cpp
# beside the calling CMakeLists.txt, with the shared peer helpers. The probe
# check runs over every module in the engine's folder; these six at least.
function(format_test module)
  if(NOT TARGET BVPFE OR NOT TARGET ${module})
    return()
  endif()
  torva_gtest(test_${module} SOURCES test_${module}.cpp LIBS BVPFE BVNPL BVPRE)
  target_include_directories(test_${module} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  foreach(other pfm_novell pfm_a5views pfm_hpun pfm_observer pfm_snoop pfm_tracap)
    if(TARGET ${other})
      add_dependencies(test_${module} ${other})
    endif()
  endforeach()
endfunction()
