# The NSS database reader and its records: a static library of their own, linked by the
# plug-in's code and the tests.
set(OXA_NSS_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/NssDbManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/NssString.cpp)
add_library(oxa_nss STATIC ${OXA_NSS_SOURCES})
set_target_properties(oxa_nss PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(oxa_nss PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(oxa_nss PUBLIC kest nss)
kest_strict(oxa_nss)
