# format_test(MODULE): the test of format module MODULE from test_MODULE.cpp
# beside the calling CMakeLists.txt, with the shared peer helpers. The probe
# checks run over every module in the engine's folder, so every format
# module built here is built first.
function(format_test module)
  if(NOT TARGET BVPFE OR NOT TARGET ${module})
    return()
  endif()
  torva_gtest(test_${module} SOURCES test_${module}.cpp LIBS BVPFE BVNPL BVPRE)
  target_compile_definitions(test_${module} PRIVATE PFE_MODULE_DIR="${TORVA_RUNTIME_DIR}/modules")
  foreach(other pfm_libpcap pfm_etherpeek pfm_sniffer pfm_netmon pfm_novell pfm_a5views pfm_hpun pfm_observer
                pfm_snoop pfm_tracap)
    if(TARGET ${other})
      add_dependencies(test_${module} ${other})
    endif()
  endforeach()
endfunction()
