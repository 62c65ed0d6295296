# Build helpers shared by every folder.

# lumaro_sources(VAR DIR): the .cpp files of a folder, picked up as they appear.
function(lumaro_sources var dir)
  file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# lumaro_test_folder(DIR LIBS...): one test program per *_test.cpp of a folder,
# each test case registered with CTest. Files named *_slowtest.cpp get the
# label "slow" and are left out of the sanitizer pass.
function(lumaro_test_folder dir)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*_slowtest.cpp)
  get_filename_component(area ${dir} NAME)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${area}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARGN} lmtestsupport GTest::gtest GTest::gtest_main)
    # One label per test: a list would be split into separate property arguments.
    set(label ${area})
    if(name MATCHES "_slowtest$")
      set(label slow)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${label} TIMEOUT 600)
  endforeach()
endfunction()
