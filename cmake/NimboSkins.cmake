# Skin pictures drawn at build time with ImageMagick, for the test and bench
# programs that embed them under the NIMBORES resource type the way the
# launcher embeds its own.
include_guard(GLOBAL)
find_program(NIMBO_CONVERT convert)

# nimbo_draw_skins(<dir> <rc-lines-var> <files-var> "NAME.PNG|convert arguments" ...)
# Adds a build rule drawing each picture into <dir> and returns the resource
# script lines naming them and the list of drawn files.
function(nimbo_draw_skins dir rc_var files_var)
  file(MAKE_DIRECTORY ${dir})
  set(files)
  set(rc)
  foreach(entry ${ARGN})
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} name)
    math(EXPR start "${bar} + 1")
    string(SUBSTRING "${entry}" ${start} -1 args)
    separate_arguments(args UNIX_COMMAND "${args}")
    add_custom_command(OUTPUT ${dir}/${name}
      COMMAND ${NIMBO_CONVERT} ${args} PNG32:${dir}/${name}
      DEPENDS ${CMAKE_CURRENT_LIST_FILE} VERBATIM)
    list(APPEND files ${dir}/${name})
    string(APPEND rc "${name} NIMBORES \"${dir}/${name}\"\n")
  endforeach()
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${files_var} "${files}" PARENT_SCOPE)
endfunction()
