# Plug-ins that are broken on purpose, for the runner's loading tests: one without
# createTask, one whose task is no driver, and a driver without setDriverMode.
foreach(plugin no_create_task not_a_driver no_driver_mode)
  add_library(runner_test_${plugin} MODULE ${CMAKE_CURRENT_LIST_DIR}/${plugin}.cpp)
  target_link_libraries(runner_test_${plugin} PRIVATE kest)
  set_target_properties(runner_test_${plugin} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/runner_plugins)
  kest_strict(runner_test_${plugin})
endforeach()
