# Built-in modules ("math", "number", "console", "string"); included by ferite/CMakeLists.txt.
set(FERITE_MODULE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/modules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/number.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string.cpp
)
