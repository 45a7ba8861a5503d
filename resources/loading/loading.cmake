# The loading animation "IDR_LOADING": a 56 x 56 GIF of 24 frames that the
# game host shows while the game loads. A ring of twelve dots on the loading
# screen's 0x111111 background; a bright dot runs round it in 24 steps (15
# degrees a frame, so it sits on a ring dot on even frames and between two on
# odd ones) and leaves a fading trail on the dots it passed. The middle stays
# empty for the percentage drawn over it.
#
# Gives NIMBO_LOADING_RC, a resource script with the line
#   IDR_LOADING NIMBORES "<build>/loading/loading.gif"
# for any Windows module that embeds the animation, and the target
# loading_animation that draws the GIF (ImageMagick convert). Without convert
# NIMBO_LOADING_RC is empty and no target exists. nimbo_embed_loading_animation
# (below) adds both to a target.
include_guard(GLOBAL)
find_program(NIMBO_CONVERT convert)
set(NIMBO_LOADING_RC "")
if(NOT NIMBO_CONVERT)
  message(STATUS "loading animation: skipped (needs ImageMagick convert)")
  return()
endif()

set(loading_dir ${CMAKE_BINARY_DIR}/loading)
set(loading_gif ${loading_dir}/loading.gif)
file(MAKE_DIRECTORY ${loading_dir})

# Centres on a circle of radius 20 around (27.5, 27.5), clockwise from the
# top: the twelve ring dots (30 degrees apart) and the bright dot's 24 steps.
set(ring_dots 27.5,7.5 37.5,10.2 44.8,17.5 47.5,27.5 44.8,37.5 37.5,44.8 27.5,47.5 17.5,44.8 10.2,37.5 7.5,27.5
              10.2,17.5 17.5,10.2)
set(head_steps 27.5,7.5 32.7,8.2 37.5,10.2 41.6,13.4 44.8,17.5 46.8,22.3 47.5,27.5 46.8,32.7 44.8,37.5 41.6,41.6
               37.5,44.8 32.7,46.8 27.5,47.5 22.3,46.8 17.5,44.8 13.4,41.6 10.2,37.5 8.2,32.7 7.5,27.5 8.2,22.3
               10.2,17.5 13.4,13.4 17.5,10.2 22.3,8.2)

# "circle x,y x+r,y" for convert's -draw.
function(loading_circle out centre radius)
  string(REPLACE "," ";" xy ${centre})
  list(GET xy 0 x)
  list(GET xy 1 y)
  # x + radius with one decimal, in integer tenths.
  string(REPLACE "." "" x10 ${x})
  string(REPLACE "." "" r10 ${radius})
  math(EXPR edge10 "${x10} + ${r10}")
  math(EXPR whole "${edge10} / 10")
  math(EXPR tenth "${edge10} % 10")
  set(${out} "circle ${x},${y} ${whole}.${tenth},${y}" PARENT_SCOPE)
endfunction()

set(frames)
foreach(frame RANGE 23)
  list(APPEND frames "(" -size 56x56 "xc:#111111")
  set(index 0)
  foreach(dot ${ring_dots})
    # Steps since the bright dot passed this ring dot (0 to 23).
    math(EXPR behind "((${frame} - 2 * ${index}) % 24 + 24) % 24")
    math(EXPR level "240 - ${behind} * 22")
    if(level LESS 56)
      set(level 56)
    endif()
    math(EXPR red "${level} * 6 / 10")
    math(EXPR green "${level} * 85 / 100")
    loading_circle(shape ${dot} 2.2)
    list(APPEND frames -fill "rgb(${red},${green},${level})" -draw "${shape}")
    math(EXPR index "${index} + 1")
  endforeach()
  list(GET head_steps ${frame} head)
  loading_circle(shape ${head} 2.8)
  list(APPEND frames -fill "rgb(235,245,255)" -draw "${shape}" ")")
endforeach()

add_custom_command(
  OUTPUT ${loading_gif}
  COMMAND ${NIMBO_CONVERT} -delay 8 -loop 0 ${frames} ${loading_gif}
  DEPENDS ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Drawing the loading animation"
  VERBATIM)
add_custom_target(loading_animation DEPENDS ${loading_gif})

set(NIMBO_LOADING_RC ${loading_dir}/loading.rc)
file(WRITE ${NIMBO_LOADING_RC}.in "IDR_LOADING NIMBORES \"${loading_gif}\"\n")
configure_file(${NIMBO_LOADING_RC}.in ${NIMBO_LOADING_RC} COPYONLY)
# For targets of the including folder (the root: launcher_demo takes the
# launcher's sources as they are).
set_source_files_properties(${NIMBO_LOADING_RC} PROPERTIES OBJECT_DEPENDS ${loading_gif})

# nimbo_embed_loading_animation(<target>): embeds the animation in a Windows
# module, rebuilt whenever the GIF is drawn again.
function(nimbo_embed_loading_animation target)
  set(loading_gif ${CMAKE_BINARY_DIR}/loading/loading.gif)
  target_sources(${target} PRIVATE ${NIMBO_LOADING_RC})
  set_source_files_properties(${NIMBO_LOADING_RC} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS
                                                                                      ${loading_gif})
  add_dependencies(${target} loading_animation)
endfunction()
