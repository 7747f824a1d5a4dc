include_guard(GLOBAL)

# qm_glad: the OpenGL loader, generated at build time for core 3.3 without
# extensions. Entry points are resolved at run time through a loader function (GLFW's or EGL's).
find_program(QM_GLAD_EXECUTABLE glad REQUIRED)

set(_qm_glad_dir ${CMAKE_BINARY_DIR}/glad)
add_custom_command(
  OUTPUT ${_qm_glad_dir}/src/gl.c ${_qm_glad_dir}/include/glad/gl.h ${_qm_glad_dir}/include/KHR/khrplatform.h
  COMMAND ${QM_GLAD_EXECUTABLE} --quiet --reproducible --api gl:core=3.3 --extensions= --out-path ${_qm_glad_dir} c
  COMMENT "Generating the OpenGL loader"
  VERBATIM)

add_library(qm_glad STATIC ${_qm_glad_dir}/src/gl.c)
target_include_directories(qm_glad SYSTEM PUBLIC ${_qm_glad_dir}/include)
# The layout check lets only the targets that see qm_glad include these folders.
set_target_properties(qm_glad PROPERTIES QM_PROVIDES_HEADERS "glad;KHR")
